#pragma once
// The acceptance grid: a uniform array of square cells of side r anchored at the
// origin, each listing the accepted points that fall in it. A point closer than
// r to a location lies in that location's cell or one of its eight neighbours,
// so both tests look at no more than 9 cells.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/geometry.hpp"
#include "engine/zeroed_array.hpp"

namespace quorvel {

class AcceptanceGrid {
public:
    AcceptanceGrid() = default;
    // Fails with "capacity overflow" when the cell count overflows 64 bits or
    // cannot be one allocation, and with AllocationFailure when memory is refused.
    AcceptanceGrid(double cell_size, std::uint64_t grid_width, std::uint64_t grid_height);

    // Is some accepted point strictly closer than r to (x, y)?
    bool has_conflict(double x, double y) const;
    // Does the disk of one accepted point strictly contain the square with
    // centre (cx, cy) and half side `half`, its farthest corner included?
    bool covers_square(double cx, double cy, double half) const;
    // Accepts (x, y): either it is in `points` and in its cell, or, when an
    // allocation fails, in neither.
    void insert_point(double x, double y);

    std::span<const Point> points() const noexcept { return points_; }
    void shrink_to_fit() { points_.shrink_to_fit(); }

    double cell_size() const noexcept { return cell_size_; }
    double r_squared() const noexcept { return r_squared_; }
    std::uint64_t grid_width() const noexcept { return grid_width_; }
    std::uint64_t grid_height() const noexcept { return grid_height_; }
    std::uint64_t cell_count() const noexcept { return cells_.size(); }

    // Column (along x) or row (along y) of a coordinate.
    std::uint64_t column_of(double x) const noexcept { return axis_cell(x, grid_width_); }
    std::uint64_t row_of(double y) const noexcept { return axis_cell(y, grid_height_); }
    // The indices stored in the cell at `position`, in stored order.
    std::vector<std::uint64_t> cell_indices(std::uint64_t position) const;
    // Bytes held by the grid and its points.
    std::uint64_t memory_bytes() const noexcept;

private:
    // A cell holds its first two points' coordinates inline, so a scan reads
    // nine cells and never chases an index into `points_`: 98% of cells hold at
    // most one point and more than two occur only in the cells of the last
    // column or row, which reach past the rectangle. A third point and beyond
    // go to `spill_`, marked by the cell's bit in `spilled_`.
    //
    // A coordinate is stored as its bits XOR kEmptyMark, so that all-zero
    // memory is an empty slot: the mark is a signalling NaN that no arithmetic
    // produces, and accepted points are finite.
    static constexpr std::uint64_t kEmptyMark = 0x7FF4D2A15E3C9B07ull;
    struct Slot {
        std::uint64_t x_code;
        std::uint64_t y_code;
        bool empty() const noexcept { return x_code == 0; }
        Point point() const noexcept {
            return Point{std::bit_cast<double>(x_code ^ kEmptyMark), std::bit_cast<double>(y_code ^ kEmptyMark)};
        }
        static Slot of(Point p) noexcept {
            return Slot{std::bit_cast<std::uint64_t>(p.x) ^ kEmptyMark, std::bit_cast<std::uint64_t>(p.y) ^ kEmptyMark};
        }
    };
    struct Cell {
        std::array<Slot, 2> slots;
    };
    static_assert(sizeof(Cell) == 32);
    static constexpr std::uint64_t kSpillWordBits = 64;

    std::uint64_t axis_cell(double v, std::uint64_t n) const noexcept {
        std::uint64_t q = saturating_u64(std::floor(v / cell_size_));
        return q < n - 1 ? q : n - 1;
    }
    bool is_spilled(std::uint64_t position) const noexcept {
        return (spilled_[position / kSpillWordBits] >> (position % kSpillWordBits)) & 1u;
    }

    template <class Test>
    bool any_point_near(std::uint64_t column, std::uint64_t row, Test test) const;
    template <class Test>
    bool any_point_in_cell(std::uint64_t position, Test& test) const;
    // The points registered in a cell, in acceptance order.
    std::vector<Point> cell_points(std::uint64_t position) const;

    ZeroedArray<Cell> cells_;
    ZeroedArray<std::uint64_t> spilled_;
    std::unordered_map<std::uint64_t, std::vector<Point>> spill_;
    std::vector<Point> points_;
    double cell_size_ = 1.0;
    double r_squared_ = 1.0;
    std::uint64_t grid_width_ = 1;
    std::uint64_t grid_height_ = 1;
};

}  // namespace quorvel
