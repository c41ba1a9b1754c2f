#pragma once
// The acceptance grid: a uniform array of square cells of side r anchored at the
// origin, each listing the accepted points that fall in it. A point closer than
// r to a location lies in that location's cell or one of its eight neighbours,
// so both tests look at no more than 9 cells.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/geometry.hpp"
#include "engine/zeroed_array.hpp"

namespace quorvel {

class AcceptanceGrid {
public:
    // A slot holds a point index + 1 in 32 bits, so zeroed memory is an empty
    // grid and at most 2^32 - 1 points can be accepted.
    static constexpr std::uint64_t kMaxPoints = 0xFFFFFFFFu;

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
    // Four inline slots, each a point index + 1 (0: empty), filled in order.
    // A fifth point and beyond (only in cells of the last column or row, which
    // extend past the rectangle, or within the rounding allowance) spills into
    // `spill_`, in acceptance order after the inline ones.
    struct Cell {
        std::array<std::uint32_t, 4> slots;
    };
    static_assert(sizeof(Cell) == 16);

    std::uint64_t axis_cell(double v, std::uint64_t n) const noexcept {
        std::uint64_t q = saturating_u64(std::floor(v / cell_size_));
        return q < n - 1 ? q : n - 1;
    }

    template <class Test>
    bool any_point_near(std::uint64_t column, std::uint64_t row, Test test) const;
    template <class Test>
    bool any_point_in_cell(std::uint64_t position, Test& test) const;
    const Point& point_at(std::uint64_t index) const;

    ZeroedArray<Cell> cells_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> spill_;
    std::vector<Point> points_;
    double cell_size_ = 1.0;
    double r_squared_ = 1.0;
    std::uint64_t grid_width_ = 1;
    std::uint64_t grid_height_ = 1;
};

}  // namespace quorvel
