// The tiled fill from C++, for measuring: one fill (or several) of a
// rectangle with a given tile side, thread count and schedule, its time a
// point, its peak memory, and, when asked, its points written out for the
// statistics (little-endian doubles x0, y0, x1, y1, ..., tile by tile as the
// fill returns them). The schedules other than the default are the library's
// internal ones (src/tiles/schedule.hpp), reachable from here only: they are
// for measuring which schedule the tiled fill should have, never for users.
//
//   tiled_fill_bench WIDTH HEIGHT R SEED [--tile T] [--threads N] [--rounds K]
//                    [--order palindromic|rotating|fixed] [--repeat N]
//                    [--sequential] [--points FILE]
//
// One line of JSON a fill on standard output: the arguments, points,
// seconds, µs a point, the process's peak resident memory so far (VmHWM, in
// bytes; Linux only, else 0) and the sha256 of the points.

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sha256.hpp"
#include "tiles/schedule.hpp"
#include "tiles/fill.hpp"
#include "tiles/layout.hpp"

namespace {

using quorvel::tiles::ColourOrder;

// Peak resident memory of this process, from /proc/self/status.
std::uint64_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

ColourOrder order_named(const std::string& name) {
    if (name == "palindromic") return ColourOrder::palindromic;
    if (name == "rotating") return ColourOrder::rotating;
    if (name == "fixed") return ColourOrder::fixed;
    std::cerr << "unknown order " << name << '\n';
    std::exit(2);
}

const char* name_of(ColourOrder order) {
    switch (order) {
        case ColourOrder::palindromic: return "palindromic";
        case ColourOrder::rotating: return "rotating";
        case ColourOrder::fixed: return "fixed";
        case ColourOrder::staggered: return "staggered";
        case ColourOrder::staggered_alternating: return "staggered-alternating";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: tiled_fill_bench WIDTH HEIGHT R SEED [--tile T] [--threads N] [--rounds K] "
                     "[--order palindromic|rotating|fixed] [--repeat N] [--sequential] [--points FILE]\n";
        return 2;
    }
    const double width = std::strtod(argv[1], nullptr);
    const double height = std::strtod(argv[2], nullptr);
    const double r = std::strtod(argv[3], nullptr);
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    double tile = quorvel::Tiling::default_tile_side();
    unsigned threads = 0;
    quorvel::tiles::Schedule schedule;
    bool variant = false;
    int repeat = 1;
    bool sequential = false;
    std::string points_file;
    std::uint32_t rounds = schedule.rounds;
    ColourOrder order = schedule.order;
    for (int k = 5; k < argc; ++k) {
        const std::string option = argv[k];
        const char* value = k + 1 < argc ? argv[k + 1] : "";
        if (option == "--tile") tile = std::strtod(value, nullptr), ++k;
        else if (option == "--threads") threads = static_cast<unsigned>(std::strtoul(value, nullptr, 10)), ++k;
        else if (option == "--rounds") rounds = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)), variant = true, ++k;
        else if (option == "--order") order = order_named(value), variant = true, ++k;
        else if (option == "--repeat") repeat = std::atoi(value), ++k;
        else if (option == "--points") points_file = value, ++k;
        else if (option == "--sequential") sequential = true;
        else {
            std::cerr << "unknown option " << option << '\n';
            return 2;
        }
    }
    // The default schedule's own bits, unless another was asked for.
    if (variant) schedule = quorvel::tiles::Schedule::measured_variant(rounds, order);
    const quorvel::Tiling tiling(width, height, r, tile);

    for (int run = 0; run < repeat; ++run) {
        std::vector<quorvel::Point> points;
        const auto start = std::chrono::steady_clock::now();
        if (sequential) {
            quorvel::Sampler sampler(width, height, r, seed);
            const std::span<const quorvel::Point> made = sampler.generate();
            points.assign(made.begin(), made.end());
        } else {
            quorvel::tiles::FillCalls calls;
            calls.threads = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
            points = quorvel::tiles::fill(tiling.layout(), schedule, seed, calls).points;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("{\"fill\": \"%s\", \"width\": %.17g, \"height\": %.17g, \"r\": %.17g, \"seed\": %llu, "
                    "\"tile\": %.17g, \"threads\": %u, \"rounds\": %u, \"order\": \"%s\", \"points\": %zu, "
                    "\"seconds\": %.6f, \"us_per_point\": %.4f, \"peak_bytes\": %llu, \"sha256\": \"%s\"}\n",
                    sequential ? "sequential" : "tiled", width, height, r, static_cast<unsigned long long>(seed),
                    tile, threads, schedule.rounds, name_of(schedule.order), points.size(), seconds,
                    points.empty() ? 0.0 : seconds * 1e6 / static_cast<double>(points.size()),
                    static_cast<unsigned long long>(peak_resident_bytes()),
                    quorvel::test::points_sha256(points).c_str());
        std::fflush(stdout);
        if (!points_file.empty() && run == 0) {
            std::ofstream out(points_file, std::ios::binary);
            for (const quorvel::Point& p : points) {
                for (double v : {p.x, p.y}) {
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    char bytes[8];
                    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<char>(bits >> (8 * b));
                    out.write(bytes, 8);
                }
            }
        }
    }
}
