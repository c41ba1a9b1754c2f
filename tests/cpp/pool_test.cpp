// The pool of active squares: choosing a square by area, swap-removal, the
// running total, and SamplerState::push_children admitting a split's children
// into the lists by level.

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

// Adds a square as the loop adds a split's children: room first, then the
// append that cannot fail; `level` at most one beyond the deepest list.
void add(SquarePool& pool, std::uint64_t level, Point p) {
    pool.make_room(level, 1);
    pool.append_prepared(level, Corner{p.x, p.y});
}

SquarePool example_pool() {
    SquarePool pool(1.0);
    for (const Point& p : kLevel0) pool.append(0, Corner{p.x, p.y});
    for (const Point& p : kLevel1) add(pool, 1, p);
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

// Empty lists, level 0 among them and level 2 emptied by a pick, add nothing
// to the walk; u at the end of the last non-empty level finds nothing.
TEST(SquarePool, EmptyLevelsAreSkipped) {
    SquarePool pool(1.0);
    add(pool, 1, {0.1, 0.1});
    add(pool, 2, {9.0, 9.0});
    add(pool, 3, {0.2, 0.2});
    add(pool, 3, {0.3, 0.3});
    ASSERT_EQ(pool.pick_square(0.25), (Square{2, 9.0, 9.0}));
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
    add(pool, 1, {1.0, 1.0});
    add(pool, 1, {2.0, 2.0});
    ASSERT_EQ(pool.total_area(), 1.5);

    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 5.0, 5.0}));
    EXPECT_EQ(pool.pick_square(0.3), (Square{1, 2.0, 2.0}));  // level 0 is empty: u falls in level 1
    pool.restore_last_pick();
    EXPECT_EQ(pool.pick_square(0.3), (Square{1, 2.0, 2.0}));

    add(pool, 1, {2.0, 2.0});
    pool.append(0, Corner{7.0, 7.0});
    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 7.0, 7.0}));
    pool.restore_last_pick();
    EXPECT_EQ(corners_of(pool.list(0)), (std::vector<Point>{{7.0, 7.0}}));
    EXPECT_EQ(pool.pick_square(0.5), (Square{0, 7.0, 7.0}));
    EXPECT_EQ(pool.pick_square(0.6), std::nullopt);
}

// The corners of the children of a split at (x, y), `offset` apart, that the
// bits of `which` name (bit k for child k), in the order k = 0 to 3.
std::vector<Point> children_of(double x, double y, double offset, unsigned which) {
    std::vector<Point> children;
    for (unsigned k = 0; k < 4; ++k) {
        if (which >> k & 1u) children.push_back({k & 1 ? x + offset : x, k >> 1 ? y + offset : y});
    }
    return children;
}

// A split's children are admitted when their corner lies in [0, width) x
// [0, height), compared in order so that NaN passes both tests, and in the
// order (x, y), (x + offset, y), (x, y + offset), (x + offset, y + offset).
TEST(PushChildren, DomainIsHalfOpen) {
    const double s = test::make_state(3, 2, 1, 0).pool().square_side(1);
    ASSERT_EQ(3.0 - s + s, 3.0);
    ASSERT_EQ(2.0 - s + s, 2.0);
    struct Case {
        double x, y;
        unsigned added;  // bit k for child k
    };
    const Case cases[] = {
        {0.0, 0.0, 0b1111},       {2.5, 1.5, 0b1111},   {-1.0, 0.5, 0b1111},
        {kNaN, 0.5, 0b1111},      {0.5, kNaN, 0b1111},
        {3.0 - s, 0.5, 0b0101},   // the right-hand children start at the width itself
        {0.5, 2.0 - s, 0b0011},   // the upper ones at the height
        {below(3.0), below(2.0), 0b0001},
        {3.0, 0.5, 0},            {0.5, 2.0, 0},        {3.5, 0.5, 0},
        {kInf, 0.0, 0},           {0.0, kInf, 0},       {3.0, 2.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "corner (" << c.x << ", " << c.y << ")");
        SamplerState state = test::make_state(3, 2, 1, 0);
        const double total = state.total_area();
        TestAccess::push_children(state, 1, c.x, c.y, s);
        const std::vector<Point> expected = children_of(c.x, c.y, s, c.added);
        if (expected.empty()) {
            EXPECT_EQ(state.pool().level_count(), 1u) << "a level opened without a child";
            EXPECT_EQ(bits(state.total_area()), bits(total));
        } else {
            ASSERT_EQ(state.pool().level_count(), 2u);
            const std::vector<Point> added = corners_of(state.pool().list(1));
            ASSERT_EQ(added.size(), expected.size());
            double expected_total = total;
            for (std::size_t n = 0; n < added.size(); ++n) {
                EXPECT_EQ(bits(added[n].x), bits(expected[n].x)) << n;
                EXPECT_EQ(bits(added[n].y), bits(expected[n].y)) << n;
                expected_total = s * s + expected_total;  // one child at a time, in order
            }
            EXPECT_EQ(bits(state.total_area()), bits(expected_total));
        }
        EXPECT_EQ(state.pool().list(0).size(), 15u);
    }
}

// Children that an accepted point covers whole are left out; the others of
// the same split are added. The children's centres fall in different cells
// in the second case, so each is decided on its own cell's block.
TEST(PushChildren, CoveredChildrenAreLeftOut) {
    struct Case {
        double x, y;
        unsigned added;
    };
    const Case cases[] = {
        // Farthest corners 0.354 to 0.646 from the point: all four covered.
        {0.25, 0.25, 0},
        // Child 0's farthest corner is 0.833 away, the others' beyond r.
        {0.9, 0.5, 0b1110},
        {2.0, 1.0, 0b1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "corner (" << c.x << ", " << c.y << ")");
        SamplerState state = test::make_state(3, 2, 1, 0);
        TestAccess::insert_point(state, 0.5, 0.5);
        const double s = state.pool().square_side(1);
        TestAccess::push_children(state, 1, c.x, c.y, s);
        if (c.added == 0) {
            EXPECT_EQ(state.pool().level_count(), 1u);
        } else {
            ASSERT_EQ(state.pool().level_count(), 2u);
            EXPECT_EQ(corners_of(state.pool().list(1)), children_of(c.x, c.y, s, c.added));
        }
    }
}

// A level's list is opened by its first children, one level beyond the
// deepest; later splits to that level add to it and open nothing.
TEST(PushChildren, FirstChildrenOpenTheirLevel) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    const double s1 = state.pool().square_side(1);
    const double s2 = state.pool().square_side(2);
    TestAccess::push_children(state, 1, 0.0, 0.0, s1);
    ASSERT_EQ(state.pool().level_count(), 2u);
    TestAccess::push_children(state, 2, 0.0, 0.0, s2);
    TestAccess::push_children(state, 1, 1.0, 1.0, s1);
    EXPECT_EQ(state.pool().level_count(), 3u);
    std::vector<Point> level1 = children_of(0.0, 0.0, s1, 0b1111);
    for (const Point& p : children_of(1.0, 1.0, s1, 0b1111)) level1.push_back(p);
    EXPECT_EQ(corners_of(state.pool().list(1)), level1);
    EXPECT_EQ(corners_of(state.pool().list(2)), children_of(0.0, 0.0, s2, 0b1111));
}

// One child of `level`, its corner (below(3), below(2)) so that its siblings
// fall outside the rectangle of 3 x 2, after one such child on every level
// above: the lists down to `level` as splits open them, one at a time.
void push_single_children(SamplerState& state, std::uint64_t level) {
    for (std::uint64_t l = 1; l <= level; ++l) {
        TestAccess::push_children(state, l, below(3.0), below(2.0), state.pool().square_side(l));
    }
}

// Pushing a child and picking it again gives the total exactly the rounding
// of adding the child's area and subtracting it again, in that order.
TEST(PushChildren, PushThenPickRestoresTheTotal) {
    // Deeper, the area vanishes against the total and the walk cannot reach it.
    for (std::uint64_t level = 1; level <= 20; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        SamplerState state = test::make_state(3, 2, 1, 0);
        push_single_children(state, level - 1);
        const double total = state.total_area();
        const double side = state.pool().square_side(level);
        const double area = side * side;
        TestAccess::push_children(state, level, below(3.0), below(2.0), side);
        ASSERT_EQ(state.pool().list(level).size(), 1u);
        // The deepest square comes last in the walk: half its area before the
        // end finds it, as the walk's sums and the running total differ by a
        // few rounding steps of 7.5 (2^-50 each), far below half the deepest
        // area (2^-42 at level 20).
        std::optional<Square> picked = TestAccess::pick_square(state, state.total_area() - area / 2);
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(*picked, (Square{level, below(3.0), below(2.0)}));
        EXPECT_EQ(bits(state.total_area()), bits((area + total) - area));
    }
}

// Every area is the square of base_size / pow(2, level), whichever list exists;
// pow overflows from level 1024 on and the side is then 0.
TEST(SquarePool, SideOfALevel) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    push_single_children(state, 45);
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
