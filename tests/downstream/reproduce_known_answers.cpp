// Runs every sampler of the known-answer table through the public interface
// and prints, for each, "run WIDTH HEIGHT R SEED COUNT SHA256" with the
// arguments as the table writes them and the count and digest of the points of
// a fresh sampler's generate(). Exits 1 when any differs from the table, or
// when a second generate() does not give the same points again; the same lines
// from the Python module must match these byte for byte. The tiled fill's
// runs of the table are checked through quorvel::fill_tiled as well, with
// every core; they print nothing on standard output.
//
//     reproduce_known_answers KNOWN_ANSWERS.txt

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: reproduce_known_answers KNOWN_ANSWERS.txt\n";
        return 2;
    }
    std::ifstream table(argv[1]);
    if (!table) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 2;
    }
    int runs = 0;
    int tiled_runs = 0;
    int differing = 0;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string kind, width, height, r, draws, count, sha256;
        std::uint64_t seed = 0;
        if ((fields >> kind) && (kind == "tiled" || kind == "periodic")) {
            std::string tile;
            if (!(fields >> width >> height >> r >> tile >> seed >> count >> sha256)) {
                std::cerr << "malformed line: " << line << '\n';
                return 2;
            }
            const std::vector<quorvel::Point> points =
                quorvel::fill_tiled(quorvel::Tiling(std::stod(width), std::stod(height), std::stod(r), std::stod(tile),
                                                    kind == "periodic" ? quorvel::Boundary::periodic
                                                                       : quorvel::Boundary::open),
                                    seed)
                    .points;
            ++tiled_runs;
            if (quorvel::test::points_sha256(points) != sha256 || std::to_string(points.size()) != count) {
                ++differing;
                std::cerr << "differs from the table: " << line << '\n';
            }
            continue;
        }
        if (kind != "run") continue;  // comments and listed points
        if (!(fields >> width >> height >> r >> seed >> draws >> count >> sha256)) {
            std::cerr << "malformed line: " << line << '\n';
            return 2;
        }
        quorvel::Sampler sampler(std::stod(width), std::stod(height), std::stod(r), seed);
        const std::span<const quorvel::Point> points = sampler.generate();
        const std::string found = quorvel::test::points_sha256(points);
        const std::vector<quorvel::Point> first(points.begin(), points.end());
        const std::span<const quorvel::Point> again = sampler.generate();
        const bool same_again = std::equal(first.begin(), first.end(), again.begin(), again.end());

        std::cout << "run " << width << ' ' << height << ' ' << r << ' ' << seed << ' ' << points.size() << ' '
                  << found << '\n';
        ++runs;
        if (found != sha256 || std::to_string(points.size()) != count || !same_again) {
            ++differing;
            std::cerr << "differs from the table" << (same_again ? "" : " (or from its own first call)")
                      << ": " << line << '\n';
        }
    }
    std::cerr << "reproduced " << (runs + tiled_runs - differing) << " of " << (runs + tiled_runs)
              << " known answers, " << tiled_runs << " of them the tiled fill's\n";
    return (differing == 0 && runs > 0 && tiled_runs > 0) ? 0 : 1;
}
