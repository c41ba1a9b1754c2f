// The acceptance grid: which cell a location belongs to, the conflict and
// cover tests over a cell's neighbourhood, and how accepted points are stored.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/acceptance_grid.hpp"
#include "engine/geometry.hpp"
#include "engine/sampler_state.hpp"
#include "engine_fixtures.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double below(double v) { return std::nextafter(v, -kInf); }
double above(double v) { return std::nextafter(v, kInf); }

TEST(SaturatingConversion, Table) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double value;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {kNaN, 0},       {-kInf, 0},          {-1.0, 0},  {-0.0, 0},
        {0.0, 0},        {0.99999999, 0},     {1.0, 1},   {2.5, 2},
        {0x1p63, 0x8000000000000000ull},      {below(0x1p64), 0xFFFFFFFFFFFFF800ull},
        {0x1p64, max},   {1e300, max},        {kInf, max},
    };
    for (const Case& c : cases) EXPECT_EQ(saturating_u64(c.value), c.expected) << c.value;
}

// A location's column is floor(x / cell_size), saturated and clamped to the
// last column; the same for rows.
TEST(AcceptanceGrid, CellOfALocation) {
    AcceptanceGrid grid(1.0, 3, 2);
    struct Case {
        double v;
        std::uint64_t column, row;
    };
    const Case cases[] = {
        {0.0, 0, 0},          {-0.0, 0, 0},        {0.5, 0, 0},         {below(1.0), 0, 0},
        {1.0, 1, 1},          {1.5, 1, 1},         {2.0, 2, 1},         {below(3.0), 2, 1},
        {3.0, 2, 1},          {7.5, 2, 1},         {1e300, 2, 1},       {kInf, 2, 1},
        {-0.5, 0, 0},         {-1e300, 0, 0},      {-kInf, 0, 0},       {kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.column_of(c.v), c.column) << c.v;
        EXPECT_EQ(grid.row_of(c.v), c.row) << c.v;
    }
    // The quotient is rounded before the floor: 0.3 / 0.1 is 2.9999999999999996.
    AcceptanceGrid tenths(0.1, 10, 10);
    EXPECT_EQ(tenths.column_of(0.3), 2u);
    EXPECT_EQ(tenths.column_of(0.30000000000000004), 3u);
}

// cell_near finds a location's cell from a cell at most a square's side
// below and left of it by comparing with where the next column and row
// start: it must agree with the division on both sides of every start, where
// the rounded quotient decides, and beyond the last column and row.
TEST(AcceptanceGrid, CellNearAgreesWithTheDivision) {
    const double cell_sizes[] = {1.0, 0.1, 0.37, 3.0, 1e-3, 7e-310};
    for (double r : cell_sizes) {
        AcceptanceGrid grid(r, 40, 7);
        const double side = r / kSqrt2;
        auto check = [&](double x, double y) {
            for (double step : {0.0, side * 0.25, side * 0.5, side}) {
                const CellCoordinates near = grid.cell_of(x, y);
                const CellCoordinates found = grid.cell_near(near, x + step, y + step);
                const CellCoordinates divided = grid.cell_of(x + step, y + step);
                ASSERT_EQ(found.column, divided.column) << r << ": " << x << " + " << step;
                ASSERT_EQ(found.row, divided.row) << r << ": " << y << " + " << step;
            }
        };
        for (int k = 0; k <= 42; ++k) {
            double start = k * r;
            // Every double within a few units in the last place of the start,
            // and a side below it, so that the step crosses it.
            for (double v = std::nextafter(std::nextafter(std::nextafter(start, 0.0), 0.0), 0.0);
                 v <= above(above(above(start))); v = above(v)) {
                check(v, v);
                check(v - side, v - side);
                if (v - side * 0.5 >= 0.0) check(v - side * 0.5, v);
            }
        }
        check(1e300, 1e300);
        check(kInf, kInf);
        check(kNaN, kNaN);
    }
}

TEST(AcceptanceGrid, EmptyGridFindsNothing) {
    AcceptanceGrid grid(1.0, 4, 3);
    const double coordinates[] = {0.0, 0.5, 1.0, 3.999, 4.0, 100.0, -1.0, kInf, -kInf, kNaN};
    for (double x : coordinates) {
        for (double y : coordinates) {
            EXPECT_FALSE(grid.has_conflict(x, y)) << x << ", " << y;
            EXPECT_FALSE(grid.covers_square(x, y, 0.01)) << x << ", " << y;
            EXPECT_FALSE(grid.covers_square(x, y, 0.0)) << x << ", " << y;
        }
    }
    // A fresh sampler covers none of its squares.
    SamplerState state = test::make_state(3, 2, 1, 0);
    for (const Corner& corner : state.pool().corners(0)) {
        EXPECT_FALSE(TestAccess::is_covered(state, 0, corner));
        EXPECT_FALSE(TestAccess::has_conflict(state, corner.x, corner.y));
    }
}

// Conflict is d2 < r^2, strictly: exactly r away is allowed, an ulp closer is not.
TEST(AcceptanceGrid, ConflictIsStrictlyCloserThanR) {
    // r = 5 with a 3-4-5 triangle gives d2 = 25 = r^2 exactly.
    AcceptanceGrid grid(5.0, 6, 6);
    TestAccess::insert_point(grid, 10.0, 10.0);
    struct Case {
        double x, y;
        bool conflict;
    };
    const Case cases[] = {
        {13.0, 14.0, false},         {7.0, 6.0, false},           {15.0, 10.0, false},
        {10.0, 5.0, false},          {13.0, below(14.0), true},   {above(7.0), 6.0, true},
        {below(15.0), 10.0, true},   {10.0, above(5.0), true},    {10.0, 10.0, true},
        {12.0, 12.0, true},          {13.0, 14.5, false},         {kNaN, 10.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.has_conflict(c.x, c.y), c.conflict) << c.x << ", " << c.y;
    }
    AcceptanceGrid unit(1.0, 3, 3);
    TestAccess::insert_point(unit, 1.0, 1.0);
    EXPECT_FALSE(unit.has_conflict(2.0, 1.0));
    EXPECT_TRUE(unit.has_conflict(below(2.0), 1.0));
    EXPECT_FALSE(unit.has_conflict(1.0, 0.0));
    EXPECT_TRUE(unit.has_conflict(1.0, 0x1p-52));
}

// Covered means the square's farthest corner lies strictly inside one point's disk.
TEST(AcceptanceGrid, CoverIsStrictlyInsideOnePointsDisk) {
    AcceptanceGrid grid(5.0, 6, 6);
    TestAccess::insert_point(grid, 10.0, 10.0);
    struct Case {
        double cx, cy, half;
        bool covered;
    };
    const Case cases[] = {
        // Side 1 with corner (12, 13): the farthest corner (13, 14) is exactly r away.
        {12.5, 13.5, 0.5, false},
        {12.5, below(13.5), 0.5, true},
        // Mirrored to the lower left: farthest corner (7, 6).
        {7.5, 6.5, 0.5, false},
        {above(7.5), 6.5, 0.5, true},
        // A square that holds the point itself.
        {10.0, 10.0, 3.0, true},
        // Centred on the point: 2 h^2 is 25.000000000000004, then 24.999999999999996.
        {10.0, 10.0, 3.5355339059327378, false},
        {10.0, 10.0, 3.5355339059327373, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.covers_square(c.cx, c.cy, c.half), c.covered)
            << "centre (" << c.cx << ", " << c.cy << "), half side " << c.half;
    }

    // r = 1 and one point at (0, 0): side 0.25 at (0.1, 0.1) is covered
    // (e2 about 0.245), at (0.5, 0.5) it is not (e2 = 1.125).
    AcceptanceGrid unit(1.0, 2, 2);
    TestAccess::insert_point(unit, 0.0, 0.0);
    EXPECT_TRUE(unit.covers_square(0.1 + 0.125, 0.1 + 0.125, 0.125));
    EXPECT_FALSE(unit.covers_square(0.5 + 0.125, 0.5 + 0.125, 0.125));
}

// Two disks that together contain a square do not cover it: the test asks for one.
TEST(AcceptanceGrid, CoverNeedsASinglePoint) {
    AcceptanceGrid grid(1.0, 4, 4);
    TestAccess::insert_point(grid, 1.0, 1.5);
    TestAccess::insert_point(grid, 2.0, 1.5);
    EXPECT_TRUE(grid.has_conflict(1.5, 1.5));
    // Each disk holds one half of this square; neither holds all of it.
    EXPECT_FALSE(grid.covers_square(1.5, 1.5, 0.45));
    EXPECT_TRUE(grid.covers_square(1.25, 1.5, 0.2));
}

// The same tests through the sampler, where a square is given by its level.
TEST(AcceptanceGrid, SamplerIsCoveredUsesTheSideOfTheLevel) {
    SamplerState state = test::make_state(3, 3, 1, 0);
    TestAccess::insert_point(state, 0.0, 0.0);
    // Level 2 has side 0.17677669529663687: at (0.1, 0.1) it lies within r.
    EXPECT_TRUE(TestAccess::is_covered(state, 2, Corner{0.1, 0.1}));
    // The same corner at level 0 reaches (0.807, 0.807), farther than r.
    EXPECT_FALSE(TestAccess::is_covered(state, 0, Corner{0.1, 0.1}));
    EXPECT_FALSE(TestAccess::is_covered(state, 2, Corner{0.9, 0.9}));
    EXPECT_TRUE(TestAccess::has_conflict(state, 0.6, 0.6));
    EXPECT_FALSE(TestAccess::has_conflict(state, 0.8, 0.8));
}

TEST(AcceptanceGrid, OneCellGridHoldsEverything) {
    AcceptanceGrid grid(1.0, 1, 1);
    EXPECT_EQ(grid.cell_count(), 1u);
    const Point points[] = {{5.0, 7.0}, {-3.0, 0.5}, {0.5, 0.5}, {kInf, kInf}, {1e300, -1e300}};
    for (const Point& p : points) {
        EXPECT_EQ(grid.column_of(p.x), 0u);
        EXPECT_EQ(grid.row_of(p.y), 0u);
        TestAccess::insert_point(grid, p.x, p.y);
    }
    EXPECT_EQ(TestAccess::cell_indices(grid, 0), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // Found from anywhere, however far outside the cell.
    EXPECT_TRUE(grid.has_conflict(5.5, 7.0));
    EXPECT_TRUE(grid.has_conflict(-3.0, 0.0));
    EXPECT_TRUE(grid.covers_square(5.0, 7.2, 0.1));
    EXPECT_FALSE(grid.has_conflict(2.5, 2.5));
}

// For every cell of a 4 x 3 grid and each of its existing neighbours: a point
// in the neighbour within r of the cell's centre is found from the centre,
// including at the grid's edges and corners, where the block is clipped.
TEST(AcceptanceGrid, NeighbourhoodReachesEveryAdjacentCell) {
    constexpr std::uint64_t kColumns = 4;
    constexpr std::uint64_t kRows = 3;
    for (std::uint64_t i = 0; i < kColumns; ++i) {
        for (std::uint64_t j = 0; j < kRows; ++j) {
            double cx = static_cast<double>(i) + 0.5;
            double cy = static_cast<double>(j) + 0.5;
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    std::int64_t ni = static_cast<std::int64_t>(i) + di;
                    std::int64_t nj = static_cast<std::int64_t>(j) + dj;
                    if (ni < 0 || nj < 0 || ni >= static_cast<std::int64_t>(kColumns) ||
                        nj >= static_cast<std::int64_t>(kRows)) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << "cell (" << i << ", " << j << "), neighbour (" << ni << ", "
                                                    << nj << ")");
                    AcceptanceGrid grid(1.0, kColumns, kRows);
                    double px = cx + 0.6 * di;
                    double py = cy + 0.6 * dj;
                    TestAccess::insert_point(grid, px, py);
                    ASSERT_EQ(grid.column_of(px), static_cast<std::uint64_t>(ni));
                    ASSERT_EQ(grid.row_of(py), static_cast<std::uint64_t>(nj));
                    EXPECT_EQ(TestAccess::cell_indices(grid, static_cast<std::uint64_t>(ni + nj * kColumns)),
                              std::vector<std::uint64_t>{0});
                    EXPECT_TRUE(grid.has_conflict(cx, cy));
                    EXPECT_TRUE(grid.covers_square(cx, cy, 0.001));
                    // The far side of the centre's cell is more than r away.
                    if (di != 0 || dj != 0) {
                        EXPECT_FALSE(grid.has_conflict(cx - 0.45 * di, cy - 0.45 * dj));
                    }
                }
            }
        }
    }
}

// Locations at or beyond the far edge belong to the last column or row; a
// point registered there is found from the cells next to it.
TEST(AcceptanceGrid, BeyondTheFarEdge) {
    AcceptanceGrid grid(1.0, 3, 2);
    TestAccess::insert_point(grid, 3.5, 0.95);   // beyond the width: cell (2, 0)
    TestAccess::insert_point(grid, 0.95, 2.5);   // beyond the height: cell (0, 1)
    TestAccess::insert_point(grid, 3.0, 2.0);    // exactly at the far corner: cell (2, 1)
    EXPECT_EQ(TestAccess::cell_indices(grid, 2), std::vector<std::uint64_t>{0});
    EXPECT_EQ(TestAccess::cell_indices(grid, 3), std::vector<std::uint64_t>{1});
    EXPECT_EQ(TestAccess::cell_indices(grid, 5), std::vector<std::uint64_t>{2});

    EXPECT_TRUE(grid.has_conflict(3.5, 1.05));    // from cell (2, 1)
    EXPECT_TRUE(grid.has_conflict(2.9, 0.5));     // from cell (2, 0)
    EXPECT_TRUE(grid.has_conflict(1.05, 2.5));    // from cell (1, 1)
    EXPECT_TRUE(grid.has_conflict(0.95, 1.6));    // from its own cell (0, 1)
    EXPECT_TRUE(grid.has_conflict(2.5, 1.5));     // the corner point, from cell (2, 1)
    EXPECT_TRUE(grid.covers_square(3.5, 1.2, 0.05));
    EXPECT_FALSE(grid.has_conflict(5.0, 0.95));   // same cell, more than r away
    EXPECT_TRUE(grid.has_conflict(4.4, 0.95));
}

TEST(AcceptanceGrid, NegativeCoordinatesBelongToTheFirstColumnAndRow) {
    AcceptanceGrid grid(1.0, 3, 3);
    TestAccess::insert_point(grid, -0.2, -0.2);
    TestAccess::insert_point(grid, -5.0, 1.5);
    EXPECT_EQ(TestAccess::cell_indices(grid, 0), std::vector<std::uint64_t>{0});
    EXPECT_EQ(TestAccess::cell_indices(grid, 3), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(grid.has_conflict(0.3, 0.3));
    EXPECT_TRUE(grid.has_conflict(-4.5, 1.5));
    EXPECT_FALSE(grid.has_conflict(0.5, 1.5));
}

// A NaN coordinate lands in column or row 0 and makes every comparison false.
TEST(AcceptanceGrid, NaNPointConflictsWithNothing) {
    AcceptanceGrid grid(1.0, 2, 2);
    TestAccess::insert_point(grid, kNaN, 0.5);
    EXPECT_EQ(TestAccess::cell_indices(grid, 0), std::vector<std::uint64_t>{0});
    EXPECT_FALSE(grid.has_conflict(0.0, 0.5));
    EXPECT_FALSE(grid.covers_square(0.0, 0.5, 0.1));
    TestAccess::insert_point(grid, 0.5, 0.5);
    EXPECT_EQ(TestAccess::cell_indices(grid, 0), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(grid.has_conflict(0.6, 0.5));
}

TEST(AcceptanceGrid, InsertAppendsPointAndIndex) {
    AcceptanceGrid grid(1.0, 3, 2);
    TestAccess::insert_point(grid, 1.25, 0.5);
    ASSERT_EQ(grid.points().size(), 1u);
    EXPECT_EQ(grid.points()[0], (Point{1.25, 0.5}));
    for (std::uint64_t position = 0; position < grid.cell_count(); ++position) {
        EXPECT_EQ(TestAccess::cell_indices(grid, position),
                  position == 1 ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{})
            << position;
    }
}

// Many points in one cell, interleaved with others elsewhere: each cell lists
// its points in acceptance order however many it holds, and every one of them,
// the last included, is seen by both tests.
TEST(AcceptanceGrid, CrowdedCellsKeepOrderAndStayVisible) {
    constexpr int kCrowd = 10;
    AcceptanceGrid grid(1.0, 3, 3);
    std::vector<std::uint64_t> corner_indices;   // far corner cell, beyond the rectangle
    std::vector<std::uint64_t> middle_indices;   // an interior cell, filled without any test
    std::vector<Point> corner_points;
    std::vector<Point> middle_points;
    for (int n = 0; n < kCrowd; ++n) {
        Point far{3.0 + 1.5 * n, 3.0 + 1.5 * n};
        corner_indices.push_back(grid.points().size());
        corner_points.push_back(far);
        TestAccess::insert_point(grid, far.x, far.y);
        Point middle{1.0 + 0.09 * n, 1.5};
        middle_indices.push_back(grid.points().size());
        middle_points.push_back(middle);
        TestAccess::insert_point(grid, middle.x, middle.y);
        TestAccess::insert_point(grid, 0.5, 0.1 * n);   // and cell 0 keeps filling too
    }
    EXPECT_EQ(TestAccess::cell_indices(grid, 8), corner_indices);
    EXPECT_EQ(TestAccess::cell_indices(grid, 4), middle_indices);
    EXPECT_EQ(TestAccess::cell_indices(grid, 0).size(), static_cast<std::size_t>(kCrowd));
    EXPECT_TRUE(test::grid_is_consistent(grid));

    for (int n = 0; n < kCrowd; ++n) {
        SCOPED_TRACE(testing::Message() << "point " << n << " of the crowd");
        // Each far point is more than r from every other, so only it can answer.
        const Point& far = corner_points[n];
        EXPECT_TRUE(grid.has_conflict(far.x + 0.3, far.y + 0.3));
        EXPECT_TRUE(grid.covers_square(far.x - 0.2, far.y, 0.05));
        EXPECT_FALSE(grid.has_conflict(far.x + 0.75, far.y - 0.75));
    }
    // Beyond the last middle point and more than r from all the others.
    EXPECT_TRUE(grid.has_conflict(middle_points.back().x + 0.999, 1.5));
    EXPECT_TRUE(grid.covers_square(middle_points.back().x + 0.9, 1.5, 0.01));
    EXPECT_FALSE(grid.has_conflict(middle_points.back().x + 1.001, 1.5));
}

}  // namespace
}  // namespace quorvel
