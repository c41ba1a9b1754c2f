// The dart-throwing loop: documented point sets for fixed seeds, the draws each
// run takes, how a run stops and how a later call continues, and the failures
// of a draw with the report they write.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "engine/sampler_state.hpp"
#include "engine_fixtures.hpp"
#include "errors/panic.hpp"
#include "known_answers.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

using test::make_state;

std::uint64_t draws(const SamplerState& state) { return state.rng().values_taken(); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Runs of the known-answer table, each from a fresh sampler: its points and
// draws, how many points lie past the far edges (a square's dart may land
// anywhere in it, and squares reach past them), and the running total it
// stopped at. A further call continues from there: it stops at once and draws
// nothing.
TEST(Generate, KnownRuns) {
    struct Case {
        double width, height, r;
        std::uint64_t seed;
        std::size_t count, beyond;
        std::uint64_t draws;
        double lowest_total, highest_total;  // where the run left the running total
    };
    const Case cases[] = {
        // One square of side 1.414213562373095: its dart is always accepted,
        // in three draws, and the total returns to exactly 0.
        {1, 1, 2, 0, 1, 1, 3, 0.0, 0.0},
        {1, 1, 2, 42, 1, 0, 3, 0.0, 0.0},
        // Stopped by the threshold, with the running total below zero by the
        // rounding of its additions and subtractions: fewer than 64 here, each
        // off by at most half an ulp of 7.5 (2^-51), so less than 2^-45.
        {3, 2, 1, 42, 7, 1, 61, -0x1p-45, -std::numeric_limits<double>::denorm_min()},
        // Fewer than 2048 operations, each within half an ulp of 100 (2^-47).
        {10, 10, 1, 7, 84, 9, 1742, -0x1p-36, kStopArea},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r = " << c.r << ", seed " << c.seed);
        const test::KnownRun& known = test::known_run(c.width, c.height, c.r, c.seed);
        ASSERT_EQ(known.points.size(), c.count);
        ASSERT_EQ(known.draws, c.draws);
        SamplerState state = make_state(c.width, c.height, c.r, c.seed);
        std::vector<Point> points = test::copy_points(state.generate());
        EXPECT_EQ(points, known.points);
        EXPECT_EQ(draws(state), known.draws);
        std::size_t beyond = 0;
        for (const Point& p : points) beyond += (p.x > c.width || p.y > c.height) ? 1 : 0;
        EXPECT_EQ(beyond, c.beyond);
        EXPECT_TRUE(test::keeps_distance(points, state.r_squared()));
        EXPECT_TRUE(test::grid_is_consistent(state.grid()));
        EXPECT_GE(state.total_area(), c.lowest_total);
        EXPECT_LE(state.total_area(), c.highest_total);

        EXPECT_EQ(test::copy_points(state.generate()), points);
        EXPECT_EQ(draws(state), known.draws);
    }
}

// Four level-0 squares summing to 2e-16, at most 2^-52: nothing is thrown.
TEST(Generate, TotalBelowThresholdDrawsNothing) {
    SamplerState state = make_state(1e-8, 1e-8, 1e-8, 3);
    EXPECT_EQ(state.pool().square_count(), 4u);
    EXPECT_GT(state.total_area(), 0.0);
    EXPECT_LE(state.total_area(), kStopArea);
    EXPECT_TRUE(state.generate().empty());
    EXPECT_EQ(draws(state), 0u);
    EXPECT_EQ(state.pool().square_count(), 4u);
}

// Every list empty, a residue above the threshold left in the total: each
// call draws u, finds no square and stops, one draw per call.
TEST(Generate, StoppedWithoutASquareDrawsOncePerCall) {
    SamplerState state = make_state(4, 1, 1.3, 9);
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(TestAccess::pick_square(state, 0.0).has_value());
    ASSERT_EQ(state.pool().square_count(), 0u);
    const double residue = state.total_area();
    ASSERT_GT(residue, kStopArea);
    for (std::uint64_t call = 1; call <= 4; ++call) {
        EXPECT_TRUE(state.generate().empty());
        EXPECT_EQ(draws(state), call);
        EXPECT_EQ(bits(state.total_area()), bits(residue));
    }
}

// The three calls of uniform in the loop, found in its source: the draw of u
// (from 0.0), then the dart's x, then its y.
struct DrawSites {
    test::SourcePosition u, x, y;
};

DrawSites draw_sites() {
    DrawSites sites;
    int found = 0;
    for (test::SourcePosition& call : test::find_in_source("src/engine/generate.cpp", std::regex(R"(\buniform\()"))) {
        const std::string& call_text = call.rest_of_line;
        if (std::regex_search(call_text, std::regex(R"(^uniform\([^,]+,\s*0\.0\s*,)"))) {
            sites.u = call;
            ++found;
        } else if (std::regex_search(call_text, std::regex(R"(^uniform\([^,]+,[^,]*\.x\b)"))) {
            sites.x = call;
            ++found;
        } else if (std::regex_search(call_text, std::regex(R"(^uniform\([^,]+,[^,]*\.y\b)"))) {
            sites.y = call;
            ++found;
        }
    }
    if (found != 3) throw std::runtime_error("expected three draws in src/engine/generate.cpp");
    return sites;
}

// A failed draw names the loop's own call of uniform: its line, and the
// column of the call (compilers differ on whether that is the callee's name or
// the opening parenthesis after it).
void expect_draw_failure(const Panic& failure, test::SourcePosition site, const std::string& message,
                         const std::string& report) {
    EXPECT_EQ(failure.message(), message);
    std::string_view file = project_relative(failure.location().file_name());
    EXPECT_EQ(file, "src/engine/generate.cpp");
    EXPECT_EQ(failure.location().line(), site.line);
    std::uint_least32_t column = failure.location().column();
    EXPECT_TRUE(column == site.column || column == site.column + 7)
        << "column " << column << ", the call starts at column " << site.column;
    EXPECT_EQ(test::without_first_note(report),
              test::report_text("src/engine/generate.cpp", site.line, column, message));
}

// r = width = height = 1e200: four squares whose areas overflow, so the total
// is +inf and the first draw, over [0, inf), fails. Nothing has changed.
TEST(Generate, InfiniteTotalFailsAtTheFirstDraw) {
    const DrawSites sites = draw_sites();
    SamplerState state = make_state(1e200, 1e200, 1e200, 1);
    ASSERT_EQ(state.pool().square_count(), 4u);
    ASSERT_EQ(state.total_area(), std::numeric_limits<double>::infinity());
    for (int call = 0; call < 2; ++call) {
        test::StderrCapture capture;
        try {
            state.generate();
            ADD_FAILURE() << "generate returned";
        } catch (const Panic& failure) {
            expect_draw_failure(failure, sites.u, "uniform draw failed: NonFinite", capture.finish());
        }
        EXPECT_EQ(draws(state), 0u);
        EXPECT_EQ(state.pool().square_count(), 4u);
        EXPECT_TRUE(state.points().empty());
    }
}

// A square so deep and so far out that its side vanishes against its corner:
// the dart's draw fails, after the square was taken out of the pool and u (and
// for y also x) was drawn. A later call goes on from that state.
TEST(Generate, DartDrawFailureKeepsWhatWasDone) {
    const DrawSites sites = draw_sites();
    struct Case {
        const char* axis;
        double x, y;
        test::SourcePosition DrawSites::*site;
        std::uint64_t draws_taken;
    };
    // base_size 707106781.1865475: a lattice of 2 x 2 squares.
    const double base = 707106781.1865475;
    const Case cases[] = {{"x", base, 0.0, &DrawSites::x, 1}, {"y", 0.0, base, &DrawSites::y, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        SamplerState state = make_state(1e9, 1e9, 1e9, 5);
        SquarePool& pool = TestAccess::pool(state);
        ASSERT_EQ(state.base_size(), base);
        // All but the square at (x, y) taken out: the total is exactly its area.
        test::keep_only(pool, 0, Corner{c.x, c.y});
        // Down to level 53 by the lower-left child, one level at a time, each
        // square picked out again: with the total 0, it stays 0.
        const Square parent = test::descend(pool, 0, std::vector<unsigned>(53, 0));
        ASSERT_EQ(test::placed(parent), (test::Placed{53, c.x, c.y}));
        ASSERT_EQ(state.total_area(), 0.0);
        // At level 54 the side is 3.9e-8, under half an ulp of base_size,
        // while the area, 1.5e-15, is above the threshold.
        test::split_last_pick(pool, 54, 0b0001);
        ASSERT_EQ(state.pool().square_count(), 1u);
        ASSERT_GT(state.total_area(), kStopArea);

        test::StderrCapture capture;
        try {
            state.generate();
            ADD_FAILURE() << "generate returned";
        } catch (const Panic& failure) {
            expect_draw_failure(failure, sites.*(c.site), "cannot sample empty range", capture.finish());
        }
        EXPECT_EQ(draws(state), c.draws_taken);
        EXPECT_EQ(state.pool().square_count(), 0u);
        EXPECT_EQ(bits(state.total_area()), bits(0.0));
        // The square is gone and the total is 0: the next call stops at once.
        EXPECT_TRUE(state.generate().empty());
        EXPECT_EQ(draws(state), c.draws_taken);
    }
}

// Two panics in a fresh process: the report is a line break, the thread line
// with the location, the message; the note follows the first report only.
// Each child runs in a process of its own, so no earlier panic has been seen.
class PanicReport : public testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs two failing generate calls with standard error captured and exits 0
// when `check` accepts what was written; otherwise shows it and exits 1.
template <class Check>
[[noreturn]] void two_panics_in_child(Check check) {
    const DrawSites sites = draw_sites();
    SamplerState state = make_state(1e200, 1e200, 1e200, 1);
    std::string written;
    {
        test::StderrCapture capture;
        for (int call = 0; call < 2; ++call) {
            try {
                state.generate();
            } catch (const Panic&) {
            }
        }
        written = capture.finish();
    }
    bool accepted = check(written, sites);
    if (!accepted) std::fprintf(stderr, "standard error was:\n%s<end>\n", written.c_str());
    std::fflush(stderr);
    std::_Exit(accepted ? 0 : 1);
}

// The column is the compiler's; it is the same in both reports.
std::string report_for(const DrawSites& sites, const std::string& written) {
    std::smatch match;
    std::regex first_line("^\nthread '<unnamed>' panicked at src/engine/generate\\.cpp:" +
                          std::to_string(sites.u.line) + ":([0-9]+):\n");
    if (!std::regex_search(written, match, first_line)) return "<no report line for the draw of u>";
    return test::report_text("src/engine/generate.cpp", sites.u.line,
                             static_cast<std::uint_least32_t>(std::stoul(match[1])), "uniform draw failed: NonFinite");
}

TEST_F(PanicReport, NoteFollowsTheFirstReportOnly) {
    EXPECT_EXIT(
        {
            ::unsetenv("QUORVEL_BACKTRACE");
            two_panics_in_child([](const std::string& written, const DrawSites& sites) {
                std::string report = report_for(sites, written);
                return written == report + std::string(test::kBacktraceNote) + report;
            });
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PanicReport, BacktraceReplacesTheNote) {
    EXPECT_EXIT(
        {
            ::setenv("QUORVEL_BACKTRACE", "1", 1);
            two_panics_in_child([](const std::string& written, const DrawSites& sites) {
                std::string report = report_for(sites, written);
                std::size_t second = written.find(report, report.size());
                return written.starts_with(report) && second != std::string::npos &&
                       written.find("note: ") == std::string::npos;
            });
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel
