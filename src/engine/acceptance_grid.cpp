#include "engine/acceptance_grid.hpp"

#include <cmath>

#include "engine/growth.hpp"

namespace quorvel {

AcceptanceGrid::AcceptanceGrid(double cell_size, std::uint64_t grid_width, std::uint64_t grid_height)
    : cell_size_(cell_size), r_squared_(cell_size * cell_size), grid_width_(grid_width), grid_height_(grid_height) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(grid_width, grid_height, &count)) panic_capacity_overflow();
    cells_ = ZeroedArray<Cell>::allocate(count);
}

const Point& AcceptanceGrid::point_at(std::uint64_t index) const {
    if (index >= points_.size()) [[unlikely]] panic_index_out_of_bounds(points_.size(), index);
    return points_[index];
}

template <class Test>
bool AcceptanceGrid::any_point_in_cell(std::uint64_t position, Test& test) const {
    if (position >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), position);
    const Cell& cell = cells_[position];
    for (std::uint32_t slot : cell.slots) {
        if (slot == 0) return false;
        if (test(point_at(slot - 1u))) return true;
    }
    auto spilled = spill_.find(position);
    if (spilled == spill_.end()) return false;
    for (std::uint32_t index : spilled->second) {
        if (test(point_at(index))) return true;
    }
    return false;
}

// The answer is a yes/no over the whole 3x3 block, so the cells are visited
// row by row, the order in which they lie in memory.
template <class Test>
bool AcceptanceGrid::any_point_near(std::uint64_t column, std::uint64_t row, Test test) const {
    std::uint64_t first_column = column >= 1 ? column - 1 : 0;
    std::uint64_t last_column = column + 1 < grid_width_ ? column + 1 : grid_width_ - 1;
    std::uint64_t first_row = row >= 1 ? row - 1 : 0;
    std::uint64_t last_row = row + 1 < grid_height_ ? row + 1 : grid_height_ - 1;
    for (std::uint64_t j = first_row; j <= last_row; ++j) {
        for (std::uint64_t i = first_column; i <= last_column; ++i) {
            if (any_point_in_cell(i + j * grid_width_, test)) return true;
        }
    }
    return false;
}

bool AcceptanceGrid::has_conflict(double x, double y) const {
    return any_point_near(column_of(x), row_of(y), [x, y, this](const Point& p) {
        double dx = x - p.x;
        double dy = y - p.y;
        double dx2 = dx * dx;
        double dy2 = dy * dy;
        return dx2 + dy2 < r_squared_;
    });
}

bool AcceptanceGrid::covers_square(double cx, double cy, double half) const {
    return any_point_near(column_of(cx), row_of(cy), [cx, cy, half, this](const Point& p) {
        double ex = std::fabs(cx - p.x) + half;
        double ey = std::fabs(cy - p.y) + half;
        double ex2 = ex * ex;
        double ey2 = ey * ey;
        return ex2 + ey2 < r_squared_;
    });
}

void AcceptanceGrid::insert_point(double x, double y) {
    std::uint64_t index = points_.size();
    if (index >= kMaxPoints) panic_capacity_overflow();
    std::uint64_t position = column_of(x) + row_of(y) * grid_width_;
    if (position >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), position);
    Cell& cell = cells_[position];

    // Make room everywhere first; only then change anything.
    std::vector<std::uint32_t>* overflow = nullptr;
    std::size_t free_slot = 0;
    while (free_slot < cell.slots.size() && cell.slots[free_slot] != 0) ++free_slot;
    if (free_slot == cell.slots.size()) {
        overflow = &spill_[position];
        reserve_one_more(*overflow);
    }
    reserve_one_more(points_);

    points_.push_back(Point{x, y});
    auto stored = static_cast<std::uint32_t>(index);
    if (overflow != nullptr) {
        overflow->push_back(stored);
    } else {
        cell.slots[free_slot] = stored + 1u;
    }
}

std::vector<std::uint64_t> AcceptanceGrid::cell_indices(std::uint64_t position) const {
    if (position >= cells_.size()) panic_index_out_of_bounds(cells_.size(), position);
    std::vector<std::uint64_t> indices;
    for (std::uint32_t slot : cells_[position].slots) {
        if (slot == 0) return indices;
        indices.push_back(slot - 1u);
    }
    if (auto spilled = spill_.find(position); spilled != spill_.end()) {
        indices.insert(indices.end(), spilled->second.begin(), spilled->second.end());
    }
    return indices;
}

std::uint64_t AcceptanceGrid::memory_bytes() const noexcept {
    std::uint64_t bytes = cells_.size() * sizeof(Cell) + points_.capacity() * sizeof(Point);
    for (const auto& [position, indices] : spill_) bytes += sizeof(position) + indices.capacity() * sizeof(std::uint32_t);
    return bytes;
}

}  // namespace quorvel
