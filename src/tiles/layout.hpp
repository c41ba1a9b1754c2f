#pragma once
// How a rectangle is cut into tiles: the sequential sampler's lattice of
// level-0 squares (side base = r / sqrt 2, corners (j x base, k x base),
// admitted when the corner lies in [0, width) x [0, height)) cut along its
// lines into tiles of squares_per_tile (s) squares a side, so that every
// admitted square belongs to exactly one tile. An axis of J admitted lines
// has floor(J / s) tiles (one when J < s), the J mod s lines left over shared
// out one to each of the first tiles: no tile is narrower than s squares or
// more than one wider than another (but for an axis of one tile, which is all
// of it). Tiles exist only where the lattice has admitted squares. Which cells of the global grid (cells of side r from the origin,
// as the sequential sampler's) a tile's tests can reach is worked out here too.

#include <cstdint>
#include <memory>

#include <quorvel_sampling/tiles.hpp>

#include "engine/cell_locator.hpp"
#include "engine/geometry.hpp"
#include "engine/radius_map.hpp"
#include "engine/square_pool.hpp"

namespace quorvel::tiles {

// A tile side below this many r is refused: measured against the sequential
// sampler (docs/tiled-fill.md), tiles of 4 r show no seam, tiles of 3 r
// leave a colour's side of the borders 0.5 % off (z 3.5) and tiles of 2 r
// 4 %, with the nearest-neighbour distances off too. A tile of a few
// points places a round's share of them in whole points, against empty
// neighbours in the first rounds.
inline constexpr double kMinTileSide = 4.0;
// Tile columns and rows fit in 32 bits: each tile's stream number holds both.
inline constexpr std::uint64_t kMaxTileColumns = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kMaxTileRows = (std::uint64_t{1} << 32) - 1;
// Lattice and grid indices stay below 2^53, where a double holds each exactly.
inline constexpr std::uint64_t kMaxLatticeLines = std::uint64_t{1} << 53;
// A square of level 0 spans at least 2^this units in the last place of the
// rectangle's far corner, or the tiling is refused (layout.cpp says why).
inline constexpr int kDartResolutionBits = 20;
// The tile side, in units of r, when none is given: measured so that one
// tile's state (its grid, squares and points at their peak) stays within a
// core's own 1 MiB cache (docs/tiled-fill.md).
inline constexpr double kDefaultTileSide = 32.0;
// A tile's points that its neighbours' tests can reach lie within r of its
// border; half an r more leaves room for every rounding of the way there.
inline constexpr double kBorderReach = 1.5;

// The lattice squares of one tile: columns [first_column, end_column), rows
// [first_row, end_row).
struct TileSquares {
    std::uint64_t first_column, end_column, first_row, end_row;
    // The tile's pool holds just these: its codes name a column and row
    // within the tile, its corners are the global lattice's.
    LatticeWindow lattice_window() const noexcept {
        return LatticeWindow{.first_column = first_column,
                             .first_row = first_row,
                             .columns = end_column - first_column,
                             .rows = end_row - first_row};
    }
};

// The part of the global grid a tile's grid holds: cells [first, last],
// inclusive, on each axis.
struct CellWindow {
    CellCoordinates first;
    CellCoordinates last;
    std::uint64_t columns() const noexcept { return last.column - first.column + 1; }
    std::uint64_t rows() const noexcept { return last.row - first.row + 1; }
    bool contains(CellCoordinates cell) const noexcept {
        return cell.column >= first.column && cell.column <= last.column && cell.row >= first.row &&
               cell.row <= last.row;
    }
};

struct TileLayout {
    double width = 0.0, height = 0.0, r = 1.0;
    // A periodic box is a torus: its tiles wrap, each tile reads the points
    // of the tiles across the wrap at their image beside it, and its darts
    // stay inside [0, width) x [0, height).
    bool periodic = false;
    double base_size = 1.0 / kSqrt2;
    std::uint64_t lattice_columns = 0, lattice_rows = 0;  // admitted lines of the lattice
    std::uint64_t squares_per_tile = 1;
    std::uint64_t columns = 0, rows = 0;          // tiles
    std::uint64_t grid_width = 1, grid_height = 1;  // cells of the global grid
    // A radius that varies over the rectangle: r is then its largest finite
    // value, and the grid sorts the points into radius_classes classes
    // (radius_grid.hpp). None: the scalar fill of r.
    std::shared_ptr<const RadiusField> field;
    unsigned radius_classes = 1;

    // Throws std::invalid_argument unless r > 0 (naming r) and for a tile side
    // below kMinTileSide or NaN (naming tile_side); std::length_error when
    // the lattice or the tiles cannot be counted.
    // A periodic box also refuses a width or height that is not positive and
    // finite, and one too small for two tiles along it (std::invalid_argument,
    // naming it and the smallest that works).
    // `side_given` false: tile_side is the default, which a periodic box too
    // small for two such tiles a side makes smaller, down to kMinTileSide.
    static TileLayout make(double width, double height, double r, double tile_side,
                           Boundary boundary = Boundary::open, bool side_given = true);
    // The layout of a varying radius: r is the map's largest finite value
    // (+inf, and no tiles, when it has none), the classes of the grid run
    // down to its smallest.
    static TileLayout make_varying(double width, double height, std::shared_ptr<const RadiusField> field,
                                   const RadiusRange& range, double tile_side);

    TileSquares squares_of(std::uint64_t column, std::uint64_t row) const noexcept;
    // The cells that the tests of a tile's squares, darts and children read,
    // with a margin for darts that rounding puts on the tile's far edge.
    CellWindow window_of(const TileSquares& squares) const noexcept;
    // For a varying radius: the pixels of the map, and of the mask, that
    // the steps of the tile (column, row) read, its squares' and darts' and
    // its neighbours' points' as far as its grid's window reaches (two cells
    // of side r beyond the cell of each edge), with a cell more.
    PixelWindow map_window_of(std::uint64_t column, std::uint64_t row) const noexcept;
    PixelWindow mask_window_of(std::uint64_t column, std::uint64_t row) const noexcept;
    // The global grid's cell of a location, as the sequential sampler's grid
    // finds it.
    CellCoordinates global_cell(double x, double y) const noexcept;
    // Of a periodic box: the image of (x, y), shifted by 0 or -+width along x
    // and 0 or -+height along y, that lies within kBorderReach x r of the
    // tile's squares, where its tests can read it; false when none does.
    // (x, y) must lie in the box. The layout keeps every tile with its
    // reach narrower than the box (make says why), so at most one image can.
    bool image_near(const TileSquares& squares, double& x, double& y) const noexcept;
    // The far edges of a tile's squares as its border points are measured
    // from: the squares' own, or of a periodic box the box's where the last
    // tile's squares reach past it.
    double border_x1(const TileSquares& squares) const noexcept;
    double border_y1(const TileSquares& squares) const noexcept;
};

// Whether a layout of a radius map holds the pixels that the tile (column,
// row) reads (a layout made from a window of the map may not); always for one
// of one r.
inline bool holds_its_pixels(const TileLayout& layout, std::uint64_t column, std::uint64_t row) noexcept {
    if (!layout.field) return true;
    return layout.field->map().holds(layout.map_window_of(column, row)) &&
           (!layout.field->mask() || layout.field->mask()->holds(layout.mask_window_of(column, row)));
}

// Calls visit(column, row) for each tile around (column, row), up to eight,
// row by row from the one below and left of it: the tiles whose border points
// its tests read, and the only ones whose steps it must wait for. Of a
// periodic box the tiles across the wrap too, each once: with two tiles
// along an axis the one on the left is the one on the right.
template <class Visit>
void for_each_neighbour(const TileLayout& layout, std::uint64_t column, std::uint64_t row, Visit visit) {
    std::uint64_t seen[8][2];
    unsigned found = 0;
    for (std::uint64_t dy = 0; dy < 3; ++dy) {
        for (std::uint64_t dx = 0; dx < 3; ++dx) {
            if (dx == 1 && dy == 1) continue;
            // Below 0, the wrap gives a value past the last column or row.
            std::uint64_t c = column + dx - 1;
            std::uint64_t r = row + dy - 1;
            if (layout.periodic) {
                // At least two tiles along each axis: never the tile itself.
                c = c == layout.columns ? 0 : c > layout.columns ? layout.columns - 1 : c;
                r = r == layout.rows ? 0 : r > layout.rows ? layout.rows - 1 : r;
                bool again = false;
                for (unsigned k = 0; k < found; ++k) again = again || (seen[k][0] == c && seen[k][1] == r);
                if (again) continue;
                seen[found][0] = c;
                seen[found][1] = r;
                ++found;
                visit(c, r);
            } else if (c < layout.columns && r < layout.rows) {
                visit(c, r);
            }
        }
    }
}

}  // namespace quorvel::tiles
