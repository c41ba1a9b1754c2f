// A tile's pool holds the window of its own lattice columns and rows: codes
// as small as a tile's roots, whatever the tile's place in a lattice too wide
// for 4-byte codes of its own, and corners that are the global lattice's.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/square_pool.hpp"
#include "tiles/layout.hpp"
#include "tiles/saved_tile.hpp"
#include "tiles/schedule.hpp"
#include "tiles/tile_state.hpp"

namespace quorvel::tiles {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// 4e9 x 10 with r = 1 (near the widest tiling accepted): about 5.7e9 lattice
// columns and 15 rows, 37 bits a root, so a pool of the whole lattice would
// keep 8-byte codes from level 0;
// the last tile's window, at most 46 x 15 squares, takes at most 10 bits.
TEST(TilePool, AFarTileKeepsSmallCodesAndTheGlobalLatticesCorners) {
    const TileLayout layout = TileLayout::make(4e9, 10.0, 1.0, 32.0);
    const Schedule schedule;
    const std::uint64_t column = layout.columns - 1;
    const TileSquares squares = layout.squares_of(column, 0);
    ASSERT_GT(squares.first_column, std::uint64_t{1} << 32);
    TileState tile(layout, schedule, column, 0, 7);
    const LatticeWindow& window = tile.pool().window();
    EXPECT_EQ(window.first_column, squares.first_column);
    EXPECT_EQ(window.columns, squares.end_column - squares.first_column);
    EXPECT_EQ(window.first_row, 0u);
    EXPECT_EQ(window.rows, squares.end_row);
    EXPECT_EQ(tile.pool().form(0), SquarePool::Form::code32);

    // After its first rounds the squares of level 0 left are corners of the
    // global lattice within the tile, bit for bit (global column) x base
    // (a few rounds, until a square has been split).
    for (int round = 0; round < 4 && tile.pool().level_count() < 2; ++round) tile.advance({});
    ASSERT_GT(tile.pool().level_count(), 1u);
    const std::vector<Corner> roots = tile.pool().corners(0);
    ASSERT_FALSE(roots.empty());
    for (const Corner& c : roots) {
        const double j = std::round(c.x / layout.base_size);
        const double k = std::round(c.y / layout.base_size);
        ASSERT_GE(j, static_cast<double>(squares.first_column));
        ASSERT_LT(j, static_cast<double>(squares.end_column));
        ASSERT_LT(k, static_cast<double>(squares.end_row));
        EXPECT_EQ(bits(c.x), bits(j * layout.base_size));
        EXPECT_EQ(bits(c.y), bits(k * layout.base_size));
    }
    for (const Point& p : tile.points()) {
        ASSERT_GE(p.x, static_cast<double>(squares.first_column) * layout.base_size);
        // A dart's far edge, corner + side, may round up onto the next column.
        ASSERT_LE(p.x, static_cast<double>(squares.end_column) * layout.base_size);
    }

    // Saved and restored there, the tile goes on as the one that was not.
    TileState restored = restore_tile(layout, 7, save_tile(tile, layout));
    for (int round = 0; round < 3; ++round) {
        tile.advance({});
        restored.advance({});
    }
    ASSERT_EQ(restored.points().size(), tile.points().size());
    for (std::size_t n = 0; n < tile.points().size(); ++n) {
        EXPECT_EQ(bits(restored.points()[n].x), bits(tile.points()[n].x)) << n;
        EXPECT_EQ(bits(restored.points()[n].y), bits(tile.points()[n].y)) << n;
    }
    EXPECT_EQ(save_tile(restored, layout), save_tile(tile, layout));
}

}  // namespace
}  // namespace quorvel::tiles
