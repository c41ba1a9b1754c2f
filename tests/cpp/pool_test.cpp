// The pool of active squares: choosing a square by area, swap-removal, the
// running total, and admitting children into the lists by level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "engine/sampler_state.hpp"
#include "engine/square_pool.hpp"
#include "engine_fixtures.hpp"
#include "errors/panic.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double below(double v) { return std::nextafter(v, -kInf); }

std::vector<Point> corners_of(const std::vector<Corner>& list) {
    std::vector<Point> corners;
    for (const Corner& c : list) corners.push_back({c.x, c.y});
    return corners;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// base_size 1: two squares of level 0 (area 1) and four of level 1 (area 0.25).
constexpr Point kLevel0[] = {{0.0, 0.0}, {1.0, 0.0}};
constexpr Point kLevel1[] = {{0.0, 1.0}, {0.5, 1.0}, {0.0, 1.5}, {0.5, 1.5}};

SquarePool example_pool() {
    SquarePool pool(1.0);
    for (const Point& p : kLevel0) pool.append(0, Corner{p.x, p.y});
    for (const Point& p : kLevel1) pool.append(1, Corner{p.x, p.y});
    return pool;
}

TEST(SquarePool, PickByArea) {
    struct Case {
        double u;
        std::optional<Square> picked;
        std::vector<Point> level0_after;
        std::vector<Point> level1_after;
        double total_after;
    };
    const Point a = kLevel0[0], b = kLevel0[1];
    const Point q0 = kLevel1[0], q1 = kLevel1[1], q2 = kLevel1[2], q3 = kLevel1[3];
    const std::vector<Point> all0 = {a, b};
    const std::vector<Point> all1 = {q0, q1, q2, q3};
    const Case cases[] = {
        // level 0 ends at 2 > 1.5: index 1, its last square
        {1.5, Square{0, b.x, b.y}, {a}, all1, 2.0},
        // 2 is the end of level 0, not inside it: level 1, index 0; the last square moves in
        {2.0, Square{1, q0.x, q0.y}, all0, {q3, q1, q2}, 2.75},
        // floor(0.6 / 0.25) = 2: the third square
        {2.6, Square{1, q2.x, q2.y}, all0, {q0, q1, q3}, 2.75},
        {0.0, Square{0, a.x, a.y}, {b}, all1, 2.0},
        {below(1.0), Square{0, a.x, a.y}, {b}, all1, 2.0},
        {1.0, Square{0, b.x, b.y}, {a}, all1, 2.0},
        {below(2.0), Square{0, b.x, b.y}, {a}, all1, 2.0},
        {2.25, Square{1, q1.x, q1.y}, all0, {q0, q3, q2}, 2.75},
        {below(3.0), Square{1, q3.x, q3.y}, all0, {q0, q1, q2}, 2.75},
        // A negative quotient saturates to index 0.
        {-0.5, Square{0, a.x, a.y}, {b}, all1, 2.0},
        {-kInf, Square{0, a.x, a.y}, {b}, all1, 2.0},
        // At or beyond the summed area, or NaN: nothing, and nothing changes.
        {3.0, std::nullopt, all0, all1, 3.0},
        {3.5, std::nullopt, all0, all1, 3.0},
        {kInf, std::nullopt, all0, all1, 3.0},
        {kNaN, std::nullopt, all0, all1, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u = " << c.u);
        SquarePool pool = example_pool();
        ASSERT_EQ(pool.total_area(), 3.0);
        std::optional<Square> picked = pool.pick_square(c.u);
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(corners_of(pool.list(0)), c.level0_after);
        EXPECT_EQ(corners_of(pool.list(1)), c.level1_after);
        EXPECT_EQ(pool.total_area(), c.total_after);
        EXPECT_EQ(pool.level_count(), 2u);
    }
}

TEST(SquarePool, SwapRemovalOrder) {
    const Point a{0, 0}, b{1, 0}, c{2, 0}, d{3, 0};
    struct Case {
        double u;
        Point removed;
        std::vector<Point> left;
    };
    const Case cases[] = {
        {1.5, b, {a, d, c}},
        {3.5, d, {a, b, c}},
        {0.5, a, {d, b, c}},
        {2.0, c, {a, b, d}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "u = " << k.u);
        SquarePool pool(1.0);
        for (const Point& p : {a, b, c, d}) pool.append(0, Corner{p.x, p.y});
        std::optional<Square> picked = pool.pick_square(k.u);
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ((Point{picked->x, picked->y}), k.removed);
        EXPECT_EQ(corners_of(pool.list(0)), k.left);
    }
}

// Empty lists, level 0 among them, add nothing to the walk; u at the end of the
// last non-empty level finds nothing.
TEST(SquarePool, EmptyLevelsAreSkipped) {
    SquarePool pool(1.0);
    pool.append(1, Corner{0.1, 0.1});
    pool.append(3, Corner{0.2, 0.2});
    pool.append(3, Corner{0.3, 0.3});
    ASSERT_EQ(pool.level_count(), 4u);
    EXPECT_TRUE(pool.list(0).empty());
    EXPECT_TRUE(pool.list(2).empty());
    ASSERT_EQ(pool.total_area(), 0.28125);

    struct Case {
        double u;
        std::optional<Square> picked;
    };
    const Case cases[] = {
        {0.0, Square{1, 0.1, 0.1}},
        {0.24, Square{1, 0.1, 0.1}},
        {0.25, Square{3, 0.2, 0.2}},
        {0.265625, Square{3, 0.3, 0.3}},
        {0.28125, std::nullopt},
    };
    for (const Case& c : cases) {
        SquarePool copy = pool;
        EXPECT_EQ(copy.pick_square(c.u), c.picked) << "u = " << c.u;
    }
    // With level 1 used up too, the walk starts at level 3.
    ASSERT_EQ(pool.pick_square(0.0), (Square{1, 0.1, 0.1}));
    EXPECT_EQ(pool.pick_square(0.0), (Square{3, 0.2, 0.2}));
    EXPECT_EQ(pool.pick_square(0.015625), std::nullopt);
    EXPECT_EQ(pool.pick_square(0.0), (Square{3, 0.3, 0.3}));
    EXPECT_EQ(pool.level_count(), 4u);
}

// Emptying the pool square by square can leave a residue in the running total;
// with every list empty, nothing is found for any u and nothing changes.
TEST(SquarePool, EmptyPoolFindsNothingDespiteResidue) {
    SamplerState state = test::make_state(4, 1, 1.3, 0);
    ASSERT_EQ(state.pool().square_count(), 10u);
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(TestAccess::pick_square(state, 0.0).has_value());
    const double residue = state.total_area();
    EXPECT_EQ(residue, 1.1102230246251565e-15);
    for (double u : {0.0, residue / 2, -1.0, residue, 1.0}) {
        EXPECT_EQ(TestAccess::pick_square(state, u), std::nullopt) << "u = " << u;
        EXPECT_EQ(bits(state.total_area()), bits(residue));
    }
    EXPECT_EQ(state.pool().level_count(), 1u);
}

// The walk multiplies a list's count by the area, while the total was summed
// one square at a time: for 3 x 2 with r = 1 the walk ends at
// 7.499999999999998, below the total 7.499999999999999.
TEST(SquarePool, WalkCanEndBelowTheRunningTotal) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    ASSERT_EQ(state.total_area(), 7.499999999999999);
    EXPECT_EQ(TestAccess::pick_square(state, 7.499999999999998), std::nullopt);
    EXPECT_EQ(state.pool().square_count(), 15u);
    EXPECT_EQ(state.total_area(), 7.499999999999999);
    std::optional<Square> last = TestAccess::pick_square(state, below(7.499999999999998));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, (Square{0, 2.82842712474619, 1.414213562373095}));
    EXPECT_EQ(state.total_area(), 7.499999999999999 - 0.4999999999999999);
}

// u a rounding step below the end of a level whose count times area rounds
// up: the index comes out equal to the count. Nothing is removed.
TEST(SquarePool, IndexRoundedToTheCountIsAPanic) {
    SquarePool pool(1.1161659479787571);
    for (int n = 0; n < 3; ++n) pool.append(0, Corner{static_cast<double>(n), 0.0});
    const double total = pool.total_area();
    const std::vector<Point> before = corners_of(pool.list(0));
    test::StderrCapture capture;
    try {
        (void)pool.pick_square(3.7374792702819524);
        ADD_FAILURE() << "no panic";
    } catch (const Panic& failure) {
        std::string report = test::without_first_note(capture.finish());
        EXPECT_EQ(failure.message(), "removal index (is 3) should be < len (is 3)");
        std::string_view file = project_relative(failure.location().file_name());
        EXPECT_EQ(file, "src/engine/square_pool.cpp");
        EXPECT_EQ(report, test::report_text(file, failure.location().line(), failure.location().column(),
                                            "removal index (is 3) should be < len (is 3)"));
    }
    EXPECT_EQ(bits(pool.total_area()), bits(total));
    EXPECT_EQ(corners_of(pool.list(0)), before);
}

// Picking the last square of the lowest list leaves the walks to start one
// level up; a square put back there, or appended there, must still be found.
TEST(SquarePool, EmptiedLowestLevelIsFoundAgainWhenItRefills) {
    SquarePool pool(1.0);
    pool.append(0, Corner{5.0, 5.0});
    pool.append(1, Corner{1.0, 1.0});
    pool.append(1, Corner{2.0, 2.0});
    ASSERT_EQ(pool.total_area(), 1.5);

    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 5.0, 5.0}));
    EXPECT_EQ(pool.pick_square(0.3), (Square{1, 2.0, 2.0}));  // level 0 is empty: u falls in level 1
    pool.restore_last_pick();
    EXPECT_EQ(pool.pick_square(0.3), (Square{1, 2.0, 2.0}));

    pool.append(1, Corner{2.0, 2.0});
    pool.append(0, Corner{7.0, 7.0});
    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 7.0, 7.0}));
    pool.restore_last_pick();
    EXPECT_EQ(corners_of(pool.list(0)), (std::vector<Point>{{7.0, 7.0}}));
    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 7.0, 7.0}));
    EXPECT_EQ(pool.pick_square(0.6), std::nullopt);
}

// Children are admitted when their corner lies in [0, width) x [0, height),
// compared in order so that NaN passes both tests.
TEST(PushChild, DomainIsHalfOpen) {
    struct Case {
        double x, y;
        bool added;
    };
    const Case cases[] = {
        {3.0, 0.5, false},  {0.5, 2.0, false},         {3.5, 0.5, false},  {0.5, 2.5, false},
        {kInf, 0.0, false}, {0.0, kInf, false},        {3.0, 2.0, false},
        {below(3.0), below(2.0), true},                {0.0, 0.0, true},   {-1.0, 0.5, true},
        {kNaN, 0.5, true},  {0.5, kNaN, true},         {2.9, 1.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "corner (" << c.x << ", " << c.y << ")");
        SamplerState state = test::make_state(3, 2, 1, 0);
        const double total = state.total_area();
        TestAccess::push_child(state, 1, c.x, c.y);
        if (c.added) {
            ASSERT_EQ(state.pool().level_count(), 2u);
            ASSERT_EQ(state.pool().list(1).size(), 1u);
            const Corner& corner = state.pool().list(1)[0];
            EXPECT_EQ(bits(corner.x), bits(c.x));
            EXPECT_EQ(bits(corner.y), bits(c.y));
            double side = state.pool().square_side(1);
            EXPECT_EQ(bits(state.total_area()), bits(side * side + total));
        } else {
            EXPECT_EQ(state.pool().level_count(), 1u);
            EXPECT_EQ(bits(state.total_area()), bits(total));
        }
        EXPECT_EQ(state.pool().list(0).size(), 15u);
    }
}

// A child two or more levels beyond the deepest list creates every list in
// between, empty.
TEST(PushChild, DeepLevelCreatesTheMissingLists) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    TestAccess::push_child(state, 4, 0.1, 0.2);
    ASSERT_EQ(state.pool().level_count(), 5u);
    for (std::uint64_t level = 1; level < 4; ++level) EXPECT_TRUE(state.pool().list(level).empty()) << level;
    EXPECT_EQ(corners_of(state.pool().list(4)), (std::vector<Point>{{0.1, 0.2}}));
    double side4 = state.pool().square_side(4);
    EXPECT_EQ(state.total_area(), side4 * side4 + 7.499999999999999);

    // Filling a list in between creates nothing new.
    TestAccess::push_child(state, 2, 1.1, 1.2);
    EXPECT_EQ(state.pool().level_count(), 5u);
    EXPECT_EQ(corners_of(state.pool().list(2)), (std::vector<Point>{{1.1, 1.2}}));
    EXPECT_EQ(corners_of(state.pool().list(4)), (std::vector<Point>{{0.1, 0.2}}));
}

TEST(PushChild, CoveredChildAddsNothing) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    TestAccess::insert_point(state, 0.5, 0.5);
    const double total = state.total_area();
    TestAccess::push_child(state, 5, 0.5, 0.5);    // side 0.022, well inside the disk
    TestAccess::push_child(state, 1, 0.25, 0.25);  // side 0.354, farthest corner 0.354 from the point
    EXPECT_EQ(state.pool().level_count(), 1u);
    EXPECT_EQ(bits(state.total_area()), bits(total));
    // Outside the disk the same child is admitted.
    TestAccess::push_child(state, 5, 2.5, 1.5);
    EXPECT_EQ(state.pool().level_count(), 6u);
    EXPECT_EQ(state.pool().list(5).size(), 1u);
}

// Pushing a child and picking it again gives the total exactly the rounding
// of adding the child's area and subtracting it again, in that order.
TEST(PushChild, PushThenPickRestoresTheTotal) {
    // Deeper, the area vanishes against the total and the walk cannot reach it.
    for (std::uint64_t level = 1; level <= 20; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        SamplerState state = test::make_state(1, 1, 2, 0);
        const double total = state.total_area();
        const double x = 0.013 * static_cast<double>(level);
        TestAccess::push_child(state, level, x, 0.5);
        // u at the end of level 0 passes over it to the child.
        std::optional<Square> picked = TestAccess::pick_square(state, 1.9999999999999996);
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(*picked, (Square{level, x, 0.5}));
        const double side = state.pool().square_side(level);
        const double area = side * side;
        EXPECT_EQ(state.total_area(), (area + total) - area);
        EXPECT_EQ(state.pool().list(0).size(), 1u);
    }
}

// Every area is the square of base_size / pow(2, level), whichever list exists;
// pow overflows from level 1024 on and the side is then 0.
TEST(SquarePool, SideOfALevel) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    TestAccess::push_child(state, 45, 0.5, 0.5);
    ASSERT_EQ(state.pool().level_count(), 46u);
    const double base = 0.7071067811865475;
    for (std::uint64_t level = 0; level <= 60; ++level) {
        EXPECT_EQ(state.pool().square_side(level), std::ldexp(base, -static_cast<int>(level))) << level;
    }
    EXPECT_EQ(state.pool().square_side(1023), std::ldexp(base, -1023));
    EXPECT_EQ(state.pool().square_side(1024), 0.0);
    EXPECT_EQ(state.pool().square_side(1074), 0.0);
    EXPECT_EQ(state.pool().square_side(std::numeric_limits<std::uint64_t>::max()), 0.0);
}

}  // namespace
}  // namespace quorvel
