// One tiled fill, its points written to a file as little-endian doubles
// x0, y0, x1, y1, ... (what numpy's fromfile reads as "<f8"), for the
// statistics of bench/tiled_statistics.py; with --describe, only the tiling's
// squares a tile side is printed.
//
//     tiled_points --width W --height H --r R --seed S [--tile T] [--threads N] --out PATH
//     tiled_points --width W --height H --r R [--tile T] --describe

#include <quorvel_sampling/tiles.hpp>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "points_file.hpp"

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
    if (out.empty() || !bench::write_points(out, points)) {
        std::cerr << "cannot write the points to '" << out << "'\n";
        return 1;
    }
    return 0;
}
