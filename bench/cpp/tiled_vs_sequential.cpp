// The tiled fill against the sequential sampler and the tuned C++ Bridson:
// the tiled fill with one thread and with every core, quorvel::Sampler and
// the tuned Bridson (tuned_bridson.hpp) fill W x W squares, r = 1, seed 1, for
// W in 300, 1000, 3000, 10000, in one process, taking turns (each turn runs
// each once, the order rotating), so that every ratio compares fills made
// under the same load. A fill is timed whole, construction included. The
// tiled fill's points must be the same to the bit with one thread and with
// every core, and from turn to turn; each implementation's first fill of a
// square is probed for maximality.
//
// With --scale IMPLEMENTATION (tiled or sequential) it makes one fill of
// 11900 x 11900 (about 10^8 points) instead, in this process alone, and
// reports its time and its peak resident memory beyond the points it returns.
//
// Prints markdown on standard output and, with --json PATH, writes the figures.
//
//     tiled_vs_sequential [--runs N] [--big-runs N] [--huge-runs N] [--probes N] [--sizes 300,1000] [--only KEY,...] [--json PATH]
//     tiled_vs_sequential --scale tiled|sequential [--json PATH]

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridson.hpp"
#include "coverage.hpp"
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
constexpr int kBigSize = 3000;    // from here on fewer turns
constexpr int kHugeSize = 10000;  // from here on one turn: the sequential fill takes minutes
constexpr int kCandidates = 30;   // the tuned Bridson's k
constexpr int kScaleSize = 11900;  // about 0.70 x 11900^2 = 10^8 points

struct Options {
    int runs = 5;
    int big_runs = 3;
    int huge_runs = 1;
    std::uint64_t probes = 1'000'000;
    std::vector<int> sizes{300, 1000, 3000, 10000};
    std::string json;
    std::string scale;
    // Keys of the implementations to run (all when empty): at W = 10 000 each
    // runs in a process of its own, since the memory that one fill's threads
    // free stays with the process and the next fill's comes on top.
    std::vector<std::string> only;
};

// What an implementation's fill hands back for the probes and the bit check.
struct Fill {
    std::vector<quorvel::Point> library;      // the tiled fill's and the sequential sampler's
    std::vector<bench::BridsonPoint> bridson;  // the tuned Bridson's
    std::size_t size() const { return library.size() + bridson.size(); }
};

struct Implementation {
    std::string label;
    std::string key;
    std::function<Fill(double side)> fill;
    bool tiled;
};

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

Fill tiled_fill(double side, unsigned threads) {
    quorvel::TiledFillOptions options;
    options.threads = threads;
    return {quorvel::fill_tiled(quorvel::Tiling(side, side, kR), kSeed, options).points, {}};
}

Fill sequential_fill(double side) {
    quorvel::Sampler sampler(side, side, kR, kSeed);
    const std::span<const quorvel::Point> points = sampler.generate();
    return {std::vector<quorvel::Point>(points.begin(), points.end()), {}};
}

std::vector<Implementation> implementations() {
    return {
        {"tiled fill, 1 thread", "tiled_1", [](double side) { return tiled_fill(side, 1); }, true},
        {"tiled fill, " + std::to_string(cores()) + " threads", "tiled_all", [](double side) { return tiled_fill(side, 0); }, true},
        {"quorvel::Sampler (sequential)", "sequential", sequential_fill, false},
        {"tuned Bridson, k = 30", "tuned_bridson_cpp_k30",
         [](double side) { return Fill{{}, bench::tuned_bridson_sample(side, side, kR, kSeed, kCandidates)}; }, false},
    };
}

// A 64-bit FNV-1a hash of the points' bytes with their count: what the
// bit check keeps of the first tiled fill, since at W = 10 000 a copy of its
// points would take another 1.1 GB.
struct PointsHash {
    std::uint64_t hash = 0;
    std::size_t count = 0;
    friend bool operator==(const PointsHash&, const PointsHash&) = default;
};

PointsHash hash_of(const std::vector<quorvel::Point>& points) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(points.data());
    for (std::size_t i = 0; i < points.size() * sizeof(quorvel::Point); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return {hash, points.size()};
}

// Resident memory from /proc/self/status, in KiB: the current (VmRSS) or the
// high-water mark (VmHWM), which writing 5 to /proc/self/clear_refs resets.
std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size()));
    }
    return 0;
}

bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

int scale(const Options& options) {
    const bool tiled = options.scale == "tiled";
    if (!tiled && options.scale != "sequential") {
        std::cerr << "--scale takes tiled or sequential\n";
        return 2;
    }
    if (!reset_peak()) {
        std::cerr << "cannot reset the peak through /proc/self/clear_refs\n";
        return 1;
    }
    const std::uint64_t before_kib = status_kib("VmRSS");
    const auto start = bench::Clock::now();
    const Fill fill = tiled ? tiled_fill(kScaleSize, 0) : sequential_fill(kScaleSize);
    const double seconds = bench::seconds_since(start);
    const std::uint64_t peak_kib = status_kib("VmHWM");
    const double points = static_cast<double>(fill.size());
    const double point_bytes = points * sizeof(quorvel::Point);
    const double beyond = static_cast<double>(peak_kib - before_kib) * 1024.0 - point_bytes;
    const std::string label = tiled ? "tiled fill, " + std::to_string(cores()) + " threads" : "quorvel::Sampler (sequential)";
    std::cout << "| " << label << " | " << kScaleSize << " | " << grouped(fill.size()) << " | " << number(seconds, 1)
              << " | " << us(seconds * 1e6 / points) << " | " << number(static_cast<double>(peak_kib - before_kib) / 1048576.0, 2)
              << " | " << number(beyond / points, 1) << " |\n";
    if (!options.json.empty()) {
        std::ofstream out(options.json);
        out << "{\"implementation\": \"" << (tiled ? "tiled_all" : "sequential") << "\", \"size\": " << kScaleSize
            << ", \"threads\": " << (tiled ? cores() : 1) << ", \"points\": " << fill.size() << ", \"seconds\": "
            << number(seconds, 3) << ", \"peak_kib\": " << peak_kib << ", \"rss_before_kib\": " << before_kib
            << ", \"beyond_points_bytes_per_point\": " << number(beyond / points, 2) << "}\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = bench::parse_options(argc, argv, {
            {"--runs", [&](const std::string& value) { options.runs = std::stoi(value); }},
            {"--big-runs", [&](const std::string& value) { options.big_runs = std::stoi(value); }},
            {"--huge-runs", [&](const std::string& value) { options.huge_runs = std::stoi(value); }},
            {"--probes", [&](const std::string& value) { options.probes = std::stoull(value); }},
            {"--sizes", [&](const std::string& value) { options.sizes = bench::parse_sizes(value); }},
            {"--json", [&](const std::string& value) { options.json = value; }},
            {"--scale", [&](const std::string& value) { options.scale = value; }},
            {"--only", [&](const std::string& value) {
                 for (std::string& key : bench::split_list(value)) options.only.push_back(std::move(key));
             }},
        })) {
        return status;
    }
    if (!options.scale.empty()) return scale(options);

    std::vector<Implementation> impls = implementations();
    if (!options.only.empty()) {
        std::erase_if(impls, [&](const Implementation& impl) {
            return std::find(options.only.begin(), options.only.end(), impl.key) == options.only.end();
        });
    }
    const std::size_t count = impls.size();
    std::vector<std::vector<Measured>> measured(count, std::vector<Measured>(options.sizes.size()));
    for (std::size_t s = 0; s < options.sizes.size(); ++s) {
        const int side = options.sizes[s];
        const int runs = side >= kHugeSize ? options.huge_runs : side >= kBigSize ? options.big_runs : options.runs;
        std::optional<PointsHash> first_tiled;  // every tiled fill, of any thread count, must equal it
        for (int turn = 0; turn < runs; ++turn) {
            for (std::size_t slot = 0; slot < count; ++slot) {
                const std::size_t which = bench::in_turn(slot, turn, count);
                Measured& m = measured[which][s];
                const auto start = bench::Clock::now();
                Fill fill = impls[which].fill(side);
                m.seconds.push_back(bench::seconds_since(start));
                m.points = fill.size();
                if (impls[which].tiled) {
                    const PointsHash hash = hash_of(fill.library);
                    if (!first_tiled) {
                        first_tiled = hash;
                    } else if (hash != *first_tiled) {
                        std::cerr << "the tiled fills of " << side << " differ between thread counts or turns\n";
                        return 1;
                    }
                }
                if (turn == 0) {
                    m.uncovered = fill.library.empty()
                                      ? bench::uncovered_probes(std::span<const bench::BridsonPoint>(fill.bridson), side, kR, options.probes)
                                      : bench::uncovered_probes(std::span<const quorvel::Point>(fill.library), side, kR, options.probes);
                }
            }
        }
        std::cerr << "W = " << side << ": " << runs << " turns\n";
    }

    const auto per_point = [](const Measured& m) { return median(m.seconds) * 1e6 / static_cast<double>(m.points); };
    std::cout << "| implementation | W = H | turns | points | points/r² | s a fill (median) | µs/point (median) "
                 "| µs/point (min–max) | maximal |\n|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t which = 0; which < count; ++which) {
        for (std::size_t s = 0; s < options.sizes.size(); ++s) {
            const Measured& m = measured[which][s];
            const double area = static_cast<double>(options.sizes[s]) * options.sizes[s];
            const auto [low, high] = std::minmax_element(m.seconds.begin(), m.seconds.end());
            const double n = static_cast<double>(m.points);
            std::cout << "| " << impls[which].label << " | " << options.sizes[s] << " | " << m.seconds.size() << " | "
                      << grouped(m.points) << " | " << number(n / area, 3) << " | " << number(median(m.seconds), 3)
                      << " | " << us(per_point(m)) << " | " << us(*low * 1e6 / n) << "–" << us(*high * 1e6 / n)
                      << " | " << (m.uncovered == 0 ? "yes" : "no (" + grouped(m.uncovered) + " uncovered)") << " |\n";
        }
    }

    // The targets, from the medians: index of a size, or none when it was not run.
    const auto size_index = [&](int side) -> std::ptrdiff_t {
        const auto it = std::find(options.sizes.begin(), options.sizes.end(), side);
        return it == options.sizes.end() ? -1 : it - options.sizes.begin();
    };
    // The targets need every implementation, in the order implementations() gives.
    const bool all_run = impls.size() == implementations().size();
    if (all_run) std::cout << "\n| target | measured | met |\n|---|---|---|\n";
    const std::ptrdiff_t at300 = size_index(300), at3000 = size_index(3000);
    if (all_run && at300 >= 0 && at3000 >= 0) {
        const double ratio = per_point(measured[0][at3000]) / per_point(measured[0][at300]);
        std::cout << "| 1 thread: µs/point at W = 3000 ≤ 1.1 × at W = 300 | " << number(ratio, 2) << " × | "
                  << (ratio <= 1.1 ? "yes" : "no") << " |\n";
    }
    for (std::size_t s = 0; s < options.sizes.size(); ++s) {
        if (!all_run || options.sizes[s] < kBigSize) continue;
        const double speedup = median(measured[0][s].seconds) / median(measured[1][s].seconds);
        const double against_bridson = median(measured[1][s].seconds) / median(measured[3][s].seconds);
        std::cout << "| every core at W = " << options.sizes[s] << ": ≥ 10 × one thread | " << number(speedup, 1)
                  << " × | " << (speedup >= 10 ? "yes" : "no") << " |\n";
        std::cout << "| every core at W = " << options.sizes[s] << ": ≤ 0.1 × the tuned Bridson's time | "
                  << number(against_bridson, 3) << " × | " << (against_bridson <= 0.1 ? "yes" : "no") << " |\n";
    }
    std::cout << "\nOne process, " << bench::cpu_model() << ", " << cores()
              << " logical CPUs (shared with other work). A fill is timed whole (r = 1, seed 1): the tiled fill's "
                 "fill_tiled() with its default tile side, quorvel::Sampler's construction and generate(), the tuned "
                 "Bridson's call with its grid. Each turn runs each once, the order rotating. Maximal: "
              << grouped(options.probes)
              << " probes uniform in the square, from the first fill of each. Every tiled fill of a square gave the "
                 "same points, to the bit, with 1 thread and with every core.\n";

    if (!options.json.empty()) {
        std::ofstream out(options.json);
        out << "{\n  \"cpu\": \"" << bench::cpu_model() << "\",\n  \"cores\": " << cores() << ",\n  \"rows\": [\n";
        bool first = true;
        for (std::size_t which = 0; which < count; ++which) {
            for (std::size_t s = 0; s < options.sizes.size(); ++s) {
                const Measured& m = measured[which][s];
                out << (first ? "" : ",\n") << "    {\"implementation\": \"" << impls[which].key << "\", \"size\": "
                    << options.sizes[s] << ", \"points\": " << m.points << ", \"us_per_point_median\": "
                    << number(per_point(m), 6) << ", \"uncovered_probes\": " << m.uncovered << ", \"seconds\": ";
                bench::write_seconds(out, m.seconds);
                out << "}";
                first = false;
            }
        }
        if (!bench::finish_rows(out, options.json)) return 1;
    }
    return 0;
}
