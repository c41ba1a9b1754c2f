// Fills with a radius that varies over the rectangle, under the rule "no two
// points closer than max(rho(p), rho(q))", timed a point: the library's tiled
// fill (one thread and every core) beside the variable-radius
// Bridson of variable_bridson.hpp (the yardstick) on three maps of
// radius_map.hpp, each on squares sized for about 10^6 and 10^7 points:
//
// - constant: rho = 1 everywhere, the reference a varying map is held to;
// - ramp: rho from 1 at x = 0 to 4 at x = W, the same on every row;
// - stipple: rho from 1 (black) to 8 (white), the dots as dense as a picture
//   drawn by formula is dark.
//
// A square's side is sqrt(N / (c mean(1 / rho^2))), with c = 0.70 the
// constant map's points per r^2 of a maximal fill (today's fill holds 0.6975)
// and the mean by a fine midpoint rule, so that a maximal fill holds about N
// points. On each square the implementations take turns in one process (each
// turn runs each once, the order rotating), so that every ratio compares
// fills made under the same load; a fill is timed whole, its grids
// included, the map not (it is the input). Each implementation's first fill
// of a square is checked under the rule: every pair closer than the larger of
// its radii is counted (there must be none), and the maximality gap is the
// share of random probes y that no point p covers (|y - p| < max(rho(y),
// rho(p))), with its standard error; later fills must hold the same number of
// points.
//
// Prints a markdown table on standard output and, with --json PATH, writes
// the figures.
//
//     variable_radius [--runs N] [--big-runs N] [--points 1000000,10000000] [--maps constant,ramp,stipple]
//                     [--probes N] [--json PATH]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <quorvel_sampling/tiles.hpp>

#include "bridson.hpp"
#include "radius_map.hpp"
#include "rule_checks.hpp"
#include "table_text.hpp"
#include "turns.hpp"
#include "variable_bridson.hpp"

namespace {

using bench::grouped;
using bench::median;
using bench::number;
using bench::RadiusMap;
using bench::us;

constexpr std::uint64_t kSeed = 1;
constexpr int kCandidates = 30;         // Bridson's k
constexpr double kPointsPerR2 = 0.70;   // a maximal fill of the constant map, which sizes the squares
constexpr std::uint64_t kBigPoints = 5'000'000;  // from here on fewer turns

// The maps, declared once: each is made for a square of any side.
constexpr double kRampLow = 1.0;
constexpr double kRampHigh = 4.0;
constexpr std::int64_t kRampColumns = 1024;
constexpr double kStippleLow = 1.0;
constexpr double kStippleHigh = 8.0;
constexpr std::int64_t kStipplePixels = 256;

struct MapKind {
    std::string key;
    std::string label;
    std::function<RadiusMap(double side)> make;
};

const std::vector<MapKind>& map_kinds() {
    static const std::vector<MapKind> kinds{
        {"constant", "constant ρ = 1",
         [](double side) { return RadiusMap(side, side, 1, 1, {1.0}); }},
        {"ramp", "ramp ρ 1 → 4 along x",
         [](double side) { return bench::ramp_map(side, side, kRampLow, kRampHigh, kRampColumns); }},
        {"stipple", "stipple ρ 1 → 8",
         [](double side) { return bench::stipple_map(side, side, kStippleLow, kStippleHigh, kStipplePixels); }},
    };
    return kinds;
}

// One fill: its time and its points.
struct Fill {
    double seconds = 0;
    std::vector<bench::BridsonPoint> points;
};

struct Implementation {
    std::string label;
    std::string key;
    std::function<Fill(const RadiusMap&)> fill;
};

// The library's fill of the map, through the public header, timed whole
// (the tiling, which checks the map, included).
Fill tiled_fill(const RadiusMap& map, unsigned threads) {
    Fill fill;
    quorvel::TiledFillOptions options;
    options.threads = threads;
    const auto start = bench::Clock::now();
    const quorvel::Tiling tiling(map.width(), map.height(),
                                 quorvel::RadiusMap(map.values().data(), static_cast<std::uint64_t>(map.rows()),
                                                    static_cast<std::uint64_t>(map.columns())));
    const std::vector<quorvel::Point> points = quorvel::fill_tiled(tiling, kSeed, options).points;
    fill.seconds = bench::seconds_since(start);
    fill.points.reserve(points.size());
    for (const quorvel::Point& p : points) fill.points.push_back({p.x, p.y});
    return fill;
}

// The implementations in the order of the table's rows.
std::vector<Implementation> implementations() {
    return {
        // The library's tiled fill with a radius map, with one thread and
        // with every core, before the yardstick, on the same maps and
        // squares: the targets are per point, one thread at most 1.5 x its
        // own constant map's time and at most 1.0 x the yardstick's, every
        // core at most 0.1 x the yardstick's.
        {"tiled fill, 1 thread", "tiled_1", [](const RadiusMap& map) { return tiled_fill(map, 1); }},
        {"tiled fill, every core", "tiled_all", [](const RadiusMap& map) { return tiled_fill(map, 0); }},
        {"variable-radius Bridson, k = 30", "variable_bridson_k30",
         [](const RadiusMap& map) {
             Fill fill;
             const auto start = bench::Clock::now();
             const std::vector<bench::VariablePoint> points = bench::variable_bridson_sample(map, kSeed, kCandidates);
             fill.seconds = bench::seconds_since(start);
             fill.points.reserve(points.size());
             for (const bench::VariablePoint& p : points) fill.points.push_back({p.x, p.y});
             return fill;
         }},
    };
}

struct Options {
    int runs = 5;
    int big_runs = 3;
    std::uint64_t probes = 1'000'000;
    std::vector<std::uint64_t> points{1'000'000, 10'000'000};
    std::vector<std::string> maps{"constant", "ramp", "stipple"};
    std::string json;
};

struct Case {
    const MapKind* kind;
    std::uint64_t target;
    double side;
    double expected;  // c times the integral of 1 / rho^2
};

struct Measured {
    std::vector<double> seconds;
    std::uint64_t points = 0;
    std::uint64_t too_close = 0;
    std::uint64_t uncovered = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = bench::parse_options(argc, argv, {
            {"--runs", [&](const std::string& value) { options.runs = std::stoi(value); }},
            {"--big-runs", [&](const std::string& value) { options.big_runs = std::stoi(value); }},
            {"--probes", [&](const std::string& value) { options.probes = std::stoull(value); }},
            {"--points",
             [&](const std::string& value) {
                 options.points.clear();
                 for (const std::string& item : bench::split_list(value)) options.points.push_back(std::stoull(item));
             }},
            {"--maps", [&](const std::string& value) { options.maps = bench::split_list(value); }},
            {"--json", [&](const std::string& value) { options.json = value; }},
        })) {
        return status;
    }
    std::vector<Case> cases;
    for (const std::string& key : options.maps) {
        const auto kind = std::find_if(map_kinds().begin(), map_kinds().end(), [&](const MapKind& k) { return k.key == key; });
        if (kind == map_kinds().end()) {
            std::cerr << "unknown map " << key << " (constant, ramp, stipple)\n";
            return 2;
        }
        // The maps scale with the square, so the mean of 1 / rho^2 is the
        // same on every side.
        const double mean = bench::mean_inverse_square(kind->make(1000.0));
        for (const std::uint64_t target : options.points) {
            const double side = std::round(std::sqrt(static_cast<double>(target) / (kPointsPerR2 * mean)));
            cases.push_back({&*kind, target, side, kPointsPerR2 * mean * side * side});
        }
    }

    const std::vector<Implementation> filling = implementations();
    const std::size_t count = filling.size();
    // measured[c][i]: case c, implementation i.
    std::vector<std::vector<Measured>> measured(cases.size(), std::vector<Measured>(count));
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const RadiusMap map = cases[c].kind->make(cases[c].side);
        const int runs = cases[c].target >= kBigPoints ? options.big_runs : options.runs;
        for (int turn = 0; turn < runs; ++turn) {
            for (std::size_t slot = 0; slot < count; ++slot) {
                const std::size_t which = bench::in_turn(slot, turn, count);
                Measured& m = measured[c][which];
                const Fill fill = filling[which].fill(map);
                m.seconds.push_back(fill.seconds);
                if (turn == 0) {
                    m.points = fill.points.size();
                    const bench::RuleGrid grid(std::span<const bench::BridsonPoint>(fill.points), map);
                    m.too_close = bench::pairs_too_close(grid);
                    m.uncovered = bench::probes_uncovered(grid, map, options.probes);
                } else if (fill.points.size() != m.points) {
                    std::cerr << filling[which].label << " gave " << fill.points.size() << " points on "
                              << cases[c].kind->key << " " << cases[c].side << " after " << m.points << "\n";
                    return 1;
                }
            }
        }
        std::cerr << cases[c].kind->key << " W = " << cases[c].side << ": " << runs << " turns\n";
    }

    const auto per_point = [](const Measured& m, double seconds) { return seconds * 1e6 / static_cast<double>(m.points); };
    const auto gap = [&](const Measured& m) { return static_cast<double>(m.uncovered) / static_cast<double>(options.probes); };
    const auto gap_se = [&](const Measured& m) {
        const double p = gap(m);
        return std::sqrt(p * (1.0 - p) / static_cast<double>(options.probes));
    };
    std::cout << "| map | W = H | implementation | turns | points | ÷ maximal | µs/point (median) | µs/point (min–max) "
                 "| pairs too close | maximality gap |\n|---|---|---|---|---|---|---|---|---|---|\n";
    bool separated = true;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        for (std::size_t which = 0; which < count; ++which) {
            const Measured& m = measured[c][which];
            const auto [low, high] = std::minmax_element(m.seconds.begin(), m.seconds.end());
            separated = separated && m.too_close == 0;
            std::cout << "| " << cases[c].kind->label << " | " << number(cases[c].side, 0) << " | "
                      << filling[which].label << " | " << m.seconds.size() << " | " << grouped(m.points) << " | "
                      << number(static_cast<double>(m.points) / cases[c].expected, 3) << " | "
                      << us(per_point(m, median(m.seconds))) << " | " << us(per_point(m, *low)) << "–"
                      << us(per_point(m, *high)) << " | " << m.too_close << " | " << number(100.0 * gap(m), 3)
                      << " ± " << number(100.0 * gap_se(m), 3) << " % |\n";
        }
    }
    std::cout << "\nOne process, " << bench::cpu_model() << ", " << std::thread::hardware_concurrency()
              << " logical CPUs (shared with other work), seed " << kSeed
              << ". The maps: bilinear between pixel centres, the ramp from " << kRampColumns
              << " columns, the stipple from " << kStipplePixels << " x " << kStipplePixels
              << " pixels. A square's side holds about N points at " << number(kPointsPerR2, 2)
              << " points per r² of a maximal fill; ÷ maximal is the points over that count. A fill is timed whole, "
                 "its grids included; each turn runs each implementation once, the order rotating. Pairs too close: "
                 "closer than the larger of their radii, in the first fill. Maximality gap: the share of "
              << grouped(options.probes)
              << " uniform probes y of the first fill with no point p closer than max(ρ(y), ρ(p)), ± its standard "
                 "error √(p (1 − p) / n).\n";

    if (!options.json.empty()) {
        std::ofstream out(options.json);
        out << "{\n  \"about\": \"fills under the rule max(rho(p), rho(q)), W x W, seed 1, timed in turns in one "
               "process; seconds per fill\",\n"
            << "  \"cpu\": \"" << bench::cpu_model() << "\",\n  \"probes\": " << options.probes << ",\n  \"rows\": [\n";
        bool first = true;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            for (std::size_t which = 0; which < count; ++which) {
                const Measured& m = measured[c][which];
                out << (first ? "" : ",\n") << "    {\"map\": \"" << cases[c].kind->key << "\", \"implementation\": \""
                    << filling[which].key << "\", \"size\": " << number(cases[c].side, 0) << ", \"target_points\": "
                    << cases[c].target << ", \"points\": " << m.points << ", \"expected_maximal\": "
                    << number(cases[c].expected, 1) << ", \"us_per_point_median\": "
                    << number(per_point(m, median(m.seconds)), 6) << ", \"pairs_too_close\": " << m.too_close
                    << ", \"uncovered_probes\": " << m.uncovered << ", \"seconds\": ";
                bench::write_seconds(out, m.seconds);
                out << "}";
                first = false;
            }
        }
        if (!bench::finish_rows(out, options.json)) return 1;
    }
    // A fill that breaks the rule is a bug, not a figure.
    if (!separated) {
        std::cerr << "a fill holds points closer than the rule allows\n";
        return 1;
    }
    return 0;
}
