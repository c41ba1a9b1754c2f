// The tiled fill of a radius map on one or more threads: its points, its
// time a point, and what the loop spent a point (passes, cells read by the
// tests), for the maps the design record weighs, beside the same fill of a
// constant map and the scalar fill, and a digest of the points' bits.
//
//     radius_map_bench --map scalar|constant|rampT|stipple8 --points N [--threads T] [--seed S] [--tile T]
//
// The rectangle is a square sized for about N points: constant r = 1 (and
// the scalar fill of r = 1); a ramp of rho from 1 at x = 0 to T at the far
// edge (rampT, a raster of one row); a stipple-like map from 1 to 8, a picture of
// smooth tones and a few sharp ones, one pixel a unit.

#include <quorvel_sampling/tiles.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tiles/fill.hpp"
#include "tiles/schedule.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Points a unit of area of the fill with r = 1, about.
constexpr double kDensity = 0.70;

// The stipple-like picture: a smooth field of tones with a few sharp discs,
// from 1 to 8.
double stipple(double x, double y) {
    double tone = 0.5 + 0.5 * std::sin(2 * kPi * x / 97.0) * std::sin(2 * kPi * y / 131.0);
    const double cx = std::fmod(x, 211.0) - 105.0, cy = std::fmod(y, 173.0) - 86.0;
    if (cx * cx + cy * cy < 30.0 * 30.0) tone = 1.0 - tone;
    return 1.0 + 7.0 * tone;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "constant";
    double wanted = 1e6;
    unsigned threads = 1;
    std::uint64_t seed = 1;
    std::optional<double> tile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--map") kind = value;
        else if (flag == "--points") wanted = std::stod(value);
        else if (flag == "--threads") threads = static_cast<unsigned>(std::stoul(value));
        else if (flag == "--seed") seed = std::stoull(value);
        else if (flag == "--tile") tile = std::stod(value);
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    // The mean of 1 / rho^2 over the map sets the area for the points wanted.
    double side = 0;
    std::vector<double> values;
    std::uint64_t rows = 1, columns = 1;
    if (kind == "scalar" || kind == "constant") {
        side = std::sqrt(wanted / kDensity);
        values = {1.0};
    } else if (kind.rfind("ramp", 0) == 0) {
        // rampT: rho from 1 to T along x; the mean of 1 / rho^2 over it is 1 / T.
        const double top = std::stod(kind.substr(4));
        side = std::sqrt(wanted / kDensity * top);
        columns = 1024;
        for (std::uint64_t j = 0; j < columns; ++j) values.push_back(1.0 + (top - 1.0) * (j + 0.5) / columns);
    } else if (kind == "stipple8") {
        // The mean of 1 / rho^2 over the picture, from a coarse sampling.
        double mean = 0;
        for (int i = 0; i < 400; ++i)
            for (int j = 0; j < 400; ++j) mean += 1.0 / std::pow(stipple(j * 2.11, i * 1.73), 2) / 160000.0;
        side = std::sqrt(wanted / kDensity / mean);
        rows = columns = static_cast<std::uint64_t>(std::ceil(side));
        values.resize(rows * columns);
        for (std::uint64_t i = 0; i < rows; ++i)
            for (std::uint64_t j = 0; j < columns; ++j)
                values[i * columns + j] = stipple(static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5);
    } else {
        std::fprintf(stderr, "unknown map %s\n", kind.c_str());
        return 2;
    }
    const quorvel::Tiling tiling = kind == "scalar"
                                       ? quorvel::Tiling(side, side, 1.0, tile)
                                       : quorvel::Tiling(side, side, quorvel::RadiusMap(values.data(), rows, columns),
                                                         std::nullopt, tile);
    quorvel::tiles::FillCalls calls;
    calls.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    const quorvel::tiles::FillResult fill = quorvel::tiles::fill(tiling.layout(), quorvel::tiles::Schedule{}, seed, calls);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(fill.points.size());
    // A digest of the points' bits in their order (FNV-1a over the doubles),
    // so that two builds' runs show they made the same points.
    std::uint64_t digest = 0xcbf29ce484222325u;
    for (const quorvel::Point& p : fill.points) {
        for (const double coordinate : {p.x, p.y}) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &coordinate, sizeof bits);
            digest = (digest ^ bits) * 0x100000001b3u;
        }
    }
    std::printf("map %s side %.1f threads %u points %zu seconds %.3f ns/point %.1f picks/point %.2f cells/point %.1f "
                "digest %016llx\n",
                kind.c_str(), side, threads, fill.points.size(), seconds, seconds * 1e9 / n, fill.picks / n,
                fill.cells_read / n, static_cast<unsigned long long>(digest));
}
