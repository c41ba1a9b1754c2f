// One tiled fill, its points written to a file as little-endian doubles
// x0, y0, x1, y1, ... (what numpy's fromfile reads as "<f8"), for the
// statistics of bench/tiled_statistics.py; with --describe, only the tiling's
// squares a tile side is printed.
//
//     tiled_points --width W --height H --r R --seed S [--tile T] [--threads N] --out PATH
//     tiled_points --width W --height H --r R [--tile T] --describe

#include <quorvel_sampling/tiles.hpp>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>

namespace {

bool write_points(const std::string& path, std::span<const quorvel::Point> points) {
    std::ofstream out(path, std::ios::binary);
    for (const quorvel::Point& p : points) {
        for (const double value : {p.x, p.y}) {
            std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
            char bytes[8];
            for (char& byte : bytes) {
                byte = static_cast<char>(bits & 0xFF);
                bits >>= 8;
            }
            out.write(bytes, sizeof bytes);
        }
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    double width = 0, height = 0, r = 1;
    std::uint64_t seed = 1;
    std::optional<double> tile;
    unsigned threads = 0;
    std::string out;
    bool describe = false;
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
        else {
            std::cerr << "unknown option " << flag << '\n';
            return 2;
        }
    }
    if (describe) {
        std::cout << quorvel::Tiling(width, height, r, tile).squares_per_tile() << '\n';
        return 0;
    }
    quorvel::TiledFillOptions options;
    options.tile_side = tile;
    options.threads = threads;
    const std::vector<quorvel::Point> points = quorvel::fill_tiled(width, height, r, seed, options);
    if (out.empty() || !write_points(out, points)) {
        std::cerr << "cannot write the points to '" << out << "'\n";
        return 1;
    }
    return 0;
}
