// The tiled fill of a periodic box, as a C++ program sees it: the torus's
// guarantees with distances across the wrap (and the same seen as copies of
// the box laid side by side), every point inside the box, the same bits for
// any threads and any order of a step's tiles, the wrapped neighbours, and
// every box that cannot be filled refused by name.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry.hpp"
#include "engine_fixtures.hpp"
#include "tile_fixtures.hpp"
#include "tiles/layout.hpp"
#include "tiles/schedule.hpp"

namespace {

using quorvel::Boundary;
using quorvel::Point;
using quorvel::Tile;
using quorvel::TileIndex;
using quorvel::Tiling;
using quorvel::test::CaseRandom;
using quorvel::test::concatenated;
using quorvel::test::fill_by_tiles;
using quorvel::test::name_of;
using quorvel::test::PointCells;
using quorvel::test::same_bits;
using Case = quorvel::test::TileCase;

// Square and oblong boxes, the smallest that holds two tiles a side, a
// width that is a whole number of squares (the last squares' far edge on
// the box's, where only a dart rounded onto it could leave the box), an r
// that is not 1, the default tile side.
const Case kCases[] = {
    {40, 40, 1, 4, 1},
    {7.8, 7.8, 1, 4, 2},
    {300, 8, 1, 4, 3},
    {16.263455967290593, 12, 1, 4, 4},
    {57.5, 43.2, 0.7, 5.5, 7},
    {33, 33, 2.5, 4.5, std::numeric_limits<std::uint64_t>::max()},
    {100, 70, 1, 32, 9},
};

Tiling periodic_tiling(const Case& c) { return Tiling(c.width, c.height, c.r, c.tile_side, Boundary::periodic); }

std::vector<Point> fill_with_threads(const Tiling& tiling, std::uint64_t seed, unsigned threads) {
    quorvel::TiledFillOptions options;
    options.threads = threads;
    return quorvel::fill_tiled(tiling, seed, options).points;
}

// The squared distance on the torus: each axis's the shorter way round.
double torus_distance_squared(const Point& a, const Point& b, double width, double height) {
    double dx = std::fabs(a.x - b.x);
    double dy = std::fabs(a.y - b.y);
    dx = std::min(dx, width - dx);
    dy = std::min(dy, height - dy);
    return dx * dx + dy * dy;
}

// Random probes per box for maximality: a location farther than r from
// every point would have to lie in the area of at most 2^-52 a tile that a
// fill leaves, so a probe fails only on a fault, never by chance.
constexpr int kProbes = 20000;

TEST(PeriodicFill, KeepsRAndCoversEveryLocationOfTheTorusWithEveryPointInTheBox) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling = periodic_tiling(c);
        ASSERT_TRUE(tiling.periodic());
        const std::vector<Point> points = fill_with_threads(tiling, c.seed, 1);
        ASSERT_FALSE(points.empty());
        for (const Point& p : points) {
            ASSERT_TRUE(p.x >= 0.0 && p.x < c.width && p.y >= 0.0 && p.y < c.height)
                << "(" << p.x << ", " << p.y << ") outside the box";
        }
        const double r_squared = c.r * c.r;
        // The images across the wrap are rounded sums: as many ulp of the
        // box's far corner as the sequential sampler's exception allows there.
        const double allowed = quorvel::test::shortest_allowed(points, r_squared);
        const PointCells cells(points, c.r, std::pair{c.width, c.height});
        std::uint64_t close_across_the_wrap = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            cells.near(points[i].x, points[i].y, [&](std::size_t j) {
                if (j <= i) return;
                const double d2 = torus_distance_squared(points[i], points[j], c.width, c.height);
                EXPECT_GE(d2, allowed) << "points " << i << " and " << j;
                const bool across = std::fabs(points[i].x - points[j].x) > c.width / 2 ||
                                    std::fabs(points[i].y - points[j].y) > c.height / 2;
                if (across && d2 < 1.21 * r_squared) ++close_across_the_wrap;
            });
        }
        // A maximal set has neighbours within 1.1 r all over, across the
        // wrap too: unless such pairs were seen, the check above saw no wrap.
        EXPECT_GT(close_across_the_wrap, 0u);
        CaseRandom random(c.seed ^ 0x5eed);
        for (int k = 0; k < kProbes; ++k) {
            const Point probe{random.uniform(0, c.width), random.uniform(0, c.height)};
            bool covered = false;
            cells.near(probe.x, probe.y, [&](std::size_t j) {
                covered = covered || torus_distance_squared(probe, points[j], c.width, c.height) < r_squared;
            });
            ASSERT_TRUE(covered) << "(" << probe.x << ", " << probe.y << ") is farther than r from every point";
        }
    }
}

// What a user who lays the box's copies side by side sees: 3 x 3 copies, the
// plain distances, every pair r apart and every location of the middle copy
// and its surroundings up to r covered.
TEST(PeriodicFill, CopiesSideBySideMeetWithoutAPairTooCloseOrAGap) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const std::vector<Point> points = fill_with_threads(periodic_tiling(c), c.seed, 0);
        std::vector<Point> copies;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (const Point& p : points) copies.push_back({p.x + i * c.width, p.y + j * c.height});
            }
        }
        const double r_squared = c.r * c.r;
        const double allowed = quorvel::test::shortest_allowed(copies, r_squared);
        const PointCells cells(copies, c.r);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            cells.near(copies[i].x, copies[i].y, [&](std::size_t j) {
                if (j <= i) return;
                const double dx = copies[i].x - copies[j].x;
                const double dy = copies[i].y - copies[j].y;
                ASSERT_GE(dx * dx + dy * dy, allowed) << "copies' points " << i << " and " << j;
            });
        }
        CaseRandom random(c.seed ^ 0xc0b1e5);
        for (int k = 0; k < kProbes; ++k) {
            const Point probe{random.uniform(c.width - c.r, 2 * c.width + c.r),
                              random.uniform(c.height - c.r, 2 * c.height + c.r)};
            bool covered = false;
            cells.near(probe.x, probe.y, [&](std::size_t j) {
                const double dx = probe.x - copies[j].x;
                const double dy = probe.y - copies[j].y;
                covered = covered || dx * dx + dy * dy < r_squared;
            });
            ASSERT_TRUE(covered) << "(" << probe.x << ", " << probe.y << ") is farther than r from every copy";
        }
    }
}

TEST(PeriodicFill, TheSameBitsForOneTwoAndAllThreadsAndAnyOrderOfAStepsTiles) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling = periodic_tiling(c);
        const std::vector<Point> one = fill_with_threads(tiling, c.seed, 1);
        EXPECT_TRUE(same_bits(one, fill_with_threads(tiling, c.seed, 2)));
        EXPECT_TRUE(same_bits(one, fill_with_threads(tiling, c.seed, 0)));
        EXPECT_TRUE(same_bits(one, concatenated(fill_by_tiles(tiling, c.seed, 17))));
        // Another seed, and the open rectangle of the same seed, are other points.
        EXPECT_FALSE(same_bits(one, fill_with_threads(tiling, c.seed + 1, 1)));
        EXPECT_FALSE(same_bits(one, fill_with_threads(Tiling(c.width, c.height, c.r, c.tile_side), c.seed, 1)));
    }
}

TEST(PeriodicFill, AnEvenNumberOfTilesAtLeastATileSideWideAlongEachAxis) {
    // (extent, tile side, tiles): the open rectangle's floor(lines / s),
    // rounded down to even.
    struct Axis {
        double extent, tile_side;
        std::uint64_t tiles;
        double height;  // two rows of tiles
    };
    const Axis axes[] = {
        {7.8, 4, 2, 7.8},     // 12 lines of 6: the smallest
        {12.6, 4, 2, 7.8},    // 18 lines, 3 tiles of 6 rounded down to 2 of 9
        {300, 32, 8, 70},     // 425 lines, 9 tiles of 46 rounded down to 8
        {260.5, 32, 8, 70},   // 369 lines, 8 tiles
    };
    for (const Axis& axis : axes) {
        SCOPED_TRACE(axis.extent);
        const Tiling tiling(axis.extent, axis.height, 1, axis.tile_side, Boundary::periodic);
        EXPECT_EQ(tiling.columns(), axis.tiles);
        EXPECT_EQ(tiling.rows(), 2u);
        const quorvel::tiles::TileLayout& layout = tiling.layout();
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            const quorvel::tiles::TileSquares squares = layout.squares_of(column, 0);
            EXPECT_GE(squares.end_column - squares.first_column, tiling.squares_per_tile());
        }
    }
}

TEST(PeriodicFill, WithNoTileSideGivenASmallBoxTakesTheLargestTilesItHoldsTwoOf) {
    // (width, height, squares a tile side, columns, rows) with the default
    // of 46 squares (32 r): a box of fewer than 92 lines along a side takes
    // half of that side's lines, never fewer than 6 (4 r).
    struct Small {
        double width, height;
        std::uint64_t squares, columns, rows;
    };
    const Small boxes[] = {
        {20, 100, 14, 2, 10},  // 29 x 142 lines: 14 a tile, 10 rows of 14
        {100, 20, 14, 10, 2},
        {7.8, 7.8, 6, 2, 2},   // 12 lines: the smallest tiles
        {64.3, 64.3, 45, 2, 2},  // 91 lines: 45 a tile, one short of the default
        {70, 70, 46, 2, 2},      // 99 lines: two tiles of the default
        {300, 64.3, 45, 8, 2},   // the shorter side decides
        {300, 300, 46, 8, 8},  // large enough for the default
    };
    for (const Small& box : boxes) {
        SCOPED_TRACE(std::to_string(box.width) + " x " + std::to_string(box.height));
        const Tiling tiling(box.width, box.height, 1, std::nullopt, Boundary::periodic);
        EXPECT_EQ(tiling.squares_per_tile(), box.squares);
        EXPECT_EQ(tiling.columns(), box.columns);
        EXPECT_EQ(tiling.rows(), box.rows);
    }
    // Too small for tiles of 4 r: the message says so.
    try {
        Tiling(7.7, 10, 1, std::nullopt, Boundary::periodic);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("the width of a periodic box is too small for two tiles along it: "
                                                 "it must be above 7.778174593052022 for this r (tiles of 4 r"),
                  std::string::npos)
            << error.what();
    }
}

TEST(PeriodicFill, NeighboursWrapAroundEachListedOnceAndOfAnotherColour) {
    // (width, height, tile side): 2 x 2, 4 x 2 and 4 x 4 tiles.
    const Case layouts[] = {{7.8, 7.8, 1, 4, 0}, {16, 7.8, 1, 4, 0}, {16, 16, 1, 4, 0}};
    for (const Case& c : layouts) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling = periodic_tiling(c);
        const std::uint64_t columns = tiling.columns();
        const std::uint64_t rows = tiling.rows();
        for (std::uint64_t row = 0; row < rows; ++row) {
            for (std::uint64_t column = 0; column < columns; ++column) {
                const TileIndex tile{column, row};
                const std::vector<TileIndex> around = tiling.neighbours(tile);
                // The tiles one column and one row away either way, wrapped.
                std::set<std::pair<std::uint64_t, std::uint64_t>> expected;
                for (std::uint64_t dy = 0; dy < 3; ++dy) {
                    for (std::uint64_t dx = 0; dx < 3; ++dx) {
                        if (dx != 1 || dy != 1) {
                            expected.insert({(column + columns + dx - 1) % columns, (row + rows + dy - 1) % rows});
                        }
                    }
                }
                std::set<std::pair<std::uint64_t, std::uint64_t>> listed;
                for (const TileIndex& n : around) {
                    EXPECT_TRUE(listed.insert({n.column, n.row}).second) << "listed twice";
                    EXPECT_NE(quorvel::tiles::colour_of(n.column, n.row), quorvel::tiles::colour_of(column, row));
                    const std::vector<TileIndex> back = tiling.neighbours(n);
                    EXPECT_NE(std::find(back.begin(), back.end(), tile), back.end());
                }
                EXPECT_EQ(listed, expected);
            }
        }
    }
}

TEST(PeriodicFill, BoxesThatCannotBeFilledAreRefusedNamingWidthOrHeight) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // The smallest box of tiles of 4 r: above 11 squares (2 x 6 lines).
    const double smallest = 11.0 * (1.0 / quorvel::kSqrt2);
    const double above = std::nextafter(smallest, kInfinity);
    struct Bad {
        double width, height;
        const char* named;
        const char* says;
    };
    const Bad bad[] = {
        {0, 10, "width", "positive and finite"},
        {-1, 10, "width", "positive and finite"},
        {kNaN, 10, "width", "positive and finite"},
        {kInfinity, 10, "width", "positive and finite"},
        {10, 0, "height", "positive and finite"},
        {10, kNaN, "height", "positive and finite"},
        {10, -kInfinity, "height", "positive and finite"},
        {smallest, 10, "width", "7.778174593052022"},
        {10, 7.7, "height", "7.778174593052022"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(std::to_string(b.width) + " x " + std::to_string(b.height));
        try {
            Tiling(b.width, b.height, 1, 4, Boundary::periodic);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(std::string("the ") + b.named + " of a periodic box"), std::string::npos)
                << message;
            EXPECT_NE(message.find(b.says), std::string::npos) << message;
        }
        // The open rectangle of the same finite sizes is no error.
        if (std::isfinite(b.width) && std::isfinite(b.height)) EXPECT_NO_THROW(Tiling(b.width, b.height, 1, 4));
    }
    // Just above the smallest works, along either axis, the ulp above
    // included, whose quotient by the square's side rounds down to 11.
    const Tiling tiling(above, above, 1, 4, Boundary::periodic);
    EXPECT_EQ(tiling.columns(), 2u);
    EXPECT_EQ(tiling.rows(), 2u);
}

TEST(PeriodicFill, NeighbourPointsOutsideTheBoxAreRefusedAndLeaveTheTileAsItWas) {
    const Tiling tiling(40, 30, 1, 4, Boundary::periodic);
    Tile tile(tiling, TileIndex{0, 0}, 5);
    // Just outside each edge: no fill of the box makes them.
    const Point outside[] = {{40, 1}, {1, 30}, {-0.0001, 1}, {1, -1e-300}, {80, 1}};
    for (const Point& p : outside) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        const Point one[] = {p};
        EXPECT_THROW(tile.advance(one), std::invalid_argument);
        EXPECT_EQ(tile.advances(), 0u);
        EXPECT_TRUE(tile.points().empty());
    }
    // A point inside across the wrap is read, at its image beside the tile.
    const Point across[] = {{39.9, 29.9}};
    tile.advance(across);
    EXPECT_EQ(tile.advances(), 1u);
    for (const Point& p : tile.points()) {
        const double dx = std::fabs(p.x - across[0].x);
        const double dy = std::fabs(p.y - across[0].y);
        EXPECT_GE(std::pow(std::min(dx, 40 - dx), 2) + std::pow(std::min(dy, 30 - dy), 2), 1.0);
    }
}

}  // namespace

namespace {

// A periodic tile saved at every step and restored goes on as before; its
// bytes name the periodic variant and carry the part of its pool beyond the
// box, and the open tiling of the same box refuses them.
TEST(PeriodicFill, ATileSavedAndRestoredAtEveryStepGoesOnAsBefore) {
    const Case c{16.263455967290593, 12.1, 1, 4, 8};  // squares past the top edge, on the right edge exactly
    const Tiling tiling = periodic_tiling(c);
    const Tiling open(c.width, c.height, c.r, c.tile_side);
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            tiles.emplace_back(tiling, TileIndex{column, row}, c.seed);
        }
    }
    for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
        for (Tile& tile : tiles) {
            if (!tiling.works_in(tile.index(), step)) continue;
            std::vector<std::span<const Point>> borders;
            for (const TileIndex n : tiling.neighbours(tile.index())) {
                borders.push_back(tiles[n.row * tiling.columns() + n.column].border_points());
            }
            tile.advance(borders);
            const std::vector<std::byte> saved = tile.save();
            std::uint64_t variant = 0;
            std::memcpy(&variant, saved.data() + 8, 8);
            ASSERT_EQ(variant, 1u);
            EXPECT_THROW((void)Tile::restore(open, c.seed, saved), std::invalid_argument);
            tile = Tile::restore(tiling, c.seed, saved);
            EXPECT_EQ(tile.save(), saved);
        }
    }
    std::vector<Point> all;
    for (const Tile& tile : tiles) all.insert(all.end(), tile.points().begin(), tile.points().end());
    EXPECT_TRUE(same_bits(all, fill_with_threads(tiling, c.seed, 1)));
}

}  // namespace
