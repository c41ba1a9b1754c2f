#include "engine/acceptance_grid.hpp"

#include <cmath>

#include "engine/growth.hpp"

namespace quorvel {

AcceptanceGrid::AcceptanceGrid(double cell_size, std::uint64_t grid_width, std::uint64_t grid_height)
    : cell_size_(cell_size), r_squared_(cell_size * cell_size), grid_width_(grid_width), grid_height_(grid_height) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(grid_width, grid_height, &count)) panic_capacity_overflow();
    cells_ = ZeroedArray<Cell>::allocate(count);
    spilled_ = ZeroedArray<std::uint64_t>::allocate(count / kSpillWordBits + 1);
}

template <class Test>
bool AcceptanceGrid::any_point_in_cell(std::uint64_t position, Test& test) const {
    if (position >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), position);
    const Cell& cell = cells_[position];
    if (cell.slots[0].empty()) return false;
    if (test(cell.slots[0].point())) return true;
    if (cell.slots[1].empty()) return false;
    if (test(cell.slots[1].point())) return true;
    if (!is_spilled(position)) [[likely]] return false;
    for (const Point& p : spill_.find(position)->second) {
        if (test(p)) return true;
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
    std::uint64_t position = column_of(x) + row_of(y) * grid_width_;
    if (position >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), position);
    Cell& cell = cells_[position];
    Point point{x, y};

    // Make room everywhere first; only then change anything.
    Slot* free_slot = nullptr;
    std::vector<Point>* overflow = nullptr;
    if (cell.slots[0].empty()) {
        free_slot = &cell.slots[0];
    } else if (cell.slots[1].empty()) {
        free_slot = &cell.slots[1];
    } else {
        overflow = &spill_[position];
        reserve_one_more(*overflow);
    }
    reserve_one_more(points_);

    points_.push_back(point);
    if (free_slot != nullptr) {
        *free_slot = Slot::of(point);
    } else {
        overflow->push_back(point);
        spilled_[position / kSpillWordBits] |= std::uint64_t{1} << (position % kSpillWordBits);
    }
}

std::vector<Point> AcceptanceGrid::cell_points(std::uint64_t position) const {
    if (position >= cells_.size()) panic_index_out_of_bounds(cells_.size(), position);
    std::vector<Point> found;
    for (const Slot& slot : cells_[position].slots) {
        if (slot.empty()) return found;
        found.push_back(slot.point());
    }
    if (is_spilled(position)) {
        const auto& more = spill_.find(position)->second;
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// Accepted points are distinct, so a point's coordinates identify its index.
std::vector<std::uint64_t> AcceptanceGrid::cell_indices(std::uint64_t position) const {
    std::vector<std::uint64_t> indices;
    for (const Point& p : cell_points(position)) {
        for (std::uint64_t k = 0; k < points_.size(); ++k) {
            if (std::bit_cast<std::uint64_t>(points_[k].x) == std::bit_cast<std::uint64_t>(p.x) &&
                std::bit_cast<std::uint64_t>(points_[k].y) == std::bit_cast<std::uint64_t>(p.y)) {
                indices.push_back(k);
                break;
            }
        }
    }
    return indices;
}

std::uint64_t AcceptanceGrid::memory_bytes() const noexcept {
    std::uint64_t bytes = cells_.size() * sizeof(Cell) + spilled_.size() * sizeof(std::uint64_t) +
                          points_.capacity() * sizeof(Point);
    for (const auto& [position, more] : spill_) bytes += sizeof(position) + more.capacity() * sizeof(Point);
    return bytes;
}

}  // namespace quorvel
