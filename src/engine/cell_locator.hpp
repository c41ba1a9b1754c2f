#pragma once
// Which cell of the acceptance grid a coordinate falls in. The cells are
// squares of side r anchored at the origin, `grid_width` columns by
// `grid_height` rows; a coordinate beyond the last column or row belongs to
// it, one below the first (or NaN) to the first. What the cells hold is the
// grid's business (acceptance_grid.hpp); this only names them.
//
// A grid may be a window of that global grid: its columns and rows those of
// the global one from a first column and row on, numbered from there. A
// coordinate's global column is found exactly as for the whole grid, then
// the window's first column is subtracted, so a window and the whole grid
// put every location inside the window in the same cell, rounding included.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/geometry.hpp"

namespace quorvel {

// A cell's column (along x) and row (along y).
struct CellCoordinates {
    std::uint64_t column;
    std::uint64_t row;
};

// One axis of a window of the global grid: `cells` cells from the global
// grid's cell `first` on, numbered from there. The whole grid is the window
// from cell 0.
struct AxisWindow {
    std::uint64_t first = 0;
    std::uint64_t cells = 1;
    double first_value = 0.0;  // first, exact: the grid's indices stay below 2^53
    // first + cells - 1 as a double, rounded down where it is not exact, so
    // that a quotient below it is a cell before the last, whose floor is its
    // truncation.
    double last = 0.0;

    static AxisWindow of(std::uint64_t first, std::uint64_t cells) noexcept {
        const std::uint64_t last_cell = first + cells - 1;
        auto last = static_cast<double>(last_cell);
        if (last > 0x1p63 || static_cast<std::uint64_t>(last) > last_cell) last = std::nextafter(last, 0.0);
        return AxisWindow{first, cells, static_cast<double>(first), last};
    }
};

// The cell of coordinate v along one axis of a window of the grid of cells
// of side `cell_size`: floor(v / cell_size) converted with saturation, less
// the window's first cell, clamped to [0, cells - 1]. The one rule that puts
// a location in a cell, for the engine's grids and the tiles' layout alike.
inline std::uint64_t axis_cell(double v, double cell_size, const AxisWindow& axis) noexcept {
    const double q = v / cell_size;
    if (!(q > axis.first_value)) return 0;
    if (q < axis.last) [[likely]] return static_cast<std::uint64_t>(static_cast<std::int64_t>(q)) - axis.first;
    const std::uint64_t cell = saturating_floor_u64(q) - axis.first;
    return cell < axis.cells - 1 ? cell : axis.cells - 1;
}

class CellLocator {
public:
    CellLocator() = default;
    // Refused memory, for the tables of where the columns and rows start, is
    // AllocationFailure.
    CellLocator(double cell_size, std::uint64_t grid_width, std::uint64_t grid_height)
        : CellLocator(cell_size, CellCoordinates{0, 0}, grid_width, grid_height) {}
    // The window of `grid_width` x `grid_height` cells whose first cell is
    // `first` of the global grid. Its first and last columns and rows take in
    // whatever lies beyond them, as the whole grid's do.
    CellLocator(double cell_size, CellCoordinates first, std::uint64_t grid_width, std::uint64_t grid_height);

    double cell_size() const noexcept { return cell_size_; }
    std::uint64_t grid_width() const noexcept { return columns_.cells; }
    std::uint64_t grid_height() const noexcept { return rows_.cells; }

    // Column (along x) or row (along y) of a coordinate.
    std::uint64_t column_of(double x) const noexcept {
        return axis_cell(x, cell_size_, columns_);
    }
    std::uint64_t row_of(double y) const noexcept {
        return axis_cell(y, cell_size_, rows_);
    }
    CellCoordinates cell_of(double x, double y) const noexcept { return {column_of(x), row_of(y)}; }
    // The cell of (x, y), for a location that lies right of and above one in
    // `near` by no more than a square's side (less than r) along each axis:
    // it is `near` or the next column, and `near` or the next row, found by
    // comparing with where those start instead of dividing. Exact, because
    // the starts are the smallest coordinates that column_of and row_of put
    // there. (A side below r cannot reach two columns on: that would take a
    // rounding error of a third of a cell, and the grid's coordinates stay
    // far below 2^49 cells, where it is less than 2^-3.)
    CellCoordinates cell_near(CellCoordinates near, double x, double y) const noexcept {
        return {near.column + static_cast<std::uint64_t>(x >= column_starts_[near.column + 1]),
                near.row + static_cast<std::uint64_t>(y >= row_starts_[near.row + 1])};
    }
    // Bytes held by the tables of starts.
    std::uint64_t memory_bytes() const noexcept;

private:
    // Entry k, for k from 1 to n - 1, is the smallest coordinate that lies in
    // column (or row) k or beyond; entry n is NaN, which no coordinate reaches,
    // as the last column takes everything beyond. Entry 0 is not read.
    std::vector<double> column_starts_;
    std::vector<double> row_starts_;
    double cell_size_ = 1.0;
    AxisWindow columns_;
    AxisWindow rows_;
};

}  // namespace quorvel
