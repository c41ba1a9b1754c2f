// The C++ library against what a C++ program would pick instead: Bridson's
// sampler, in the textbook form of bridson.hpp and in the tuned form of
// tuned_bridson.hpp. All fill W x W squares, r = 1, for W in 100, 300, 1000,
// 3000, in the same process, taking turns (each turn runs each once, the order
// rotating from turn to turn), so that every ratio compares fills made under
// the same load. A fill is timed whole: quorvel::Sampler's construction and
// its generate(), a Bridson call with its grid. Each result's density (points
// per r^2) is reported, and whether it is maximal: random probes in the square,
// each of which must lie within r of a point.
//
// Prints a markdown table on standard output and, with --json PATH, writes the
// figures. With --points-dir DIR the first fill of the library on each square
// is written to DIR/points_W.bin as little-endian doubles x0, y0, x1, y1, ...,
// the bytes whose sha256 bench/digests.json records (bench.sh checks them
// with `python bench/digests.py --check-points DIR`), and every later fill of
// that square must equal it to the bit.
//
//     library_vs_bridson [--runs N] [--big-runs N] [--probes N] [--sizes 100,300] [--json PATH] [--points-dir DIR]

#include <quorvel_sampling/sampler.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridson.hpp"
#include "coverage.hpp"
#include "points_file.hpp"
#include "table_text.hpp"
#include "tuned_bridson.hpp"
#include "turns.hpp"

namespace {

using bench::grouped;
using bench::Measured;
using bench::median;
using bench::number;
using bench::us;

constexpr double kR = 1.0;
constexpr std::uint64_t kSeed = 1;
constexpr int kBigSize = 3000;
constexpr int kCandidates = 30;  // Bridson's k, in both forms

struct Options {
    int runs = 5;
    int big_runs = 3;  // from kBigSize on, where one turn of both takes tens of seconds
    std::uint64_t probes = 1'000'000;
    std::vector<int> sizes{100, 300, 1000, 3000};
    std::string json;
    std::string points_dir;
};

bool same_points(std::span<const quorvel::Point> a, const std::vector<quorvel::Point>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

std::string maximal_text(const Measured& m, std::uint64_t probes) {
    if (m.uncovered == 0) return "yes (0 of " + grouped(probes) + " probes uncovered)";
    return "no (" + grouped(m.uncovered) + " of " + grouped(probes) + " probes uncovered, " +
           number(100.0 * static_cast<double>(m.uncovered) / static_cast<double>(probes), 2) + " %)";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = bench::parse_options(argc, argv, {
            {"--runs", [&](const std::string& value) { options.runs = std::stoi(value); }},
            {"--big-runs", [&](const std::string& value) { options.big_runs = std::stoi(value); }},
            {"--probes", [&](const std::string& value) { options.probes = std::stoull(value); }},
            {"--sizes", [&](const std::string& value) { options.sizes = bench::parse_sizes(value); }},
            {"--json", [&](const std::string& value) { options.json = value; }},
            {"--points-dir", [&](const std::string& value) { options.points_dir = value; }},
        })) {
        return status;
    }
    // The implementations in the order of the table's rows; the library first,
    // the one every ratio divides by.
    struct Implementation {
        const char* label;  // in the table
        const char* key;    // in the JSON
        std::vector<bench::BridsonPoint> (*fill)(double, double, double, std::uint64_t, int);
    };
    const std::vector<Implementation> implementations{
        {"quorvel::Sampler", "quorvel::Sampler", nullptr},
        {"textbook Bridson, k = 30", "bridson_cpp_k30", bench::bridson_sample},
        {"tuned Bridson, k = 30", "tuned_bridson_cpp_k30", bench::tuned_bridson_sample},
    };
    const std::size_t count = implementations.size();
    // measured[i][s]: implementation i on square s.
    std::vector<std::vector<Measured>> measured(count, std::vector<Measured>(options.sizes.size()));
    for (std::size_t s = 0; s < options.sizes.size(); ++s) {
        const int side = options.sizes[s];
        const double extent = side;
        const int runs = side >= kBigSize ? options.big_runs : options.runs;
        std::vector<quorvel::Point> first_fill;  // the library's, which every later fill must equal
        for (int turn = 0; turn < runs; ++turn) {
            for (std::size_t slot = 0; slot < count; ++slot) {
                const std::size_t which = bench::in_turn(slot, turn, count);
                Measured& m = measured[which][s];
                const auto start = bench::Clock::now();
                if (which == 0) {
                    quorvel::Sampler sampler(extent, extent, kR, kSeed);
                    const std::span<const quorvel::Point> points = sampler.generate();
                    m.seconds.push_back(bench::seconds_since(start));
                    m.points = points.size();
                    if (turn == 0) {
                        first_fill.assign(points.begin(), points.end());
                        const std::string path = options.points_dir + "/points_" + std::to_string(side) + ".bin";
                        if (!options.points_dir.empty() && !bench::write_points(path, points)) {
                            std::cerr << "cannot write " << path << '\n';
                            return 1;
                        }
                        m.uncovered = bench::uncovered_probes(points, extent, kR, options.probes);
                    } else if (!same_points(points, first_fill)) {
                        std::cerr << "the library's fills of " << side << " differ from one another\n";
                        return 1;
                    }
                } else {
                    const std::vector<bench::BridsonPoint> points = implementations[which].fill(extent, extent, kR, kSeed, kCandidates);
                    m.seconds.push_back(bench::seconds_since(start));
                    m.points = points.size();
                    if (turn == 0) {
                        m.uncovered = bench::uncovered_probes(std::span<const bench::BridsonPoint>(points), extent, kR, options.probes);
                    }
                }
            }
        }
        std::cerr << "W = " << side << ": " << runs << " turns\n";
    }

    const auto per_point = [](const Measured& m, double seconds) { return seconds * 1e6 / static_cast<double>(m.points); };
    std::cout << "| implementation | W = H | turns | points | points/r² | µs/point (median) | µs/point (min–max) "
                 "| µs/point ÷ quorvel | maximal |\n|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t which = 0; which < count; ++which) {
        for (std::size_t s = 0; s < options.sizes.size(); ++s) {
            const Measured& m = measured[which][s];
            const Measured& ours = measured[0][s];
            const double area = static_cast<double>(options.sizes[s]) * options.sizes[s];
            const auto [low, high] = std::minmax_element(m.seconds.begin(), m.seconds.end());
            const double ratio = per_point(m, median(m.seconds)) / per_point(ours, median(ours.seconds));
            std::cout << "| " << implementations[which].label << " | " << options.sizes[s] << " | " << m.seconds.size()
                      << " | " << grouped(m.points) << " | " << number(static_cast<double>(m.points) / area, 3) << " | "
                      << us(per_point(m, median(m.seconds))) << " | " << us(per_point(m, *low)) << "–"
                      << us(per_point(m, *high)) << " | " << (which == 0 ? "1" : number(ratio, 2)) << " | "
                      << maximal_text(m, options.probes) << " |\n";
        }
    }
    std::cout << "\nOne process, " << bench::cpu_model() << ", " << std::thread::hardware_concurrency()
              << " logical CPUs (shared with other work). A fill is timed whole: quorvel::Sampler's construction "
                 "and generate() (r = 1, seed 1), a Bridson call (its own generator, seed 1) with its grid. "
                 "Each turn runs each once, the order rotating. The tuned Bridson draws its candidates by rejection, "
                 "keeps the coordinates in its cells, pads its grid and reads the nearest cells first. Maximal: "
              << grouped(options.probes)
              << " probes uniform in the square, from the first fill of each; a probe is uncovered when no point "
                 "lies within r of it."
              << " Every fill of the library on a square gave the same points, to the bit." << '\n';

    if (!options.json.empty()) {
        std::ofstream out(options.json);
        out << "{\n  \"about\": \"quorvel::Sampler against C++ Bridson samplers (k = 30; textbook and tuned), "
               "W x W, r = 1, seed 1, timed in turns in one process; seconds per fill\",\n"
            << "  \"cpu\": \"" << bench::cpu_model() << "\",\n  \"probes\": " << options.probes << ",\n  \"rows\": [\n";
        bool first = true;
        for (std::size_t which = 0; which < count; ++which) {
            for (std::size_t s = 0; s < options.sizes.size(); ++s) {
                const Measured& m = measured[which][s];
                out << (first ? "" : ",\n") << "    {\"implementation\": \"" << implementations[which].key
                    << "\", \"size\": " << options.sizes[s] << ", \"points\": " << m.points << ", \"points_per_r2\": "
                    << number(static_cast<double>(m.points) / (static_cast<double>(options.sizes[s]) * options.sizes[s]), 6)
                    << ", \"us_per_point_median\": " << number(per_point(m, median(m.seconds)), 6)
                    << ", \"uncovered_probes\": " << m.uncovered << ", \"maximal\": "
                    << (m.uncovered == 0 ? "true" : "false");
                out << ", \"seconds\": ";
                bench::write_seconds(out, m.seconds);
                out << "}";
                first = false;
            }
        }
        if (!bench::finish_rows(out, options.json)) return 1;
    }
    return 0;
}
