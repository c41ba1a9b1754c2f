// One tiled fill, its points written to a file as little-endian doubles
// x0, y0, x1, y1, ... (what numpy's fromfile reads as "<f8"), for the
// statistics of bench/tiled_statistics.py; with --describe, only the tiling's
// squares a tile side is printed. --periodic 1 fills the periodic box.
//
// The schedule is the tiled fill's own unless --rounds or --stops name
// another, for measuring: K rounds, round k stopping once a tile's squares'
// area is at most last^(k / (K - 1)) of its start (--last, 0.1 when not
// given; the last round to the end); --stops F1,F2,... names each round's
// stop instead, one more round going to the end. The colours go in the fill's
// own order.
//
//     tiled_points --width W --height H --r R --seed S [--tile T] [--threads N]
//                  [--rounds K] [--last F | --stops F1,F2,...] [--periodic 1] --out PATH
//     tiled_points --width W --height H --r R [--tile T] --describe

#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "points_file.hpp"
#include "tiles/fill.hpp"
#include "tiles/schedule.hpp"
#include "tiles/layout.hpp"

int main(int argc, char** argv) {
    double width = 0, height = 0, r = 1;
    std::uint64_t seed = 1;
    std::optional<double> tile;
    unsigned threads = 0;
    std::string out;
    bool describe = false;
    quorvel::tiles::Schedule schedule;
    std::optional<std::uint32_t> rounds;
    double last = 0.1;
    std::vector<double> stops;
    quorvel::Boundary boundary = quorvel::Boundary::open;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--describe") {
            describe = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << flag << '\n';
            return 2;
        }
        const std::string value = argv[++i];
        if (flag == "--width") width = std::stod(value);
        else if (flag == "--height") height = std::stod(value);
        else if (flag == "--r") r = std::stod(value);
        else if (flag == "--seed") seed = std::stoull(value);
        else if (flag == "--tile") tile = std::stod(value);
        else if (flag == "--threads") threads = static_cast<unsigned>(std::stoul(value));
        else if (flag == "--out") out = value;
        else if (flag == "--periodic") boundary = value == "1" ? quorvel::Boundary::periodic : quorvel::Boundary::open;
        else if (flag == "--rounds") rounds = static_cast<std::uint32_t>(std::stoul(value));
        else if (flag == "--last") last = std::stod(value);
        else if (flag == "--stops") {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) stops.push_back(std::stod(item));
        }
        else {
            std::cerr << "unknown option " << flag << '\n';
            return 2;
        }
    }
    if (describe) {
        std::cout << quorvel::Tiling(width, height, r, tile, boundary).squares_per_tile() << '\n';
        return 0;
    }
    if (rounds && stops.empty()) {
        schedule.rounds = *rounds;
        // For measuring only: pow need not round alike on every system. Round
        // k stops at ratio^k, the ratio multiplied in once a round.
        const double ratio = *rounds > 1 ? std::pow(last, 1.0 / static_cast<double>(*rounds - 1)) : 0.5;
        double fraction = 1.0;
        for (std::uint32_t k = 1; k < *rounds; ++k) stops.push_back(fraction = fraction * ratio);
    }
    if (!stops.empty()) {
        schedule.rounds = static_cast<std::uint32_t>(stops.size()) + 1;
        schedule.stops = stops.data();
    }
    const quorvel::Tiling tiling(width, height, r, tile, boundary);
    quorvel::tiles::FillCalls calls;
    calls.threads = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<quorvel::Point> points =
        quorvel::tiles::fill(tiling.layout(), schedule, seed, calls).points;
    if (out.empty() || !bench::write_points(out, points)) {
        std::cerr << "cannot write the points to '" << out << "'\n";
        return 1;
    }
    return 0;
}
