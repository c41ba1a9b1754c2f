// A periodic box's tiled fill against the open rectangle's of the same size:
// W x W, r = 1, seed 1, with one thread and with every core, in one process,
// taking turns (each turn runs each of the four once, the order rotating), so
// that each ratio compares fills made under the same load. A fill is timed
// whole, the tiling's construction included; the time a point is the fill's
// over its own points (the periodic box has none past the far edges, so a
// few fewer). The ratio is the median over the turns of each turn's
// periodic / open time a point, with its turns' spread.
//
// Prints markdown on standard output.
//
//     periodic_vs_open [--runs N] [--sizes 300,1000,3000]

#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "table_text.hpp"
#include "turns.hpp"

namespace {

constexpr double kR = 1.0;
constexpr std::uint64_t kSeed = 1;

struct Variant {
    std::string label;
    quorvel::Boundary boundary;
    unsigned threads;  // 0: every core
};

// Seconds a point of one fill.
double time_a_point(double side, const Variant& variant) {
    const auto start = bench::Clock::now();
    quorvel::TiledFillOptions options;
    options.threads = variant.threads;
    const quorvel::TiledFill fill =
        quorvel::fill_tiled(quorvel::Tiling(side, side, kR, std::nullopt, variant.boundary), kSeed, options);
    const double seconds = bench::seconds_since(start);
    return seconds / static_cast<double>(fill.points.size());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<int> sizes{300, 1000, 3000};
    if (const int status = bench::parse_options(argc, argv, {
            {"--runs", [&](const std::string& value) { runs = std::stoi(value); }},
            {"--sizes", [&](const std::string& value) { sizes = bench::parse_sizes(value); }},
        })) {
        return status;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<Variant> variants{
        {"open, 1 thread", quorvel::Boundary::open, 1},
        {"periodic, 1 thread", quorvel::Boundary::periodic, 1},
        {"open, " + std::to_string(cores) + " threads", quorvel::Boundary::open, 0},
        {"periodic, " + std::to_string(cores) + " threads", quorvel::Boundary::periodic, 0},
    };
    std::cout << "| W | threads | open µs a point | periodic µs a point | periodic ÷ open (median of " << runs
              << " turns) | lowest, highest turn |\n|---|---|---|---|---|---|\n";
    for (const int size : sizes) {
        std::vector<std::vector<double>> seconds(variants.size());
        for (int turn = 0; turn < runs; ++turn) {
            for (std::size_t slot = 0; slot < variants.size(); ++slot) {
                const std::size_t k = bench::in_turn(slot, turn, variants.size());
                seconds[k].push_back(time_a_point(size, variants[k]));
            }
        }
        for (std::size_t open = 0; open < variants.size(); open += 2) {
            std::vector<double> ratios;
            for (int turn = 0; turn < runs; ++turn) ratios.push_back(seconds[open + 1][turn] / seconds[open][turn]);
            const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
            std::cout << "| " << size << " | " << (variants[open].threads == 1 ? 1u : cores) << " | "
                      << bench::us(bench::median(seconds[open]) * 1e6) << " | "
                      << bench::us(bench::median(seconds[open + 1]) * 1e6) << " | "
                      << bench::number(bench::median(ratios), 3) << " | " << bench::number(*lowest, 3) << ", "
                      << bench::number(*highest, 3) << " |\n";
        }
    }
    return 0;
}
