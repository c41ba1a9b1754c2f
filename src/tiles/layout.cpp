#include "tiles/layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/radius_grid.hpp"

namespace quorvel::tiles {
namespace {

// The admitted lines of the lattice along an axis: j with j x base < extent.
// ceil(extent / base) of them, but for the one that rounding can add, and
// of a periodic box (`every_line`) the one that rounding can take away too:
// an extent an ulp above a line's corner whose quotient rounds down to the
// line's number. (The open rectangle's lattice stays as its points were
// made: that line's sliver of an ulp is covered by the squares beside it.)
std::uint64_t admitted_lines(double extent, double base_size, bool every_line = false) {
    if (!(extent > 0.0)) return 0;
    const double quotient = std::ceil(extent / base_size);
    if (!(quotient < static_cast<double>(kMaxLatticeLines))) {
        throw std::length_error("quorvel::Tiling: width and height are too large for r: the lattice of squares "
                                "cannot be counted");
    }
    auto lines = static_cast<std::uint64_t>(quotient);
    while (lines > 0 && !(extent > static_cast<double>(lines - 1) * base_size)) --lines;
    while (every_line && extent > static_cast<double>(lines) * base_size) ++lines;
    return lines;
}

// Far from the origin a dart's coordinates are coarse: beside x, a square
// of side s holds only s / ulp(x) distinct values. A tile goes on splitting
// squares where rounding keeps a test from covering them, and once a side falls
// below half an ulp the draw over [x, x + side] is empty. Measured with tiles
// 3 r high at x = 2^34 to 2^41 r (40 seeds each, r = 1): no failure while a
// level-0 side spans 2^12.5 ulp, 3 of 40 tiles at 2^11.5, 1 of 40 at 2^10.5;
// and near the origin no tile of 1000 went deeper than level 6. 2^20 ulp for a
// level-0 side leaves a square of level 10 a thousand values along each axis:
// rounding plays no part in its tests, so it does not drive the splits deeper.
void refuse_coarse_darts(double far_extent, double base_size) {
    const double ulp = std::nextafter(far_extent, std::numeric_limits<double>::infinity()) - far_extent;
    if (!(ulp <= std::ldexp(base_size, -kDartResolutionBits))) {
        throw std::length_error("quorvel::Tiling: width and height are too large for r: a lattice square of side "
                                "r / sqrt 2 must span at least 2^20 units in the last place of the rectangle's far "
                                "corner for its darts to be drawn (width and height up to 3e9 r are always accepted)");
    }
}

std::uint64_t cells_along(double extent, double r) {
    const std::uint64_t count = saturating_u64(std::ceil(extent / r));
    return count == 0 ? 1 : count;
}

std::string shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A periodic box has no edge where the fill could stop: both extents must be
// sizes (an open rectangle without area is an empty fill instead).
void refuse_unsized_box(double extent, const char* name) {
    if (!(extent > 0.0) || !std::isfinite(extent)) {
        throw std::invalid_argument(std::string("quorvel::Tiling: the ") + name +
                                    " of a periodic box must be positive and finite");
    }
}

// Tiles along an axis of a periodic box: an even number, so that the tiles
// across the wrap are of the other colour, and at least two. floor(lines /
// s) rounded down to even keeps every tile at least s squares wide.
std::uint64_t periodic_tiles_along(std::uint64_t lines, std::uint64_t squares_per_tile, double base_size,
                                   const char* name, bool side_given) {
    std::uint64_t tiles = lines / squares_per_tile;
    tiles -= tiles % 2;
    if (tiles < 2) {
        // 2 s lines are admitted exactly when the extent is above the corner
        // of line 2 s - 1, the same product the lattice compares.
        const double smallest = static_cast<double>(2 * squares_per_tile - 1) * base_size;
        throw std::invalid_argument(std::string("quorvel::Tiling: the ") + name +
                                    " of a periodic box is too small for two tiles along it: it must be above " +
                                    shortest(smallest) +
                                    (side_given ? " for this r and tile_side" : " for this r (tiles of 4 r, the smallest)"));
    }
    return tiles;
}

// Lattice squares a tile side of the smallest tile side: 6.
std::uint64_t smallest_squares_per_tile() { return saturating_u64(std::ceil(kMinTileSide * kSqrt2)); }

}  // namespace

TileLayout TileLayout::make(double width, double height, double r, double tile_side, Boundary boundary,
                            bool side_given) {
    if (!(r > 0.0)) throw std::invalid_argument("quorvel::Tiling: r must be positive");
    if (!(tile_side >= kMinTileSide)) {
        throw std::invalid_argument("quorvel::Tiling: tile_side must be at least 4 (in units of r)");
    }
    const bool periodic = boundary == Boundary::periodic;
    if (periodic) {
        refuse_unsized_box(width, "width");
        refuse_unsized_box(height, "height");
    }
    TileLayout layout;
    layout.periodic = periodic;
    layout.width = width;
    layout.height = height;
    layout.r = r;
    layout.base_size = r / kSqrt2;
    // A rectangle without area has no squares, however long its other side:
    // no tiles, and nothing to count along that side (the sequential sampler
    // gives such a rectangle no points either).
    if (width > 0.0 && height > 0.0) {
        layout.lattice_columns = admitted_lines(width, layout.base_size, periodic);
        layout.lattice_rows = admitted_lines(height, layout.base_size, periodic);
        refuse_coarse_darts(std::max(width, height), layout.base_size);
    }
    // At least the side asked for: ceil(tile_side x sqrt 2) squares of side r / sqrt 2.
    layout.squares_per_tile = std::max<std::uint64_t>(1, saturating_u64(std::ceil(tile_side * kSqrt2)));
    // floor(lines / s) tiles, the lines left over shared out (below), so that
    // no tile is narrower than s: a last tile of a few squares fills far
    // faster for its area than the rounds' stops allow for, and its borders
    // were seams. An axis with fewer than s lines is one tile.
    const auto tiles_along = [&](std::uint64_t lines) -> std::uint64_t {
        if (lines == 0) return 0;
        return std::max<std::uint64_t>(1, lines / layout.squares_per_tile);
    };
    if (periodic) {
        // Each tile reads its neighbours' points at the one image within
        // kBorderReach r of its squares. That image is unique while a tile's
        // squares and that reach on both sides are narrower than the box:
        // with J >= 2 s lines in n >= 2 tiles a tile is at most J / 2 + 1
        // squares wide and 3 r is 4.25 squares, against more than J - 1
        // squares of box; J / 2 + 5.25 < J - 1 for J > 12.5, and J = 12
        // (s = 6, two tiles of 6) gives 10.25 < 11.
        //
        // With no tile side given, a box too small for two tiles of the
        // default a side takes the largest tiles that it holds two of along
        // its shorter side, down to the smallest tile side.
        if (!side_given) {
            const std::uint64_t fits = std::min(layout.lattice_columns, layout.lattice_rows) / 2;
            layout.squares_per_tile =
                std::max(smallest_squares_per_tile(), std::min(layout.squares_per_tile, fits));
        }
        layout.columns = periodic_tiles_along(layout.lattice_columns, layout.squares_per_tile, layout.base_size,
                                              "width", side_given);
        layout.rows = periodic_tiles_along(layout.lattice_rows, layout.squares_per_tile, layout.base_size, "height",
                                           side_given);
    } else {
        layout.columns = tiles_along(layout.lattice_columns);
        layout.rows = tiles_along(layout.lattice_rows);
    }
    if (layout.columns > kMaxTileColumns || layout.rows > kMaxTileRows) {
        throw std::length_error("quorvel::Tiling: width and height are too large for the tile side: more than "
                                "2^32 tiles along a side");
    }
    if (layout.columns == 0 || layout.rows == 0) layout.columns = layout.rows = 0;
    layout.grid_width = cells_along(width, r);
    layout.grid_height = cells_along(height, r);
    return layout;
}

TileLayout TileLayout::make_varying(double width, double height, std::shared_ptr<const RadiusField> field,
                                   const RadiusRange& range, double tile_side) {
    TileLayout layout = make(width, height, range.largest.value_or(kNoPoint), tile_side);
    layout.field = std::move(field);
    if (range.largest) {
        layout.radius_classes =
            RadiusGrid::classes_for(*range.largest, *range.smallest, layout.grid_width, layout.grid_height);
    }
    return layout;
}

namespace {

// The first line of tile `index` of `tiles` along an axis of `lines`: each
// tile has lines / tiles of them, the first lines % tiles one more. The
// products stay within lines, so nothing overflows.
std::uint64_t tile_start(std::uint64_t index, std::uint64_t lines, std::uint64_t tiles) noexcept {
    if (tiles == 0) return 0;
    return index * (lines / tiles) + std::min(index, lines % tiles);
}

// The same with the last lines % tiles one more: a periodic box's. Its last
// tile's squares reach past the box by up to a square, so that inside the
// box it is narrower than its squares; with the line it would have given the
// first tile, the tiles on either side of the wrap differ by less than a
// square inside the box as elsewhere. (With the first tiles wider, at tiles
// of 4 r on 64 x 64, the last tile's side of the wrap stood +0.7 % and the
// first's -0.5 % against the bulk in the half r either side, SE 0.3 %,
// 1 600 seeds; with the last wider +0.2 % and -0.4 %.)
std::uint64_t tile_start_wider_last(std::uint64_t index, std::uint64_t lines, std::uint64_t tiles) noexcept {
    if (tiles == 0) return 0;
    const std::uint64_t narrow = tiles - lines % tiles;
    return index * (lines / tiles) + (index > narrow ? index - narrow : 0);
}

}  // namespace

TileSquares TileLayout::squares_of(std::uint64_t column, std::uint64_t row) const noexcept {
    const auto start = periodic ? tile_start_wider_last : tile_start;
    return TileSquares{start(column, lattice_columns, columns), start(column + 1, lattice_columns, columns),
                       start(row, lattice_rows, rows), start(row + 1, lattice_rows, rows)};
}

CellCoordinates TileLayout::global_cell(double x, double y) const noexcept {
    return {axis_cell(x, r, AxisWindow::of(0, grid_width)), axis_cell(y, r, AxisWindow::of(0, grid_height))};
}

CellWindow TileLayout::window_of(const TileSquares& squares) const noexcept {
    // A dart lies in the tile's squares, up to the far edge that rounding of
    // corner + side can put a unit in the last place beyond; its tests read
    // one cell on each side. Two cells of margin hold all of that.
    constexpr std::uint64_t kMargin = 2;
    const CellCoordinates low = global_cell(static_cast<double>(squares.first_column) * base_size,
                                            static_cast<double>(squares.first_row) * base_size);
    const CellCoordinates high = global_cell(static_cast<double>(squares.end_column) * base_size,
                                             static_cast<double>(squares.end_row) * base_size);
    return CellWindow{{low.column > kMargin ? low.column - kMargin : 0, low.row > kMargin ? low.row - kMargin : 0},
                      {std::min(high.column + kMargin, grid_width - 1), std::min(high.row + kMargin, grid_height - 1)}};
}

bool TileLayout::image_near(const TileSquares& squares, double& x, double& y) const noexcept {
    const double reach = kBorderReach * r;
    const auto near_axis = [reach](double& v, double extent, double low, double high) {
        if (v < low - reach) {
            v += extent;
        } else if (!(v < high + reach)) {
            v -= extent;
        }
        return v >= low - reach && v < high + reach;
    };
    return near_axis(x, width, static_cast<double>(squares.first_column) * base_size,
                     static_cast<double>(squares.end_column) * base_size) &&
           near_axis(y, height, static_cast<double>(squares.first_row) * base_size,
                     static_cast<double>(squares.end_row) * base_size);
}

double TileLayout::border_x1(const TileSquares& squares) const noexcept {
    const double x1 = static_cast<double>(squares.end_column) * base_size;
    return periodic ? std::min(x1, width) : x1;
}

double TileLayout::border_y1(const TileSquares& squares) const noexcept {
    const double y1 = static_cast<double>(squares.end_row) * base_size;
    return periodic ? std::min(y1, height) : y1;
}

namespace {

struct Reach {
    double x0, y0, x1, y1;
};

Reach reach_of(const TileLayout& layout, std::uint64_t column, std::uint64_t row) noexcept {
    const TileSquares squares = layout.squares_of(column, row);
    const double margin = 4.0 * layout.r;
    return Reach{static_cast<double>(squares.first_column) * layout.base_size - margin,
                 static_cast<double>(squares.first_row) * layout.base_size - margin,
                 static_cast<double>(squares.end_column) * layout.base_size + margin,
                 static_cast<double>(squares.end_row) * layout.base_size + margin};
}

}  // namespace

PixelWindow TileLayout::map_window_of(std::uint64_t column, std::uint64_t row) const noexcept {
    if (!field) return PixelWindow{0, 0, 0, 0};
    const Reach reach = reach_of(*this, column, row);
    return field->map_pixels(reach.x0, reach.y0, reach.x1, reach.y1);
}

PixelWindow TileLayout::mask_window_of(std::uint64_t column, std::uint64_t row) const noexcept {
    if (!field) return PixelWindow{0, 0, 0, 0};
    const Reach reach = reach_of(*this, column, row);
    return field->mask_pixels(reach.x0, reach.y0, reach.x1, reach.y1);
}

}  // namespace quorvel::tiles
