// Where the columns and rows of the acceptance grid start, worked out once
// when the grid is made, so that the loop finds most cells by comparing.
#include "engine/cell_locator.hpp"

#include <cmath>
#include <limits>

#include "engine/growth.hpp"

namespace quorvel {

namespace {

// Where each of `count` cells along an axis, the first of them global cell
// `first`, starts, for cell_near: the smallest double that `cell_of` puts in
// cell k or beyond. (first + k) x cell_size is within a few units in the last
// place of it, so a short walk finds it.
template <class CellOf>
std::vector<double> axis_starts(std::uint64_t first, std::uint64_t count, double cell_size, CellOf cell_of) {
    std::vector<double> starts;
    reserve_total(starts, count + 1);
    starts.push_back(0.0);
    for (std::uint64_t k = 1; k < count; ++k) {
        double start = static_cast<double>(first + k) * cell_size;
        while (cell_of(start) < k) start = std::nextafter(start, std::numeric_limits<double>::infinity());
        // Cell 0 holds everything up to its end, so this walk stops above it.
        while (cell_of(std::nextafter(start, 0.0)) >= k) start = std::nextafter(start, 0.0);
        starts.push_back(start);
    }
    starts.push_back(std::numeric_limits<double>::quiet_NaN());
    return starts;
}

}  // namespace

CellLocator::CellLocator(double cell_size, CellCoordinates first, std::uint64_t grid_width,
                         std::uint64_t grid_height)
    : cell_size_(cell_size), columns_(AxisWindow::of(first.column, grid_width)),
      rows_(AxisWindow::of(first.row, grid_height)) {
    column_starts_ = axis_starts(first.column, grid_width, cell_size, [this](double x) { return column_of(x); });
    row_starts_ = axis_starts(first.row, grid_height, cell_size, [this](double y) { return row_of(y); });
}

std::uint64_t CellLocator::memory_bytes() const noexcept {
    return (column_starts_.capacity() + row_starts_.capacity()) * sizeof(double);
}

}  // namespace quorvel
