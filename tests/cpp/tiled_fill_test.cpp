// The tiled fill as a C++ program sees it through <quorvel_sampling/tiles.hpp>:
// separation checked exactly across every tile border, maximality by random
// probes and by an exact cover of every lattice square, the same bits whatever
// the threads and whatever the order of the tiles in a step (and across a
// tile's save and restore), the callbacks and the stop request, and every bad
// argument as the exception the header names, with nothing written.

#include <gtest/gtest.h>

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/geometry.hpp"
#include "engine_fixtures.hpp"
#include "tile_fixtures.hpp"
#include "random/chacha.hpp"
#include "random/random_stream.hpp"
#include "tiles/schedule.hpp"
#include "tiles/tile_state.hpp"
#include "tiles/layout.hpp"

namespace {

using quorvel::Point;
using quorvel::Tile;
using quorvel::TiledFillOptions;
using quorvel::TileIndex;
using quorvel::Tiling;
using quorvel::test::CaseRandom;
using quorvel::test::concatenated;
using quorvel::test::fill_by_tiles;
using quorvel::test::name_of;
using quorvel::test::PointCells;
using quorvel::test::same_bits;
using quorvel::test::TilePoints;
using Case = quorvel::test::TileCase;

constexpr std::uint64_t kLastSeed = std::numeric_limits<std::uint64_t>::max();


// Rectangles whose tiles meet in every way: the smallest tile side, tiles
// narrower at the far edges, a strip one tile high, a width that is an exact
// multiple of the square side, an r that is not 1, the largest seed.
const Case kCases[] = {
    {40, 30, 1, 4, 1},
    {57.5, 43.2, 0.7, 5.5, 7},
    {100, 100, 1, 32, 3},
    {200, 3, 1, 4, 11},
    {16.263455967290593, 12, 1, 4, 2},
    {33, 33, 2.5, 4.5, kLastSeed},
};

TiledFillOptions with_threads(unsigned threads) {
    TiledFillOptions options;
    options.threads = threads;
    return options;
}
TiledFillOptions with_stop(std::stop_token stop) {
    TiledFillOptions options;
    options.stop = std::move(stop);
    return options;
}




// Which tile each point of a concatenation came from.
std::vector<std::size_t> tile_of_each(const std::vector<TilePoints>& tiles) {
    std::vector<std::size_t> owner;
    for (std::size_t t = 0; t < tiles.size(); ++t) owner.insert(owner.end(), tiles[t].points.size(), t);
    return owner;
}

// The lattice square's side, as the sequential sampler forms it.
double base_of(double r) { return r / quorvel::kSqrt2; }

TEST(TiledFill, EveryPairOfPointsKeepsRAcrossEveryTileBorder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling(c.width, c.height, c.r, c.tile_side);
        const std::vector<TilePoints> tiles = fill_by_tiles(tiling, c.seed);
        const std::vector<Point> points = concatenated(tiles);
        const std::vector<std::size_t> owner = tile_of_each(tiles);
        ASSERT_GT(tiling.tile_count(), 1u);
        const double r_squared = c.r * c.r;
        // The sequential sampler's one exception: a pair a few units in the
        // last place short of r that rounding puts two cells apart.
        const double allowed = quorvel::test::shortest_allowed(points, r_squared);
        const PointCells cells(points, c.r);
        std::uint64_t close_across = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            cells.near(points[i].x, points[i].y, [&](std::size_t j) {
                if (j <= i) return;
                const double dx = points[i].x - points[j].x;
                const double dy = points[i].y - points[j].y;
                const double d2 = dx * dx + dy * dy;
                EXPECT_GE(d2, allowed) << "points " << i << " and " << j << " of tiles " << owner[i] << " and "
                                       << owner[j];
                if (owner[i] != owner[j] && d2 < 1.21 * r_squared) ++close_across;
            });
        }
        // A maximal set has neighbours within 1.1 r all over: unless the
        // borders were crossed by such pairs, the check above saw no border.
        EXPECT_GT(close_across, points.size() / 100);
    }
}

TEST(TiledFill, EachTileKeepsItsPointsInItsSquares) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling(c.width, c.height, c.r, c.tile_side);
        const quorvel::tiles::TileLayout& layout = tiling.layout();
        const double base = base_of(c.r);
        const auto s = static_cast<double>(tiling.squares_per_tile());
        EXPECT_GE(s * base, c.tile_side * c.r * (1 - 1e-15));
        for (const TilePoints& tile : fill_by_tiles(tiling, c.seed)) {
            const quorvel::tiles::TileSquares squares = layout.squares_of(tile.index.column, tile.index.row);
            const double x0 = static_cast<double>(squares.first_column) * base;
            const double y0 = static_cast<double>(squares.first_row) * base;
            // A dart may round onto the far edge of its square, never past it
            // by more than that rounding.
            const double x1 = static_cast<double>(squares.end_column) * base * (1 + 1e-15);
            const double y1 = static_cast<double>(squares.end_row) * base * (1 + 1e-15);
            for (const Point& p : tile.points) {
                ASSERT_TRUE(p.x >= x0 * (1 - 1e-15) && p.x <= x1 && p.y >= y0 * (1 - 1e-15) && p.y <= y1)
                    << "(" << p.x << ", " << p.y << ") outside tile " << tile.index.column << ", " << tile.index.row;
            }
        }
    }
}

TEST(TiledFill, TheLinesLeftOverAreSharedOutSoNoTileIsNarrow) {
    // (lattice lines, squares a tile side, the tiles' first lines and the end).
    struct Cut {
        double extent;
        double tile_side;
        std::vector<std::uint64_t> starts;
    };
    // 260.5 r has 369 lines, 8 x 46 + 1: once a last tile of one square, now
    // the first tile one wider. 30 r (43 lines) at 32 r (46 squares) is one
    // tile; 100 r (142 lines) three of 48, 47, 47, not a fourth of 4.
    const Cut cuts[] = {
        {260.5, 32, {0, 47, 93, 139, 185, 231, 277, 323, 369}},
        {30, 32, {0, 43}},
        {100, 32, {0, 48, 95, 142}},
        {20, 8, {0, 15, 29}},  // 29 lines, 12 squares: 15 + 14, not 12 + 12 + 5
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.extent);
        const Tiling tiling(cut.extent, cut.extent, 1, cut.tile_side);
        const quorvel::tiles::TileLayout& layout = tiling.layout();
        ASSERT_EQ(tiling.columns() + 1, cut.starts.size());
        ASSERT_EQ(tiling.rows(), tiling.columns());
        for (std::uint64_t k = 0; k < tiling.columns(); ++k) {
            const quorvel::tiles::TileSquares squares = layout.squares_of(k, k);
            EXPECT_EQ(squares.first_column, cut.starts[k]);
            EXPECT_EQ(squares.end_column, cut.starts[k + 1]);
            EXPECT_EQ(squares.first_row, cut.starts[k]);
            EXPECT_EQ(squares.end_row, cut.starts[k + 1]);
        }
    }
}

// Is the closed square [x, x + side] x [y, y + side] inside one point's open
// disk? The engine's own test: its farthest corner strictly within r.
bool inside_one_disk(const PointCells& cells, std::span<const Point> points, double x, double y, double side,
                     double r_squared) {
    const double half = side * 0.5;
    const double cx = x + half;
    const double cy = y + half;
    bool inside = false;
    cells.near(cx, cy, [&](std::size_t i) {
        const double ex = std::fabs(cx - points[i].x) + half;
        const double ey = std::fabs(cy - points[i].y) + half;
        inside = inside || ex * ex + ey * ey < r_squared;
    });
    return inside;
}

bool within_r_of_a_point(const PointCells& cells, std::span<const Point> points, double x, double y,
                         double r_squared) {
    bool within = false;
    cells.near(x, y, [&](std::size_t i) {
        const double dx = x - points[i].x;
        const double dy = y - points[i].y;
        within = within || dx * dx + dy * dy < r_squared;
    });
    return within;
}

TEST(TiledFill, EveryLatticeSquareIsCoveredByTheDisks) {
    // Each square of the lattice, split as the engine splits them (children
    // whose corner lies in the rectangle), must come apart into squares that
    // one disk each holds whole. A square that no disk holds and whose centre
    // (of its part in the rectangle) lies r or more from every point is a hole. The search stops at a depth
    // where a square is far below anything the engine leaves; what is left
    // undecided there must be no more than the area at which each tile's loop
    // stops, 2^-52 a tile.
    constexpr int kDeepest = 40;
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling(c.width, c.height, c.r, c.tile_side);
        const std::vector<Point> points = concatenated(fill_by_tiles(tiling, c.seed));
        const PointCells cells(points, c.r);
        const double r_squared = c.r * c.r;
        const double base = base_of(c.r);
        double undecided = 0.0;
        std::uint64_t holes = 0;
        std::vector<std::pair<int, Point>> pending;
        for (std::uint64_t j = 0; static_cast<double>(j) * base < c.width; ++j) {
            for (std::uint64_t k = 0; static_cast<double>(k) * base < c.height; ++k) {
                pending.push_back({0, Point{static_cast<double>(j) * base, static_cast<double>(k) * base}});
            }
        }
        while (!pending.empty()) {
            const auto [level, corner] = pending.back();
            pending.pop_back();
            const double side = base / std::pow(2.0, level);
            if (inside_one_disk(cells, points, corner.x, corner.y, side, r_squared)) continue;
            // The witness is the centre of the square's part inside the rectangle:
            // beyond the far edges nothing need be covered.
            const double wx = (corner.x + std::min(corner.x + side, c.width)) * 0.5;
            const double wy = (corner.y + std::min(corner.y + side, c.height)) * 0.5;
            if (!within_r_of_a_point(cells, points, wx, wy, r_squared)) {
                ADD_FAILURE() << "a hole at (" << wx << ", " << wy << ")";
                if (++holes > 5) return;
                continue;
            }
            if (level == kDeepest) {
                undecided += side * side;
                continue;
            }
            const double half = side * 0.5;
            for (const Point& child : {Point{corner.x, corner.y}, Point{corner.x + half, corner.y},
                                       Point{corner.x, corner.y + half}, Point{corner.x + half, corner.y + half}}) {
                if (child.x < c.width && child.y < c.height) pending.push_back({level + 1, child});
            }
        }
        EXPECT_LE(undecided, static_cast<double>(tiling.tile_count()) * quorvel::kStopArea);
    }
}

TEST(TiledFill, RandomLocationsAllLieWithinROfAPoint) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const std::vector<Point> points = quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side).points;
        const PointCells cells(points, c.r);
        CaseRandom random(c.seed ^ 0x5EED);
        for (int probe = 0; probe < 20000; ++probe) {
            const double x = random.uniform(0.0, c.width);
            const double y = random.uniform(0.0, c.height);
            ASSERT_TRUE(within_r_of_a_point(cells, points, x, y, c.r * c.r)) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(TiledFill, TheSameBitsWithOneTwoAndAllThreadsAndInShuffledOrders) {
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const Tiling tiling(c.width, c.height, c.r, c.tile_side);
        const std::vector<Point> in_order = concatenated(fill_by_tiles(tiling, c.seed));
        ASSERT_FALSE(in_order.empty());
        for (unsigned threads : {1u, 2u, all, 0u}) {
            EXPECT_TRUE(same_bits(quorvel::fill_tiled(tiling, c.seed, with_threads(threads)).points, in_order))
                << threads << " threads";
        }
        EXPECT_TRUE(same_bits(quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side).points,
                              in_order));
        for (std::uint64_t order = 1; order <= 3; ++order) {
            EXPECT_TRUE(same_bits(concatenated(fill_by_tiles(tiling, c.seed, order)), in_order))
                << "order " << order;
        }
    }
}

TEST(TiledFill, OtherSeedsAndTileSidesGiveOtherPoints) {
    const Case& c = kCases[2];
    const std::vector<Point> points = quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side).points;
    EXPECT_FALSE(same_bits(quorvel::fill_tiled(c.width, c.height, c.r, c.seed + 1, c.tile_side).points,
                           points));
    // Half the side: another cut of the lattice (one more r alone can leave
    // the cut as it was, the lines left over shared out the same way).
    EXPECT_FALSE(same_bits(quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side / 2).points,
                           points));
    quorvel::Sampler sequential(c.width, c.height, c.r, c.seed);
    EXPECT_FALSE(same_bits(sequential.generate(), points));
}

TEST(TiledFill, ATilesNeighboursAreTheTilesAroundIt) {
    // 3 x 2 tiles (tile side 4 r over 13 x 9 r), and one tile alone.
    const Tiling tiling(13, 9, 1, 4);
    ASSERT_EQ(tiling.columns(), 3u);
    ASSERT_EQ(tiling.rows(), 2u);
    const struct {
        TileIndex tile;
        std::vector<TileIndex> around;
    } cases[] = {
        {{0, 0}, {{1, 0}, {0, 1}, {1, 1}}},
        {{1, 0}, {{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {{2, 1}, {{1, 0}, {2, 0}, {1, 1}}},
        {{1, 1}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tile.column << ", " << c.tile.row);
        EXPECT_EQ(tiling.neighbours(c.tile), c.around);
    }
    EXPECT_TRUE(Tiling(5, 5, 1, 4).neighbours({0, 0}).empty());
    // All eight, in rows from the one below.
    const Tiling wide(13, 13, 1, 4);
    EXPECT_EQ(wide.neighbours({1, 1}),
              (std::vector<TileIndex>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}));
    EXPECT_THROW(tiling.neighbours({3, 0}), std::out_of_range);
    EXPECT_THROW(tiling.neighbours({0, 2}), std::out_of_range);
}

TEST(TiledFill, ACopiedOrMovedTilingIsTheSameTiling) {
    Tiling tiling(61.3, 17.9, 0.7, 5.5);
    const std::vector<Point> points = quorvel::fill_tiled(tiling, 3).points;
    const Tiling copy = tiling;
    const Tiling moved = std::move(tiling);
    // The moved-from tiling is read on purpose. NOLINTNEXTLINE(bugprone-use-after-move)
    for (const Tiling* t : std::initializer_list<const Tiling*>{&tiling, &copy, &moved}) {
        EXPECT_EQ(t->columns(), copy.columns());
        EXPECT_EQ(t->squares_per_tile(), copy.squares_per_tile());
        EXPECT_TRUE(same_bits(quorvel::fill_tiled(*t, 3).points, points));
    }
}

TEST(TiledFill, ATileSavedAndRestoredMidwayGoesOnAsBefore) {
    const Case& c = kCases[1];
    const Tiling tiling(c.width, c.height, c.r, c.tile_side);
    const std::vector<Point> undisturbed = quorvel::fill_tiled(tiling, c.seed).points;
    // The schedule by hand, every tile written out and read back after each
    // of its steps.
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            tiles.emplace_back(tiling, TileIndex{column, row}, c.seed);
        }
    }
    for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
        for (Tile& tile : tiles) {
            if (!tiling.works_in(tile.index(), step)) continue;
            std::vector<Point> neighbours;
            for (const Tile& other : tiles) {
                if (&other == &tile) continue;
                neighbours.insert(neighbours.end(), other.border_points().begin(), other.border_points().end());
            }
            tile.advance(neighbours);
            const std::vector<std::byte> saved = tile.save();
            // The format's name and version come first.
            ASSERT_GE(saved.size(), 8u);
            EXPECT_EQ(std::memcmp(saved.data(), "QVTILE05", 8), 0);
            tile = Tile::restore(tiling, c.seed, saved);
            EXPECT_EQ(tile.save(), saved);
        }
    }
    std::vector<Point> restored;
    for (const Tile& tile : tiles) restored.insert(restored.end(), tile.points().begin(), tile.points().end());
    EXPECT_TRUE(same_bits(restored, undisturbed));
}

TEST(TiledFill, AClonedTileGoesOnAsBeforeAndLeavesTheOriginalAsItWas) {
    const Case& c = kCases[1];
    const Tiling tiling(c.width, c.height, c.r, c.tile_side);
    const std::vector<Point> undisturbed = quorvel::fill_tiled(tiling, c.seed).points;
    // The schedule by hand, each step advancing a clone of the tile's last
    // state, as a scheduler does that keeps every step's result as a value.
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            tiles.emplace_back(tiling, TileIndex{column, row}, c.seed);
        }
    }
    for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
        for (Tile& tile : tiles) {
            if (!tiling.works_in(tile.index(), step)) continue;
            std::vector<Point> neighbours;
            for (const Tile& other : tiles) {
                if (&other == &tile) continue;
                neighbours.insert(neighbours.end(), other.border_points().begin(), other.border_points().end());
            }
            const std::vector<std::byte> before = tile.save();
            Tile next = tile.clone();
            EXPECT_EQ(next.save(), before);
            next.advance(neighbours);
            // The original neither moved on nor lost anything.
            EXPECT_EQ(tile.save(), before);
            EXPECT_EQ(tile.advances() + 1, next.advances());
            EXPECT_GE(next.held_bytes(), (next.points().size() + next.border_points().size()) * sizeof(Point));
            tile = std::move(next);
        }
    }
    std::vector<Point> cloned;
    for (const Tile& tile : tiles) cloned.insert(cloned.end(), tile.points().begin(), tile.points().end());
    EXPECT_TRUE(same_bits(cloned, undisturbed));
}

TEST(TiledFill, TheScheduleNamesEachTileOnceARound) {
    const Tiling tiling(50, 40, 1, 4);
    ASSERT_EQ(tiling.schedule_steps() % 4, 0u);
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            for (std::uint32_t round = 0; round < tiling.schedule_steps() / 4; ++round) {
                int named = 0;
                for (std::uint32_t step = 4 * round; step < 4 * round + 4; ++step) {
                    named += tiling.works_in({column, row}, step) ? 1 : 0;
                    // Neighbours never work in one step.
                    if (tiling.works_in({column, row}, step) && column + 1 < tiling.columns()) {
                        EXPECT_FALSE(tiling.works_in({column + 1, row}, step));
                        if (row + 1 < tiling.rows()) {
                            EXPECT_FALSE(tiling.works_in({column + 1, row + 1}, step));
                        }
                    }
                }
                EXPECT_EQ(named, 1);
            }
        }
    }
    EXPECT_FALSE(tiling.works_in({tiling.columns(), 0}, 0));
    EXPECT_FALSE(tiling.works_in({0, 0}, tiling.schedule_steps()));
}

TEST(TiledFill, ColoursAlternateTheirOrderFromRoundToRound) {
    const quorvel::tiles::Schedule schedule;
    for (std::uint32_t round = 0; round + 1 < schedule.rounds; ++round) {
        for (unsigned position = 0; position < 4; ++position) {
            // The second round of each pair runs the colours backwards.
            EXPECT_EQ(schedule.colour_in(4 * (round | 1) + position), 3 - schedule.colour_in(4 * (round & ~1u) + position));
        }
    }
}

TEST(TiledFill, EachTileDrawsFromItsOwnStreamKeyedByTheSeedColumnAndRow) {
    // The sequential sampler's key, on stream number column + (row + 1) x 2^32.
    const std::uint64_t seed = 42;
    const quorvel::RandomStream sequential = quorvel::RandomStream::from_seed_u64(seed);
    for (const auto& [column, row] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1, 0}, {0, 1}, {7, 300}}) {
        quorvel::RandomStream tile = quorvel::tiles::tile_stream(seed, column, row);
        EXPECT_EQ(tile.key(), sequential.key());
        std::uint32_t block[quorvel::chacha::kBlockWords];
        quorvel::chacha::block(sequential.key(), 0, column + ((row + 1) << 32), quorvel::chacha::kStreamDoubleRounds,
                               block);
        EXPECT_EQ(tile.next_u64(), block[0] | (std::uint64_t{block[1]} << 32));
    }
}

TEST(TiledFill, ATileSideSetsTheSquaresOfATileAndTheTiles) {
    // ceil(tile_side x sqrt 2) squares a side; floor(lines / squares) tiles
    // an axis, at least one where the lattice admits squares.
    const Tiling tiling(100, 30, 1, 32);
    EXPECT_EQ(tiling.squares_per_tile(), 46u);  // 32 x 1.41421356... = 45.25
    EXPECT_EQ(tiling.columns(), 3u);             // 142 lattice columns
    EXPECT_EQ(tiling.rows(), 1u);                // 43 lattice rows
    EXPECT_EQ(tiling.tile_count(), 3u);
    EXPECT_EQ(Tiling(100, 30, 1).squares_per_tile(),
              static_cast<std::uint64_t>(std::ceil(Tiling::default_tile_side() * quorvel::kSqrt2)));
    EXPECT_EQ(Tiling(1, 1, 1, 4).tile_count(), 1u);
    EXPECT_EQ(Tiling(1, 1, 1, std::numeric_limits<double>::infinity()).tile_count(), 1u);
    for (double empty : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(Tiling(empty, 10, 1).tile_count(), 0u);
        EXPECT_EQ(Tiling(10, empty, 1).tile_count(), 0u);
        EXPECT_TRUE(quorvel::fill_tiled(empty, 10, 1, 1).points.empty());
        // However long the other side: a side too long to count lattice lines
        // along does not matter when the rectangle has no area at all, as the
        // sequential sampler gives such a rectangle no points.
        for (double r : {1e-9, 1e-300}) {
            EXPECT_EQ(Tiling(empty, 1e9, r).tile_count(), 0u);
            EXPECT_EQ(Tiling(std::numeric_limits<double>::infinity(), empty, r).tile_count(), 0u);
            EXPECT_TRUE(quorvel::fill_tiled(1e9, empty, r, 1).points.empty());
            EXPECT_TRUE(quorvel::Sampler(1e9, empty, r, 1).generate().empty());
        }
    }
}

TEST(TiledFill, ProgressAndEachTileComeOneCallAtATime) {
    const Case& c = kCases[0];
    const Tiling tiling(c.width, c.height, c.r, c.tile_side);
    const std::vector<Point> expected = quorvel::fill_tiled(tiling, c.seed).points;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::uint64_t last_done = 0;
    std::uint64_t calls = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Point>> handed;
    TiledFillOptions options;
    options.threads = 4;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        overlapped = overlapped || inside.fetch_add(1) != 0;
        EXPECT_EQ(done, last_done + 1);
        EXPECT_EQ(total, tiling.tile_count() * (tiling.schedule_steps() / 4));
        last_done = done;
        ++calls;
        inside.fetch_sub(1);
    };
    options.on_tile = [&](TileIndex tile, std::span<const Point> points) {
        overlapped = overlapped || inside.fetch_add(1) != 0;
        EXPECT_TRUE(handed.emplace(std::pair{tile.row, tile.column}, std::vector<Point>(points.begin(), points.end()))
                        .second);
        inside.fetch_sub(1);
    };
    const quorvel::TiledFill fill = quorvel::fill_tiled(tiling, c.seed, options);
    EXPECT_TRUE(fill.points.empty());
    EXPECT_FALSE(fill.stopped);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(calls, tiling.tile_count() * (tiling.schedule_steps() / 4));
    ASSERT_EQ(handed.size(), tiling.tile_count());
    std::vector<Point> streamed;  // row-major, as the map orders them
    for (const auto& [index, points] : handed) streamed.insert(streamed.end(), points.begin(), points.end());
    EXPECT_TRUE(same_bits(streamed, expected));
}

TEST(TiledFill, AStopRequestEndsTheFillBetweenTiles) {
    const Case& c = kCases[0];
    {
        std::stop_source source;
        source.request_stop();
        const quorvel::TiledFill fill =
            quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side, with_stop(source.get_token()));
        EXPECT_TRUE(fill.points.empty());
        EXPECT_TRUE(fill.stopped);
    }
    for (unsigned threads : {1u, 3u}) {
        std::stop_source source;
        std::uint64_t calls = 0;
        TiledFillOptions options;
        options.threads = threads;
        options.stop = source.get_token();
        options.progress = [&](std::uint64_t, std::uint64_t) {
            if (++calls == 5) source.request_stop();
        };
        const quorvel::TiledFill fill = quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side, options);
        EXPECT_TRUE(fill.points.empty());
        EXPECT_TRUE(fill.stopped);
        // Each worker finishes the tile it has; none starts another.
        EXPECT_LE(calls, 5u + threads - 1);
    }
}

TEST(TiledFill, WhatACallbackThrowsComesOutOfTheFill) {
    struct Refused {};
    for (unsigned threads : {1u, 3u}) {
        TiledFillOptions options;
        options.threads = threads;
        options.on_tile = [](TileIndex, std::span<const Point>) { throw Refused{}; };
        EXPECT_THROW(quorvel::fill_tiled(30, 30, 1, 1, std::nullopt, options), Refused);
        options.on_tile = nullptr;
        options.progress = [](std::uint64_t done, std::uint64_t) {
            if (done == 3) throw std::runtime_error("enough");
        };
        EXPECT_THROW(quorvel::fill_tiled(30, 30, 1, 1, std::nullopt, options), std::runtime_error);
    }
}

template <class Exception, class Call>
void expect_refusal(Call call, const std::string& named) {
    quorvel::test::StderrCapture captured;
    try {
        call();
        ADD_FAILURE() << "no exception; expected one naming " << named;
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
    EXPECT_EQ(captured.finish(), "");
}

TEST(TiledFill, BadArgumentsAreRefusedWithTheStandardExceptionsAndWriteNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (double r : {0.0, -0.0, -1.0, nan}) {
        expect_refusal<std::invalid_argument>([&] { quorvel::fill_tiled(10, 10, r, 1); }, "r must be positive");
        expect_refusal<std::invalid_argument>([&] { Tiling(10, 10, r); }, "r must be positive");
    }
    for (double side : {3.9999999999999996, 0.0, -3.0, nan, -infinity}) {
        expect_refusal<std::invalid_argument>([&] { quorvel::fill_tiled(10, 10, 1, 1, side); },
                                              "tile_side");
    }
    expect_refusal<std::invalid_argument>(
        [&] { quorvel::fill_tiled(10, 10, 1, 1, std::nullopt, with_threads(quorvel::kMaxTiledFillThreads + 1)); },
        "threads");
    expect_refusal<std::length_error>([&] { Tiling(infinity, 10, 1); }, "too large");
    expect_refusal<std::length_error>([&] { Tiling(1e300, 10, 1); }, "too large");
    // Darts far from the origin: their coordinates too coarse for the squares.
    expect_refusal<std::length_error>([&] { Tiling(1e12, 1, 1, 4); }, "2^20 units in the last place");
    expect_refusal<std::length_error>([&] { Tiling(1, 7.8e11, 1); }, "2^20 units in the last place");
    // The squares' area overflows, as for the sequential sampler.
    expect_refusal<std::domain_error>([&] { quorvel::fill_tiled(1e200, 1e200, 1e200, 1); }, "infinite");
    const Tiling tiling(10, 10, 1, 4);
    expect_refusal<std::out_of_range>([&] { Tile(tiling, {tiling.columns(), 0}, 1); }, "column");
    expect_refusal<std::out_of_range>([&] { Tile(tiling, {0, tiling.rows()}, 1); }, "row");
    // Bytes that are not a tile of this tiling: cut short, of another tiling,
    // or with a byte changed in their header.
    Tile tile(tiling, {1, 1}, 5);
    tile.advance();
    const std::vector<std::byte> saved = tile.save();
    const std::vector<std::byte> cut(saved.begin(), saved.end() - 1);
    expect_refusal<std::invalid_argument>([&] { Tile::restore(tiling, 5, cut); }, "checksum");
    expect_refusal<std::invalid_argument>([&] { Tile::restore(Tiling(10, 10, 1, 5), 5, saved); }, "another tiling");
    expect_refusal<std::invalid_argument>([&] { Tile::restore(tiling, 6, saved); }, "another seed");
    std::vector<std::byte> changed = saved;
    changed[3] ^= std::byte{1};
    expect_refusal<std::invalid_argument>([&] { Tile::restore(tiling, 5, changed); }, "checksum");
    expect_refusal<std::invalid_argument>([&] { Tile::restore(tiling, 5, {}); }, "checksum");
}

// The widest tilings accepted: a level-0 square spans 2^20 ulp of the far
// corner there (r = 1: width below 2^32, whose ulp is 2^-21, against a side of
// 2^-0.5), and the tiles there fill to the end, separated, within their
// squares. At 2^32 the ulp doubles and the tiling is refused. Far tiles of
// wider tilings, which were accepted, drew into empty ranges (3 of 40 tiles
// 3 r high at 2^40 r).
TEST(TiledFill, TheFarthestTilesAcceptedFillAndOneUlpCoarserIsRefused) {
    const double widest = std::nextafter(0x1p32, 0.0);
    expect_refusal<std::length_error>([&] { Tiling(0x1p32, 3, 1, 64); }, "2^20 units in the last place");
    expect_refusal<std::length_error>([&] { Tiling(3, 0x1p32, 1, 64); }, "2^20 units in the last place");
    const Tiling tiling(widest, 3, 1, 64);
    const TileIndex far{tiling.columns() - 1, 0};
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Tile tile(tiling, far, seed);
        while (!tile.finished()) tile.advance();
        ASSERT_FALSE(tile.points().empty());
        const double x0 = static_cast<double>(far.column * tiling.squares_per_tile()) * (1.0 / quorvel::kSqrt2);
        for (const Point& p : tile.points()) {
            ASSERT_GE(p.x, x0) << seed;
            ASSERT_LT(p.x, widest + 1.0) << seed;
        }
        EXPECT_TRUE(quorvel::test::keeps_distance(tile.points(), 1.0)) << seed;
    }
}

// Points that no fill hands a tile: many in one cell (copies of one point, or
// points closer than r), closer than r to the tile's own, not finite. Each
// is refused at once, the tile left as it was, so that a step's work cannot
// grow with the square of what one cell is given (10^5 points in a cell cost
// seconds, each walked over by the next).
TEST(TiledFill, NeighbourPointsThatNoFillMakesAreRefusedAndLeaveTheTileAsItWas) {
    const Tiling tiling(20, 20, 1, 4);
    Tile tile(tiling, {1, 1}, 5);
    tile.advance();
    const std::vector<std::byte> before = tile.save();
    // Just outside the tile's lower-left corner, in its grid's window.
    const double x0 = static_cast<double>(tiling.squares_per_tile()) * (1.0 / quorvel::kSqrt2);
    const Point outside{x0 - 0.5, x0 - 0.5};
    const Point own = tile.points()[0];
    const std::vector<std::vector<Point>> refused = {
        std::vector<Point>(100000, outside),
        [&] {
            std::vector<Point> crowded;
            for (int k = 0; k < 100000; ++k) crowded.push_back({outside.x + 1e-6 * k, outside.y});
            return crowded;
        }(),
        {outside, {outside.x + 0.99, outside.y}},
        {{own.x + 0.5, own.y}},
        {{std::numeric_limits<double>::quiet_NaN(), x0 + 1.0}, outside},
    };
    for (std::size_t k = 0; k < refused.size(); ++k) {
        EXPECT_THROW(tile.advance(refused[k]), std::invalid_argument) << k;
        EXPECT_EQ(tile.save(), before) << k;
        // The same points as two neighbours' spans: a pair split between
        // them (the third case's) is refused as one within a span is.
        const std::span<const Point> all(refused[k]);
        const std::size_t half = all.size() / 2;
        const std::span<const Point> two[] = {all.first(half), all.subspan(half)};
        EXPECT_THROW(tile.advance(two), std::invalid_argument) << k;
        EXPECT_EQ(tile.save(), before) << k;
    }
    // Points r apart and beyond the window are taken as they are.
    const std::vector<Point> apart = {outside, {outside.x - 1.0, outside.y}, {1e9, 1e9}};
    tile.advance(apart);
    EXPECT_EQ(tile.advances(), 2u);
}

TEST(TiledFill, AFinishedTileStaysAsItIs) {
    const Tiling tiling(6, 6, 1, 10);
    ASSERT_EQ(tiling.tile_count(), 1u);
    Tile tile(tiling, {0, 0}, 9);
    while (!tile.finished()) tile.advance();
    EXPECT_EQ(tile.advances(), tiling.schedule_steps() / 4);
    const std::vector<Point> points(tile.points().begin(), tile.points().end());
    tile.advance();
    EXPECT_TRUE(same_bits(tile.points(), points));
    EXPECT_TRUE(same_bits(points, quorvel::fill_tiled(tiling, 9).points));
}

}  // namespace
