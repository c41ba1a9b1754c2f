// Checks this build against the table of known answers, or writes the table.
//
//   check_known_answers TABLE              every run of TABLE, with the forms
//                                          this processor selects (the tiled
//                                          fill's with 1 thread and with 3)
//   check_known_answers --each-form TABLE  the same once for every refill form
//                                          and every block-scan form that this
//                                          processor can run, forced one by one
//   check_known_answers --emit [NOTE]      the table, from the runs listed
//                                          below; NOTE (the commit) and the
//                                          compiler go into its header
//
// A check prints one line per form: how many runs matched, and exits with 1
// if any run differs in its draws, its count, its digest or its points.

#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <quorvel_sampling/tiles.hpp>

#include "engine/block_scan.hpp"
#include "engine/sampler_state.hpp"
#include "known_answers.hpp"
#include "random/chacha.hpp"
#include "random/random_stream.hpp"
#include "test_access.hpp"

namespace quorvel::test {
namespace {

constexpr std::uint64_t kLastSeed = 18446744073709551615ull;

struct Case {
    double width, height, r;
    std::uint64_t seed;
    bool listed;  // the table lists the points themselves
};

// The runs of the table and why each is there. The first four are listed in
// full: tests compare their points one by one.
const Case kCases[] = {
    {1, 1, 2, 0, true},                      // r beyond the rectangle: one point, beyond the width
    {1, 1, 2, 42, true},                     // the same, inside
    {3, 2, 1, 42, true},                     // stops with the total a rounding step below zero
    {10, 10, 1, 7, true},                    // points beyond both far edges
    {10, 10, 1, 59, false},                  // four points in one cell: spilled cells
    {12, 9, 1, 20241752, false},             // a spilled cell in the last column, past the edge
    {1000, 0.3, 1, 0, false},                // a thin strip one cell high, seed 0
    {0.25, 400, 0.5, kLastSeed, false},      // a thin upright strip, the largest seed
    {0.5, 0.5, 3, kLastSeed, false},         // r larger than the rectangle: one cell
    {1e-8, 1e-8, 1e-8, 3, false},            // a total below the threshold: nothing drawn
    {16.263455967290593, 3, 1, 2, false},    // the width an exact multiple of the square side
    {7.5, 31, 0.37, 11, false},
    {60, 40, 1, 5, false},
    {300, 260, 1, 0, false},                 // over 50 000 points, past the core's cache
};

struct TiledCase {
    double width, height, r, tile_side;
    std::uint64_t seed;
    bool listed;
    bool periodic = false;
};

// The tiled fill's runs: quorvel::fill_tiled with the tile side given.
const TiledCase kTiledCases[] = {
    {14, 10, 1, 4, 3, true},                     // the smallest tile side: 3 x 2 tiles, listed in full
    {0.5, 0.5, 3, 4, kLastSeed, true},           // r larger than the rectangle: one tile, one point
    {1e-8, 1e-8, 1e-8, 4, 3, false},             // a total below the threshold: nothing drawn
    {16.263455967290593, 3, 1, 4, 2, false},     // the width an exact multiple of the square side
    {500, 0.4, 1, 4, 9, false},                  // a strip one tile high
    {260.5, 261.7, 1, 32, 5, false},             // lines left over: one along x, three along y
    {61.3, 17.9, 0.7, 5.5, 18446744073709551557ull, false},  // lines left over along both axes
    {100, 100, 1, 32, 1, false},                 // the default tile side
    {300, 260, 1, 32, 0, false},                 // 80 tiles, over 50 000 points
};

// The periodic box's runs: the same with Boundary::periodic.
const TiledCase kPeriodicCases[] = {
    {7.8, 8.5, 1, 4, 3, true, true},                 // just above the smallest box: 2 x 2 tiles, listed in full
    {40, 30, 1, 4, 7, false, true},                  // squares reaching past both far edges
    {16.263455967290593, 12, 1, 4, 2, false, true},  // the width an exact multiple of the square side
    {400, 10.5, 0.9, 5.5, kLastSeed, false, true},   // very oblong: 78 columns of tiles, 2 rows
    {300, 100, 1, 32, 5, false, true},               // the default tile side: 9 x 3 tiles rounded down to 8 x 2
};

// The maps of the table's tiledmap runs, each made by a formula of exact
// operations alone (fmod and fabs are exact, no libm function that systems
// round differently), so that the table needs no raster file.
struct MapCase {
    const char* name;
    double width, height, tile_side;
    std::uint64_t seed;
};

const MapCase kMapCases[] = {
    {"ramp", 160, 60, 4, 3},       // 1 to 4 along x: 1 x 64 doubles
    {"stipple", 150, 150, 4, 5},   // tones from 1 to 8 and a sharp disc: 48 x 48 floats
    {"disk", 60, 60, 6, 7},        // r = 1 inside a mask of 64 x 64 pixels
    {"nowhere", 90, 70, 5, 9},     // a block of +inf pixels, 14 x 18 doubles
};

// A triangle wave from 0 to 1 and back with period 2 p.
double triangle(double v, double p) { return std::fabs(std::fmod(v / p, 2.0) - 1.0); }

struct MapRaster {
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<unsigned char> mask;
    std::uint64_t rows = 1, columns = 1, mask_rows = 0, mask_columns = 0;
};

MapRaster raster_of(const MapCase& c) {
    MapRaster m;
    auto centre = [](std::uint64_t k, std::uint64_t n, double extent) {
        return (static_cast<double>(k) + 0.5) * extent / static_cast<double>(n);
    };
    const std::string name = c.name;
    if (name == "ramp") {
        m.columns = 64;
        for (std::uint64_t j = 0; j < m.columns; ++j) m.doubles.push_back(1.0 + 3.0 * centre(j, 64, c.width) / c.width);
    } else if (name == "stipple") {
        m.rows = m.columns = 48;
        for (std::uint64_t i = 0; i < 48; ++i) {
            for (std::uint64_t j = 0; j < 48; ++j) {
                const double x = centre(j, 48, c.width), y = centre(i, 48, c.height);
                double tone = triangle(x, 31.0) * triangle(y, 23.0);
                if ((x - 100) * (x - 100) + (y - 40) * (y - 40) < 400) tone = 1.0 - tone;
                m.floats.push_back(static_cast<float>(1.0 + 7.0 * tone));
            }
        }
    } else if (name == "disk") {
        m.doubles = {1.0};
        m.mask_rows = m.mask_columns = 64;
        for (std::uint64_t i = 0; i < 64; ++i) {
            for (std::uint64_t j = 0; j < 64; ++j) {
                const double x = centre(j, 64, c.width) - 30, y = centre(i, 64, c.height) - 30;
                m.mask.push_back(x * x + y * y < 400 ? 1 : 0);
            }
        }
    } else {
        m.rows = 14;
        m.columns = 18;
        for (std::uint64_t i = 0; i < 14; ++i) {
            for (std::uint64_t j = 0; j < 18; ++j) {
                const double x = centre(j, 18, c.width), y = centre(i, 14, c.height);
                m.doubles.push_back(x > 30 && x < 45 && y > 20 && y < 50 ? std::numeric_limits<double>::infinity()
                                                                         : 1.5 + y / 70);
            }
        }
    }
    return m;
}

KnownMapRun map_run_of(const MapCase& c, unsigned threads) {
    const MapRaster m = raster_of(c);
    const quorvel::RadiusMap map = m.floats.empty() ? quorvel::RadiusMap(m.doubles.data(), m.rows, m.columns)
                                                    : quorvel::RadiusMap(m.floats.data(), m.rows, m.columns);
    std::optional<quorvel::Mask> mask;
    if (!m.mask.empty()) mask = quorvel::Mask(m.mask.data(), m.mask_rows, m.mask_columns);
    quorvel::TiledFillOptions options;
    options.threads = threads;
    const std::vector<Point> points =
        quorvel::fill_tiled(quorvel::Tiling(c.width, c.height, map, mask, c.tile_side), c.seed, options).points;
    return KnownMapRun{c.name, c.width, c.height, c.tile_side, c.seed, points.size(), points_sha256(points)};
}

// With one worker and with three: the points are the same.
constexpr unsigned kTiledThreads[] = {1, 3};

KnownTiledRun tiled_run_of(const TiledCase& c, unsigned threads) {
    quorvel::TiledFillOptions options;
    options.threads = threads;
    const quorvel::Boundary boundary = c.periodic ? quorvel::Boundary::periodic : quorvel::Boundary::open;
    const std::vector<Point> points =
        quorvel::fill_tiled(quorvel::Tiling(c.width, c.height, c.r, c.tile_side, boundary), c.seed, options).points;
    KnownTiledRun run{c.width, c.height, c.r, c.tile_side, c.seed, points.size(), points_sha256(points), {}, c.periodic};
    if (c.listed) run.points = points;
    return run;
}

KnownRun run_of(double width, double height, double r, std::uint64_t seed, bool listed) {
    SamplerState state = SamplerState::create(width, height, r, seed).value();
    const std::span<const Point> points = state.generate();
    KnownRun run{width, height, r, seed, state.rng().values_taken(), points.size(), points_sha256(points), {}};
    if (listed) run.points.assign(points.begin(), points.end());
    return run;
}

// The shortest decimal that reads back as `value`.
std::string shortest(double value) {
    char text[40];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

#if defined(__clang__)
constexpr const char* kCompiler = "Clang " __clang_version__;
#else
constexpr const char* kCompiler = "GCC " __VERSION__;
#endif
#if defined(__x86_64__)
constexpr const char* kArchitecture = "x86-64";
#elif defined(__aarch64__)
constexpr const char* kArchitecture = "aarch64";
#elif defined(__s390x__)
constexpr const char* kArchitecture = "s390x";
#else
constexpr const char* kArchitecture = "another architecture";
#endif

// The lines of tiled runs, "tiled ..." or for a periodic box "periodic ...".
template <std::size_t N>
void emit_tiled(const TiledCase (&cases)[N]) {
    for (const TiledCase& c : cases) {
        const KnownTiledRun run = tiled_run_of(c, 1);
        std::printf("%s %s %s %s %s %" PRIu64 " %" PRIu64 " %s%s\n", c.periodic ? "periodic" : "tiled",
                    shortest(run.width).c_str(), shortest(run.height).c_str(), shortest(run.r).c_str(),
                    shortest(run.tile_side).c_str(), run.seed, run.count, run.sha256.c_str(),
                    run.points.empty() ? "" : " points");
        for (const Point& p : run.points) std::printf("%a %a\n", p.x, p.y);
    }
}

void emit(const char* note) {
    std::printf("# The known answers of the sampler: for each run, QuorvelSampler(width,\n"
                "# height, r, seed).generate() on a fresh sampler, the same on every machine.\n"
                "#\n"
                "#   run WIDTH HEIGHT R SEED DRAWS COUNT SHA256 [points]\n"
                "#\n"
                "# DRAWS: stream values taken; COUNT: points; SHA256: of the points packed as\n"
                "# little-endian doubles x0, y0, x1, y1, ... (as in bench/digests.json). With\n"
                "# \"points\", COUNT lines follow with each point's x and y as hex floats.\n"
                "#\n"
                "# Written by tests/known_answers/check_known_answers --emit, built by %s\n"
                "# for %s, %s\n"
                "# Never edit a value by hand: a changed answer means a changed engine.\n",
                kCompiler, kArchitecture, note);
    for (const Case& c : kCases) {
        const KnownRun run = run_of(c.width, c.height, c.r, c.seed, c.listed);
        std::printf("run %s %s %s %" PRIu64 " %" PRIu64 " %" PRIu64 " %s%s\n", shortest(run.width).c_str(),
                    shortest(run.height).c_str(), shortest(run.r).c_str(), run.seed, run.draws, run.count,
                    run.sha256.c_str(), run.points.empty() ? "" : " points");
        for (const Point& p : run.points) std::printf("%a %a\n", p.x, p.y);
    }
    std::printf("#\n"
                "# The tiled fill's runs: quorvel::fill_tiled(width, height, r, seed) with the\n"
                "# tile side TILE (in units of r), the same with any number of threads.\n"
                "#\n"
                "#   tiled WIDTH HEIGHT R TILE SEED COUNT SHA256 [points]\n");
    emit_tiled(kTiledCases);
    std::printf("#\n"
                "# A periodic box's runs: the same with quorvel::Boundary::periodic, the\n"
                "# torus [0, WIDTH) x [0, HEIGHT).\n"
                "#\n"
                "#   periodic WIDTH HEIGHT R TILE SEED COUNT SHA256 [points]\n");
    emit_tiled(kPeriodicCases);
    std::printf("#\n"
                "# The tiled fill of a radius map: quorvel::fill_tiled of the map (and mask)\n"
                "# that MAP names, a formula of check_known_answers.cpp, with the tile side\n"
                "# TILE (in units of the map's largest radius).\n"
                "#\n"
                "#   tiledmap MAP WIDTH HEIGHT TILE SEED COUNT SHA256\n");
    for (const MapCase& c : kMapCases) {
        const KnownMapRun run = map_run_of(c, 1);
        std::printf("tiledmap %s %s %s %s %" PRIu64 " %" PRIu64 " %s\n", run.map.c_str(), shortest(run.width).c_str(),
                    shortest(run.height).c_str(), shortest(run.tile_side).c_str(), run.seed, run.count,
                    run.sha256.c_str());
    }
}

// Every map run of the table with each number of threads; the differences
// are printed. The number of runs that match with all of them.
std::size_t matching_mapped(const std::vector<KnownMapRun>& table, const std::string& form) {
    std::size_t matched = 0;
    for (const KnownMapRun& expected : table) {
        const MapCase* found = nullptr;
        for (const MapCase& c : kMapCases) {
            if (expected.map == c.name) found = &c;
        }
        if (found == nullptr) {
            std::printf("MISMATCH: the table's map %s is no formula of this checker\n", expected.map.c_str());
            continue;
        }
        MapCase c = *found;
        c.width = expected.width;
        c.height = expected.height;
        c.tile_side = expected.tile_side;
        c.seed = expected.seed;
        bool all_same = true;
        for (unsigned threads : kTiledThreads) {
            const KnownMapRun got = map_run_of(c, threads);
            if (got.count == expected.count && got.sha256 == expected.sha256) continue;
            all_same = false;
            std::printf("MISMATCH (%s, %u threads) for the fill of the map %s, %s x %s, tile %s, seed %" PRIu64
                        ": %" PRIu64 " points, sha256 %s; the table has %" PRIu64 ", %s\n",
                        form.c_str(), threads, c.name, shortest(c.width).c_str(), shortest(c.height).c_str(),
                        shortest(c.tile_side).c_str(), c.seed, got.count, got.sha256.c_str(), expected.count,
                        expected.sha256.c_str());
        }
        if (all_same) ++matched;
    }
    return matched;
}

// Every tiled run of the table with each number of threads; the differences
// are printed. The number of runs that match with all of them.
std::size_t matching_tiled(const std::vector<KnownTiledRun>& table, const std::string& form) {
    std::size_t matched = 0;
    for (const KnownTiledRun& expected : table) {
        bool all_same = true;
        for (unsigned threads : kTiledThreads) {
            const TiledCase c{expected.width, expected.height, expected.r, expected.tile_side, expected.seed,
                              !expected.points.empty(), expected.periodic};
            const KnownTiledRun got = tiled_run_of(c, threads);
            if (got.count == expected.count && got.sha256 == expected.sha256 && got.points == expected.points) continue;
            all_same = false;
            std::printf("MISMATCH (%s, %u threads) for the tiled fill of %s%s x %s, r %s, tile %s, seed %" PRIu64
                        ": %" PRIu64 " points, sha256 %s; the table has %" PRIu64 ", %s\n",
                        form.c_str(), threads, expected.periodic ? "the periodic box " : "", shortest(expected.width).c_str(), shortest(expected.height).c_str(),
                        shortest(expected.r).c_str(), shortest(expected.tile_side).c_str(), expected.seed, got.count,
                        got.sha256.c_str(), expected.count, expected.sha256.c_str());
        }
        if (all_same) ++matched;
    }
    return matched;
}

// Every run of the table; the differences are printed. The number that match.
std::size_t matching(const KnownAnswers& whole, const std::string& form) {
    const std::vector<KnownRun>& table = whole.runs;
    std::size_t matched = matching_tiled(whole.tiled, form) + matching_mapped(whole.mapped, form);
    for (const KnownRun& expected : table) {
        const KnownRun got =
            run_of(expected.width, expected.height, expected.r, expected.seed, !expected.points.empty());
        const bool same = got.draws == expected.draws && got.count == expected.count &&
                          got.sha256 == expected.sha256 && got.points == expected.points;
        if (same) {
            ++matched;
            continue;
        }
        std::printf("MISMATCH (%s) for %s x %s, r %s, seed %" PRIu64 ": %" PRIu64 " draws, %" PRIu64
                    " points, sha256 %s; the table has %" PRIu64 ", %" PRIu64 ", %s\n",
                    form.c_str(), shortest(expected.width).c_str(), shortest(expected.height).c_str(),
                    shortest(expected.r).c_str(), expected.seed, got.draws, got.count, got.sha256.c_str(),
                    expected.draws, expected.count, expected.sha256.c_str());
    }
    return matched;
}

// The one place that forces a form: `action` runs with the refill form and the
// block-scan form given (nullptr: the one this processor selects).
void with_forms(const chacha::Form* refill, const block_scan::Form* scan, const std::function<void()>& action) {
    TestAccess::ScopedForm<chacha::Form> forced_refill(chacha::forms,
                                                       refill != nullptr ? *refill : chacha::forms.selected());
    TestAccess::ScopedForm<block_scan::Form> forced_scan(block_scan::forms,
                                                         scan != nullptr ? *scan : block_scan::forms.selected());
    action();
}

int check(const KnownAnswers& table, bool each_form) {
    if (table.runs.empty() || table.tiled.empty() || table.mapped.empty()) {
        std::printf("the table holds no runs of the sequential sampler, none of the tiled fill or none of a map\n");
        return 1;
    }
    bool all = true;
    const std::size_t runs = table.runs.size() + table.tiled.size() + table.mapped.size();
    std::printf("the table: %zu runs of the sequential sampler, %zu of the tiled fill, %zu of a radius map\n",
                table.runs.size(), table.tiled.size(), table.mapped.size());
    auto report = [&](const std::string& form) {
        const std::size_t matched = matching(table, form);
        all = all && matched == runs;
        std::printf("%-22s %zu of %zu runs reproduced\n", form.c_str(), matched, runs);
    };
    if (!each_form) {
        report("selected forms");
        return all ? 0 : 1;
    }
    for (const chacha::Form& form : chacha::forms.all()) {
        if (!form.supported) continue;
        with_forms(&form, nullptr, [&] { report("refill " + std::string(form.name)); });
    }
    for (const block_scan::Form& form : block_scan::forms.all()) {
        if (!form.supported) continue;
        with_forms(nullptr, &form, [&] { report("block scan " + std::string(form.name)); });
    }
    return all ? 0 : 1;
}

}  // namespace
}  // namespace quorvel::test

int main(int argc, char** argv) {
    using namespace quorvel::test;
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--emit") == 0) {
            emit(argc >= 3 ? argv[2] : "from sources of no recorded commit.");
            return 0;
        }
        const bool each_form = argc >= 2 && std::strcmp(argv[1], "--each-form") == 0;
        if (argc != (each_form ? 3 : 2)) {
            std::fprintf(stderr, "usage: %s [--each-form] TABLE | --emit [NOTE]\n", argv[0]);
            return 2;
        }
        return check(read_whole_table(argv[argc - 1]), each_form);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
}
