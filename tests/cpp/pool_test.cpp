// The pool of active squares: choosing a square by area, swap-removal, the
// running total, and SamplerState::push_children admitting a split's children
// into the lists by level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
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

using test::placed;
using test::Placed;

std::vector<Point> corners_of(const std::vector<Corner>& list) {
    std::vector<Point> corners;
    for (const Corner& c : list) corners.push_back({c.x, c.y});
    return corners;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// base_size 1 on a lattice of 2 x 2: two squares of level 0 (area 1), (0, 0)
// and (1, 0), and the four children of (0, 1) (area 0.25).
constexpr Point kLevel0[] = {{0.0, 0.0}, {1.0, 0.0}};
constexpr Point kLevel1[] = {{0.0, 1.0}, {0.5, 1.0}, {0.0, 1.5}, {0.5, 1.5}};

SquarePool example_pool() {
    SquarePool pool(1.0, LatticeWindow{.columns = 2, .rows = 2});
    pool.append_root(0, 0);
    pool.append_root(1, 0);
    pool.append_root(0, 1);
    if (placed(pool.pick_square(2.5)) != Placed{0, 0.0, 1.0}) throw std::logic_error("not the square (0, 1)");
    test::split_last_pick(pool, 1, 0b1111);
    return pool;
}

TEST(SquarePool, PickByArea) {
    struct Case {
        double u;
        std::optional<Placed> picked;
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
        {1.5, Placed{0, b.x, b.y}, {a}, all1, 2.0},
        // 2 is the end of level 0, not inside it: level 1, index 0; the last square moves in
        {2.0, Placed{1, q0.x, q0.y}, all0, {q3, q1, q2}, 2.75},
        // floor(0.6 / 0.25) = 2: the third square
        {2.6, Placed{1, q2.x, q2.y}, all0, {q0, q1, q3}, 2.75},
        {0.0, Placed{0, a.x, a.y}, {b}, all1, 2.0},
        {below(1.0), Placed{0, a.x, a.y}, {b}, all1, 2.0},
        {1.0, Placed{0, b.x, b.y}, {a}, all1, 2.0},
        {below(2.0), Placed{0, b.x, b.y}, {a}, all1, 2.0},
        {2.25, Placed{1, q1.x, q1.y}, all0, {q0, q3, q2}, 2.75},
        {below(3.0), Placed{1, q3.x, q3.y}, all0, {q0, q1, q2}, 2.75},
        // A negative quotient saturates to index 0.
        {-0.5, Placed{0, a.x, a.y}, {b}, all1, 2.0},
        {-kInf, Placed{0, a.x, a.y}, {b}, all1, 2.0},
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
        EXPECT_EQ(placed(pool.pick_square(c.u)), c.picked);
        EXPECT_EQ(corners_of(pool.corners(0)), c.level0_after);
        EXPECT_EQ(corners_of(pool.corners(1)), c.level1_after);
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
        SquarePool pool(1.0, LatticeWindow{.columns = 4, .rows = 1});
        for (std::uint64_t column = 0; column < 4; ++column) pool.append_root(column, 0);
        std::optional<Square> picked = pool.pick_square(k.u);
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ((Point{picked->x(), picked->y()}), k.removed);
        EXPECT_EQ(corners_of(pool.corners(0)), k.left);
    }
}

// Empty lists, level 0 among them and level 2 emptied by a pick, add nothing
// to the walk; u at the end of the last non-empty level finds nothing.
TEST(SquarePool, EmptyLevelsAreSkipped) {
    // One square of level 0 split into four; the last of them split into its
    // lower two, the second of those into its lower two; then two of level
    // 1 taken out: one square of level 1 left, one of level 2, two of level 3.
    SquarePool pool(1.0, LatticeWindow{});
    pool.append_root(0, 0);
    ASSERT_TRUE(pool.pick_square(0.0).has_value());
    test::split_last_pick(pool, 1, 0b1111);
    ASSERT_EQ(placed(pool.pick_square(0.8)), (Placed{1, 0.5, 0.5}));
    test::split_last_pick(pool, 2, 0b0011);
    ASSERT_EQ(placed(pool.pick_square(0.84375)), (Placed{2, 0.75, 0.5}));
    test::split_last_pick(pool, 3, 0b0011);
    ASSERT_EQ(placed(pool.pick_square(0.0)), (Placed{1, 0.0, 0.0}));
    ASSERT_EQ(placed(pool.pick_square(0.0)), (Placed{1, 0.0, 0.5}));
    ASSERT_EQ(pool.total_area(), 0.34375);

    ASSERT_EQ(placed(pool.pick_square(0.25)), (Placed{2, 0.5, 0.5}));
    ASSERT_EQ(pool.level_count(), 4u);
    EXPECT_EQ(pool.count(0), 0u);
    EXPECT_EQ(pool.count(2), 0u);
    ASSERT_EQ(pool.total_area(), 0.28125);

    struct Case {
        double u;
        std::optional<Placed> picked;
    };
    const Case cases[] = {
        {0.0, Placed{1, 0.5, 0.0}},
        {0.24, Placed{1, 0.5, 0.0}},
        {0.25, Placed{3, 0.75, 0.5}},
        {0.265625, Placed{3, 0.875, 0.5}},
        {0.28125, std::nullopt},
    };
    for (const Case& c : cases) {
        SquarePool copy = pool;
        EXPECT_EQ(placed(copy.pick_square(c.u)), c.picked) << "u = " << c.u;
    }
    // With level 1 used up too, the walk starts at level 3.
    ASSERT_EQ(placed(pool.pick_square(0.0)), (Placed{1, 0.5, 0.0}));
    EXPECT_EQ(placed(pool.pick_square(0.0)), (Placed{3, 0.75, 0.5}));
    EXPECT_EQ(pool.pick_square(0.015625), std::nullopt);
    EXPECT_EQ(placed(pool.pick_square(0.0)), (Placed{3, 0.875, 0.5}));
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
    EXPECT_EQ(placed(last), (Placed{0, 2.82842712474619, 1.414213562373095}));
    EXPECT_EQ(state.total_area(), 7.499999999999999 - 0.4999999999999999);
}

// u a rounding step below the end of a level whose count times area rounds
// up: the index comes out equal to the count. Nothing is removed.
TEST(SquarePool, IndexRoundedToTheCountIsAPanic) {
    SquarePool pool(1.1161659479787571, LatticeWindow{.columns = 3, .rows = 1});
    for (std::uint64_t column = 0; column < 3; ++column) pool.append_root(column, 0);
    const double total = pool.total_area();
    const std::vector<Point> before = corners_of(pool.corners(0));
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
    EXPECT_EQ(corners_of(pool.corners(0)), before);
}

// Picking the last square of the lowest list leaves the walks to start one
// level up; a square put back there, or appended there, must still be found.
TEST(SquarePool, EmptiedLowestLevelIsFoundAgainWhenItRefills) {
    // Level 0: (0, 0); level 1: the lower children of (1, 0).
    SquarePool pool(1.0, LatticeWindow{.columns = 2, .rows = 1});
    pool.append_root(0, 0);
    pool.append_root(1, 0);
    ASSERT_EQ(placed(pool.pick_square(1.5)), (Placed{0, 1.0, 0.0}));
    test::split_last_pick(pool, 1, 0b0011);
    ASSERT_EQ(pool.total_area(), 1.5);

    EXPECT_EQ(placed(pool.pick_square(0.5)), (Placed{0, 0.0, 0.0}));
    EXPECT_EQ(placed(pool.pick_square(0.3)), (Placed{1, 1.5, 0.0}));  // level 0 is empty: u falls in level 1
    pool.restore_last_pick();
    EXPECT_EQ(placed(pool.pick_square(0.3)), (Placed{1, 1.5, 0.0}));
    pool.restore_last_pick();

    pool.append_root(0, 0);
    EXPECT_EQ(placed(pool.pick_square(0.5)), (Placed{0, 0.0, 0.0}));
    pool.restore_last_pick();
    EXPECT_EQ(corners_of(pool.corners(0)), (std::vector<Point>{{0.0, 0.0}}));
    EXPECT_EQ(placed(pool.pick_square(0.5)), (Placed{0, 0.0, 0.0}));
    EXPECT_EQ(pool.pick_square(0.6), std::nullopt);
}

// The window's origin is added to a column and row before they are
// multiplied by base_size: the corners are the global lattice's.
TEST(SquarePool, WindowOriginIsAddedBeforeTheBase) {
    const double base = 0.7071067811865475;
    SquarePool pool(base, LatticeWindow{.first_column = 5, .first_row = 7, .columns = 3, .rows = 2});
    pool.append_root(2, 1);
    pool.append_root(0, 0);
    EXPECT_EQ(pool.column_x(2), 7 * base);
    EXPECT_EQ(pool.row_y(1), 8 * base);
    const std::vector<Corner> corners = pool.corners(0);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(bits(corners[0].x), bits(7 * base));
    EXPECT_EQ(bits(corners[0].y), bits(8 * base));
    EXPECT_EQ(bits(corners[1].x), bits(5 * base));
    EXPECT_EQ(bits(corners[1].y), bits(7 * base));
}

// A square enters the pool only as a square of the window's lattice or as a
// child of the square the last pick took; anything else is a panic, before
// the pool changes.
TEST(SquarePool, SquaresOutsideTheLatticeArePanics) {
    struct Case {
        const char* what;
        void (*misuse)(SquarePool&);
        std::string message;
    };
    const Case cases[] = {
        {"a column outside the window", [](SquarePool& pool) { pool.append_root(3, 0); },
         "index out of bounds: the len is 3 but the index is 3"},
        {"a row outside the window", [](SquarePool& pool) { pool.append_root(0, 2); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"children with nothing picked", [](SquarePool& pool) { pool.append_prepared(1, 0b0001); },
         "children of level 1 appended with no square picked to split"},
        {"children one level too deep",
         [](SquarePool& pool) {
             (void)pool.pick_square(0.0);
             pool.make_room(1, 4);
             pool.append_prepared(2, 0b0001);
         },
         "children of level 2 appended after a pick of level 0"},
        {"children of level 0",
         [](SquarePool& pool) {
             (void)pool.pick_square(0.0);
             pool.append_prepared(0, 0b0001);
         },
         "children of level 0 appended after a pick of level 0"},
        {"a split's children twice",
         [](SquarePool& pool) {
             (void)pool.pick_square(0.0);
             test::split_last_pick(pool, 1, 0b0001);
             pool.append_prepared(1, 0b0010);
         },
         "children of level 1 appended with no square picked to split"},
        {"children of a pick that was put back",
         [](SquarePool& pool) {
             (void)pool.pick_square(0.0);
             pool.restore_last_pick();
             test::split_last_pick(pool, 1, 0b0001);
         },
         "children of level 1 appended with no square picked to split"},
    };
    const bool reports = set_panic_reports(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquarePool pool(1.0, LatticeWindow{.columns = 3, .rows = 2});
        pool.append_root(0, 0);
        pool.append_root(2, 1);
        try {
            c.misuse(pool);
            ADD_FAILURE() << "no panic";
        } catch (const Panic& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
    set_panic_reports(reports);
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

// A square of the state's pool, named by its root's column and row and the
// child taken at each split below it, taken out as the last pick.
struct Parent {
    std::uint64_t column, row;
    std::vector<unsigned> path;
};
Square take_parent(SamplerState& state, const Parent& parent) {
    const std::vector<Corner> roots = state.pool().corners(0);
    const Corner wanted{state.pool().column_x(parent.column), state.pool().row_y(parent.row)};
    const auto found = std::find(roots.begin(), roots.end(), wanted);
    if (found == roots.end()) throw std::logic_error("no such root");
    return test::descend(TestAccess::pool(state), static_cast<std::uint64_t>(found - roots.begin()), parent.path);
}

// A split's children are admitted when their corner lies in [0, width) x
// [0, height), and in the order (x, y), (x + offset, y), (x, y + offset),
// (x + offset, y + offset). The rectangle is 2.5 x 1.5 squares of level 0,
// each extent the very sum that a child's corner is, so that the right-hand
// children of the last column and the upper ones of the last row start
// exactly on the far edges.
TEST(PushChildren, DomainIsHalfOpen) {
    const double b = 0.7071067811865475;
    const double width = 2 * b + b * 0.5;
    const double height = b + b * 0.5;
    struct Case {
        Parent parent;
        unsigned added;  // bit k for child k
    };
    const Case cases[] = {
        {{0, 0, {}}, 0b1111},
        {{2, 0, {}}, 0b0101},  // the right-hand children start at the width itself
        {{0, 1, {}}, 0b0011},  // the upper ones at the height
        {{2, 1, {}}, 0b0001},
        // Below the edges: the lower-left child of the last square splits
        // into four inside, as do its own children.
        {{2, 1, {0}}, 0b1111},
        {{2, 1, {0, 3}}, 0b1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "root (" << c.parent.column << ", " << c.parent.row << "), "
                                        << c.parent.path.size() << " splits");
        SamplerState state = test::make_state(width, height, 1, 0);
        ASSERT_EQ(state.pool().count(0), 6u);
        const Square parent = take_parent(state, c.parent);
        const std::uint64_t level = parent.level() + 1;
        const double total = state.total_area();
        const double s = state.pool().square_side(parent.level()) * 0.5;
        TestAccess::push_children(state, parent);
        const std::vector<Point> expected = children_of(parent.x(), parent.y(), s, c.added);
        if (expected.empty()) {
            EXPECT_TRUE(state.pool().level_count() <= level || state.pool().count(level) == 0);
            EXPECT_EQ(bits(state.total_area()), bits(total));
            continue;
        }
        ASSERT_GT(state.pool().level_count(), level);
        const std::vector<Point> added = corners_of(state.pool().corners(level));
        ASSERT_EQ(added.size(), expected.size());
        double expected_total = total;
        for (std::size_t n = 0; n < added.size(); ++n) {
            EXPECT_EQ(bits(added[n].x), bits(expected[n].x)) << n;
            EXPECT_EQ(bits(added[n].y), bits(expected[n].y)) << n;
            expected_total = s * s + expected_total;  // one child at a time, in order
        }
        EXPECT_EQ(bits(state.total_area()), bits(expected_total));
    }
}

// A split none of whose children start inside opens no level.
TEST(PushChildren, NoChildInsideOpensNoLevel) {
    const double b = 0.7071067811865475;
    SamplerState state = test::make_state(2 * b + b * 0.5, b + b * 0.5, 1, 0);
    const Square parent = take_parent(state, {2, 1, {3}});
    ASSERT_EQ(state.pool().level_count(), 2u);
    ASSERT_EQ(state.pool().count(1), 0u);
    // Its corner is (width, height): not one the loop makes, but the split
    // must still add nothing and open nothing.
    TestAccess::push_children(state, parent);
    EXPECT_EQ(state.pool().level_count(), 2u);
    EXPECT_EQ(state.pool().count(1), 0u);
}

// Children that an accepted point covers whole are left out; the others of
// the same split are added. The children's centres fall in different cells
// in the second case, so each is decided on its own cell's block.
TEST(PushChildren, CoveredChildrenAreLeftOut) {
    const double b = 0.7071067811865475;
    struct Case {
        Parent parent;
        unsigned added;
    };
    const Case cases[] = {
        // The point at the centre of (0, 0): its children's farthest corners
        // are 0.5 from it, all four covered.
        {{0, 0, {}}, 0},
        // (b, 0)'s left-hand children reach 0.79 from it, the right-hand
        // ones 1.118, beyond r.
        {{1, 0, {}}, 0b1010},
        {{3, 1, {}}, 0b1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "root (" << c.parent.column << ", " << c.parent.row << ")");
        SamplerState state = test::make_state(3, 2, 1, 0);
        TestAccess::insert_point(state, b * 0.5, b * 0.5);
        const Square parent = take_parent(state, c.parent);
        const double s = state.pool().square_side(1);
        TestAccess::push_children(state, parent);
        if (c.added == 0) {
            EXPECT_EQ(state.pool().level_count(), 1u);
        } else {
            ASSERT_EQ(state.pool().level_count(), 2u);
            EXPECT_EQ(corners_of(state.pool().corners(1)), children_of(parent.x(), parent.y(), s, c.added));
        }
    }
}

// A level's list is opened by its first children, one level beyond the
// deepest; later splits to that level add to it and open nothing.
TEST(PushChildren, FirstChildrenOpenTheirLevel) {
    SamplerState state = test::make_state(3, 2, 1, 0);
    SquarePool& pool = TestAccess::pool(state);
    const double s0 = state.pool().square_side(0) * 0.5;
    const double s1 = state.pool().square_side(1) * 0.5;
    const double b = state.base_size();
    TestAccess::push_children(state, take_parent(state, {0, 0, {}}));
    ASSERT_EQ(state.pool().level_count(), 2u);
    const std::optional<Square> first_child = test::pick_at(pool, 1, 0);
    ASSERT_EQ(placed(first_child), (Placed{1, 0.0, 0.0}));
    TestAccess::push_children(state, *first_child);
    TestAccess::push_children(state, take_parent(state, {1, 1, {}}));
    EXPECT_EQ(state.pool().level_count(), 3u);
    // The first child's place taken by the last, then (b, b)'s children.
    std::vector<Point> level1 = children_of(0.0, 0.0, s0, 0b1110);
    std::swap(level1[0], level1[2]);
    std::swap(level1[1], level1[2]);
    for (const Point& p : children_of(b, b, s0, 0b1111)) level1.push_back(p);
    EXPECT_EQ(corners_of(state.pool().corners(1)), level1);
    EXPECT_EQ(corners_of(state.pool().corners(2)), children_of(0.0, 0.0, s1, 0b1111));
}

// Pushing a child and picking it again gives the total exactly the rounding
// of adding the child's area and subtracting it again, in that order.
TEST(PushChildren, PushThenPickRestoresTheTotal) {
    // Deeper, the area vanishes against the total and the walk cannot reach it.
    for (std::uint64_t level = 1; level <= 20; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        SamplerState state = test::make_state(3, 2, 1, 0);
        SquarePool& pool = TestAccess::pool(state);
        // The last root, (4, 2), and the lower-left child of each split.
        const Square parent = take_parent(state, {4, 2, std::vector<unsigned>(level - 1, 0)});
        const double total = state.total_area();
        const double side = state.pool().square_side(level);
        const double area = side * side;
        test::split_last_pick(pool, level, 0b0001);
        ASSERT_EQ(state.pool().count(level), 1u);
        // The deepest square comes last in the walk: half its area before the
        // end finds it, as the walk's sums and the running total differ by a
        // few rounding steps of 7.5 (2^-50 each), far below half the deepest
        // area (2^-42 at level 20).
        std::optional<Square> picked = TestAccess::pick_square(state, state.total_area() - area / 2);
        EXPECT_EQ(placed(picked), (Placed{level, parent.x(), parent.y()}));
        EXPECT_EQ(bits(state.total_area()), bits((area + total) - area));
    }
}

// The lists keep codes: a child is its parent's code shifted by 2 with its
// index, and the form changes from 4-byte to 8-byte codes and to corners as
// the root's bits and 2 bits a level outgrow 32 and 64. For lattices whose
// roots take 1 to 11 bits, a square is split into all four children at every
// level down to 40, from the last root (every bit of its column and row set
// that the lattice uses), and one child, a different index from level to
// level, is split next: each child's corner must be bit for bit the parent's
// plus half the parent's side where its index says, as the loop's own split
// makes it, and each level's form the one its bits call for. A child index
// stored or read wrong moves a corner; a form switched a level late loses
// the root's top bit, one switched early shows in the form.
TEST(SquareCodes, ChildrenReplayTheSplitsAcrossTheForms) {
    struct Case {
        double width, height, r;
        std::uint64_t columns, rows;
        unsigned root_bits;
    };
    const Case cases[] = {
        {3, 2, 1, 5, 3, 5},           // 3 bits of column, 2 of row
        {1, 1, 2, 1, 1, 1},           // a single square still takes a bit
        {1000, 0.5, 1, 1415, 1, 11},  // all the bits the column's
        {0.5, 300, 1, 1, 425, 9},     // all the row's
        {7, 7, 1, 10, 10, 8},
    };
    constexpr std::uint64_t kDeepest = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r = " << c.r);
        SamplerState state = test::make_state(c.width, c.height, c.r, 0);
        SquarePool& pool = TestAccess::pool(state);
        ASSERT_EQ(pool.count(0), c.columns * c.rows);
        for (std::uint64_t level = 0; level <= kDeepest; ++level) {
            const unsigned code_bits = c.root_bits + 2 * static_cast<unsigned>(level);
            const SquarePool::Form expected = code_bits <= 32   ? SquarePool::Form::code32
                                              : code_bits <= 64 ? SquarePool::Form::code64
                                                                : SquarePool::Form::corner;
            EXPECT_EQ(pool.form(level), expected) << "level " << level;
        }
        // The last root alone left, so that the walk finds the deepest
        // squares exactly.
        test::keep_only(pool, 0, pool.corners(0).back());
        std::optional<Square> parent = test::pick_at(pool, 0, 0);
        const double last_column = static_cast<double>(c.columns - 1);
        const double last_row = static_cast<double>(c.rows - 1);
        ASSERT_EQ(placed(parent), (Placed{0, last_column * state.base_size(), last_row * state.base_size()}));
        for (std::uint64_t level = 1; level <= kDeepest; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            const double offset = pool.square_side(level - 1) * 0.5;
            test::split_last_pick(pool, level, 0b1111);
            const std::vector<Corner> corners = pool.corners(level);
            ASSERT_EQ(corners.size(), 4u);
            for (unsigned k = 0; k < 4; ++k) {
                const double x = k & 1 ? parent->x() + offset : parent->x();
                const double y = k & 2 ? parent->y() + offset : parent->y();
                EXPECT_EQ(bits(corners[k].x), bits(x)) << "child " << k;
                EXPECT_EQ(bits(corners[k].y), bits(y)) << "child " << k;
            }
            // The next parent, the others taken out so that each level holds
            // only the four just added.
            const unsigned next = static_cast<unsigned>(level * 3 + 1) % 4;
            test::keep_only(pool, level, corners[next]);
            parent = test::pick_at(pool, level, 0);
            ASSERT_EQ(placed(parent), (Placed{level, corners[next].x, corners[next].y}));
        }
    }
}

// The forms by the bits a window's roots take, for windows far larger than
// any test can fill: each level's form, and the corner of the window's last
// square, which sets every root bit, as the lattice gives it.
TEST(SquareCodes, FormsFollowTheRootsBits) {
    constexpr std::uint64_t k2to63 = std::uint64_t{1} << 63;
    struct Case {
        const char* what;
        LatticeWindow window;
        std::uint64_t first_code64, first_corner;  // levels
    };
    const Case cases[] = {
        {"one square, one bit", {0, 0, 1, 1}, 16, 32},
        {"2^31 columns", {0, 0, std::uint64_t{1} << 31, 1}, 1, 17},
        {"2^31 + 1 columns, 32 bits", {0, 0, (std::uint64_t{1} << 31) + 1, 1}, 1, 17},
        {"2^32 + 1 columns, 33 bits", {0, 0, (std::uint64_t{1} << 32) + 1, 1}, 0, 16},
        {"2^20 x 2^12, 32 bits", {0, 0, std::uint64_t{1} << 20, std::uint64_t{1} << 12}, 1, 17},
        {"2^40 x 2^23, 63 bits", {0, 0, std::uint64_t{1} << 40, std::uint64_t{1} << 23}, 0, 1},
        {"2^40 x 2^24, 64 bits: corners", {0, 0, std::uint64_t{1} << 40, std::uint64_t{1} << 24}, 0, 0},
        {"columns ending at 2^63", {k2to63 - 2, 0, 2, 3}, 15, 31},
        {"columns past 2^63: corners", {k2to63 - 1, 0, 2, 3}, 0, 0},
        {"rows past 2^63: corners", {0, k2to63 - 2, 3, 3}, 0, 0},
    };
    const double base = 0.7071067811865475;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquarePool pool(base, c.window);
        for (std::uint64_t level = 0; level < 40; ++level) {
            const SquarePool::Form expected = level < c.first_code64   ? SquarePool::Form::code32
                                              : level < c.first_corner ? SquarePool::Form::code64
                                                                       : SquarePool::Form::corner;
            EXPECT_EQ(pool.form(level), expected) << "level " << level;
        }
        pool.append_root(c.window.columns - 1, c.window.rows - 1);
        const Corner last = pool.corners(0).at(0);
        const double column = static_cast<double>(c.window.first_column + c.window.columns - 1);
        const double row = static_cast<double>(c.window.first_row + c.window.rows - 1);
        EXPECT_EQ(bits(last.x), bits(column * base));
        EXPECT_EQ(bits(last.y), bits(row * base));
        // And the children of that square, where the first split keeps codes.
        ASSERT_TRUE(pool.pick_square(0.0).has_value());
        test::split_last_pick(pool, 1, 0b1000);
        const double offset = base * 0.5;
        const Corner child = pool.corners(1).at(0);
        EXPECT_EQ(bits(child.x), bits(column * base + offset));
        EXPECT_EQ(bits(child.y), bits(row * base + offset));
    }
}

// Every area is the square of base_size / pow(2, level), whichever list exists;
// pow overflows from level 1024 on and the side is then 0.
TEST(SquarePool, SideOfALevel) {
    // A single square of level 0, so that the walk finds the deepest exactly.
    SamplerState state = test::make_state(0.5, 0.5, 1, 0);
    (void)take_parent(state, {0, 0, std::vector<unsigned>(45, 0)});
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
