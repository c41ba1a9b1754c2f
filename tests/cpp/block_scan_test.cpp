// The grid's block scan comes in several forms chosen from the processor's
// features. Each must give the engine's documented results, and all must agree
// on every test: blocks with empty slots, spilled cells, points at the edges
// of the grid and points at distance exactly r.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_scan.hpp"
#include "engine/block_tests.hpp"
#include "engine_fixtures.hpp"
#include "form_fixture.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

// Runs the engine with one form; the chosen one is back afterwards.
class BlockScanForm : public test::EveryFormTest<block_scan::Form, block_scan::forms> {};

using ScopedScan = TestAccess::ScopedForm<block_scan::Form>;

const block_scan::Form& portable_form() {
    const block_scan::Form* portable = test::find_form(block_scan::forms, "portable");
    if (portable == nullptr) ADD_FAILURE() << "the build lacks the portable block scan";
    return portable != nullptr ? *portable : block_scan::forms.all().back();
}

TEST(BlockScanForms, ListedInOrderOfPreference) {
    EXPECT_EQ(test::form_names(block_scan::forms), test::kExpectedForms);
    EXPECT_TRUE(block_scan::forms.all().back().supported);
}

// The known answers, with each form forced in turn: check_known_answers
// --each-form (the test KnownAnswers.EveryFormReproducesTheTable).

// Larger runs, where the scan decides tens of thousands of tests: the same
// points, bit for bit, as with the portable form.
TEST_P(BlockScanForm, SameRunsAsThePortableForm) {
    struct Case {
        double width, height, r;
        std::uint64_t seed;
    };
    for (Case c : {Case{60, 40, 1, 5}, Case{7.5, 31, 0.37, 11}, Case{16.263455967290593, 3, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r " << c.r << ", seed " << c.seed);
        SamplerState state = test::make_state(c.width, c.height, c.r, c.seed);
        std::vector<Point> points = test::copy_points(state.generate());
        std::vector<Point> expected;
        {
            ScopedScan portable(block_scan::forms, portable_form());
            SamplerState reference = test::make_state(c.width, c.height, c.r, c.seed);
            expected = test::copy_points(reference.generate());
        }
        EXPECT_EQ(points, expected);
    }
}

// A crowded grid: random points with no spacing rule (cells with up to a
// dozen points, most of them spilled), plus points exactly r from probes.
TEST_P(BlockScanForm, AgreesWithThePortableFormOnEveryQuery) {
    AcceptanceGrid grid(1.0, 6, 5);
    test::CaseRandom random(99);
    for (int i = 0; i < 120; ++i) TestAccess::insert_point(grid, random.uniform(-0.5, 7.5), random.uniform(-0.5, 6.5));
    TestAccess::insert_point(grid, 3.0, 2.0);
    const block_scan::Form& portable = portable_form();
    auto answers = [&](const block_scan::Form& form, double x, double y, double half) {
        ScopedScan forced(block_scan::forms, form);
        return std::pair<bool, bool>{grid.has_conflict(x, y), grid.covers_square(x, y, half)};
    };
    std::vector<std::array<double, 3>> queries = {{4.0, 2.0, 0.0}, {3.0, 3.0, 1e-9}, {2.0, 2.0, 0.25}};
    for (int i = 0; i < 4000; ++i) {
        queries.push_back({random.uniform(-1, 8), random.uniform(-1, 7), random.uniform(0, 0.4)});
    }
    int conflicts = 0;
    int covers = 0;
    for (const auto& [x, y, half] : queries) {
        auto expected = answers(portable, x, y, half);
        auto got = answers(form(), x, y, half);
        EXPECT_EQ(got, expected) << "query (" << x << ", " << y << ") half " << half;
        conflicts += expected.first;
        covers += expected.second;
    }
    // The queries exercise both answers of both tests.
    EXPECT_GT(conflicts, 0);
    EXPECT_LT(conflicts, static_cast<int>(queries.size()));
    EXPECT_GT(covers, 0);
    EXPECT_LT(covers, static_cast<int>(queries.size()));
}

// Distance exactly r is no conflict, and a farthest corner exactly at r is no
// cover; a hair closer is. With r = 5: 3-4-5 triangles are exact.
TEST_P(BlockScanForm, ExactlyAtDistanceRIsOutside) {
    AcceptanceGrid grid(5.0, 4, 4);
    TestAccess::insert_point(grid, 7.5, 7.5);
    EXPECT_FALSE(grid.has_conflict(10.5, 11.5));
    EXPECT_TRUE(grid.has_conflict(std::nextafter(10.5, 0.0), 11.5));
    // Centre (9.5, 10.5), half 1: the farthest corner is (10.5, 11.5).
    EXPECT_FALSE(grid.covers_square(9.5, 10.5, 1.0));
    EXPECT_TRUE(grid.covers_square(std::nextafter(9.5, 0.0), 10.5, 1.0));
}

// The children of a split square are tested together, a block at a time;
// each answer must be the one covers_square gives on the child's own centre,
// for any subset of children asked about. Most squares here straddle a cell
// edge, and some children are covered only by a point two cells from the
// first child's cell, outside its block: deciding them on that block is the
// fault this catches.
TEST_P(BlockScanForm, ChildrenTestedTogetherAgreeWithSingleTests) {
    // Points spaced as the engine spaces them, so that a child is often
    // covered by one point alone.
    std::vector<Point> points = test::copy_points(test::make_state(6, 5, 1, 3).generate());
    AcceptanceGrid grid(1.0, 6, 5);
    for (const Point& p : points) TestAccess::insert_point(grid, p.x, p.y);
    test::CaseRandom random(7);
    block_tests::Cover cover{0, 0, 0, 1.0};
    int straddling = 0;
    int beyond_first_block = 0;
    int covered_not_all = 0;
    for (int i = 0; i < 40000; ++i) {
        bool small = i % 3 == 0;
        double side = small ? random.uniform(0, 0.71e-3) : random.uniform(0.2, 0.71);
        double offset = side * 0.5;
        double half = offset * 0.5;
        // A large square is placed across a column edge, a row edge or both.
        double x = random.uniform(-0.5, 6.5);
        double y = random.uniform(-0.5, 5.5);
        if (!small && i % 3 != 1) x = static_cast<double>(random.next() % 6) - half - offset * random.uniform(0, 1);
        if (!small && i % 3 != 2) y = static_cast<double>(random.next() % 5) - half - offset * random.uniform(0, 1);
        std::array<double, 2> cx{x + half, (x + offset) + half};
        std::array<double, 2> cy{y + half, (y + offset) + half};
        auto candidates = static_cast<unsigned>(random.next() % 16);
        unsigned expected = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if ((candidates >> k & 1u) == 0 || !grid.covers_square(cx[k & 1], cy[k >> 1], half)) continue;
            expected |= 1u << k;
            cover = block_tests::Cover{cx[k & 1], cy[k >> 1], half, 1.0};
            bool inside_first_block = false;
            for (const Point& p : points) {
                if (!cover.one(p.x, p.y)) continue;
                auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
                inside_first_block |= distance(grid.column_of(p.x), grid.column_of(cx[0])) < 2 &&
                                      distance(grid.row_of(p.y), grid.row_of(cy[0])) < 2;
            }
            beyond_first_block += !inside_first_block;
        }
        unsigned got = grid.covered_children(cx, cy, half, candidates);
        ASSERT_EQ(got, expected) << "square (" << x << ", " << y << ") side " << side << " candidates " << candidates;
        straddling += grid.column_of(cx[0]) != grid.column_of(cx[1]) || grid.row_of(cy[0]) != grid.row_of(cy[1]);
        covered_not_all += expected != 0 && expected != candidates;
    }
    EXPECT_GT(straddling, 10000);
    EXPECT_GT(beyond_first_block, 10);
    EXPECT_GT(covered_not_all, 1000);
}

INSTANTIATE_TEST_SUITE_P(Forms, BlockScanForm, testing::ValuesIn(test::kExpectedForms), test::form_test_name);

}  // namespace
}  // namespace quorvel
