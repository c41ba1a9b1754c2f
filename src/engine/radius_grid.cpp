#include "engine/radius_grid.hpp"

#include <algorithm>
#include <cmath>

#include "engine/geometry.hpp"
#include "engine/growth.hpp"
#include "errors/panic.hpp"

namespace quorvel {

unsigned RadiusGrid::classes_for(double largest, double smallest, std::uint64_t global_columns,
                                 std::uint64_t global_rows) noexcept {
    // A class's global counts, the class-0 counts times 2^k, stay below 2^62.
    const std::uint64_t widest = std::max(global_columns, global_rows);
    unsigned classes = 1;
    while (classes < kMaxClasses && std::ldexp(largest, -static_cast<int>(classes)) >= smallest &&
           (widest >> (61 - classes)) == 0) {
        ++classes;
    }
    return classes;
}

RadiusGrid::RadiusGrid(double largest, unsigned classes, CellCoordinates first, std::uint64_t columns,
                       std::uint64_t rows, std::uint64_t global_columns, std::uint64_t global_rows)
    : classes_(std::clamp(classes, 1u, kMaxClasses)), first_(first), columns_(columns), rows_(rows),
      global_columns_(global_columns), global_rows_(global_rows) {
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(columns, rows, &cells)) panic_capacity_overflow();
    for (unsigned k = 0; k < classes_; ++k) sides_[k] = std::ldexp(largest, -static_cast<int>(k));
    reserve_total(present_, cells);
    present_.resize(cells, 0);
    reserve_total(heads_[0], cells);
    heads_[0].resize(cells, 0);
    for (unsigned k = 1; k < classes_; ++k) {
        reserve_total(pages_[k], cells);
        pages_[k].resize(cells, 0);
    }
}

std::uint64_t RadiusGrid::global_axis(double v, unsigned k, std::uint64_t global_count) const noexcept {
    const std::uint64_t cell = saturating_floor_u64(v / sides_[k]);
    const std::uint64_t last = (global_count << k) - 1;
    return cell < last ? cell : last;
}

RadiusGrid::ClassCell RadiusGrid::cell_of(double x, double y, unsigned k) const noexcept {
    const std::uint64_t column = global_axis(x, k, global_columns_);
    const std::uint64_t row = global_axis(y, k, global_rows_);
    const std::uint64_t first_column = first_.column << k;
    const std::uint64_t first_row = first_.row << k;
    const std::uint64_t local_column = column > first_column ? column - first_column : 0;
    const std::uint64_t local_row = row > first_row ? row - first_row : 0;
    return {std::min(local_column, class_columns(k) - 1), std::min(local_row, class_rows(k) - 1)};
}

std::uint32_t RadiusGrid::head(unsigned k, std::uint64_t column, std::uint64_t row) const noexcept {
    if (k == 0) return heads_[0][row * columns_ + column];
    const std::uint32_t page = pages_[k][(row >> k) * columns_ + (column >> k)];
    if (page == 0) return 0;
    const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
    return heads_[k][(std::uint64_t{page - 1} << (2 * k)) + ((row & mask) << k) + (column & mask)];
}

std::uint32_t* RadiusGrid::head_slot(unsigned k, std::uint64_t column, std::uint64_t row) noexcept {
    if (k == 0) return &heads_[0][row * columns_ + column];
    const std::uint32_t page = pages_[k][(row >> k) * columns_ + (column >> k)];
    const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
    return &heads_[k][(std::uint64_t{page - 1} << (2 * k)) + ((row & mask) << k) + (column & mask)];
}

unsigned RadiusGrid::level_of(double rho) const noexcept {
    unsigned k = 0;
    while (k + 1 < classes_ && sides_[k + 1] >= rho) ++k;
    return k;
}

unsigned RadiusGrid::classes_around(double x, double y) const noexcept {
    const ClassCell c = cell_of(x, y, 0);
    const std::uint64_t c0 = c.column > 0 ? c.column - 1 : 0;
    const std::uint64_t c1 = std::min(c.column + 1, columns_ - 1);
    const std::uint64_t r0 = c.row > 0 ? c.row - 1 : 0;
    const std::uint64_t r1 = std::min(c.row + 1, rows_ - 1);
    std::uint32_t present = 0;
    for (std::uint64_t row = r0; row <= r1; ++row) {
        for (std::uint64_t column = c0; column <= c1; ++column) present |= present_[row * columns_ + column];
    }
    return present;
}

bool RadiusGrid::in_window(double x, double y) const noexcept {
    const std::uint64_t column = global_axis(x, 0, global_columns_);
    const std::uint64_t row = global_axis(y, 0, global_rows_);
    return column >= first_.column && column - first_.column < columns_ && row >= first_.row &&
           row - first_.row < rows_;
}

template <class Test>
bool RadiusGrid::any_in_class(unsigned k, double x, double y, double rho, Test test) const noexcept {
    const double side = sides_[k];
    const double reach = LargerDisk::reach(rho, side);
    ClassCell low, high;
    if (reach == side) {
        // No point of the class reaches beyond a cell: the 3 x 3 block.
        low = high = cell_of(x, y, k);
    } else {
        // Narrower cells than the query's reach: those within it.
        low = cell_of(x - reach, y - reach, k);
        high = cell_of(x + reach, y + reach, k);
    }
    const std::uint64_t c0 = low.column > 0 ? low.column - 1 : 0;
    const std::uint64_t c1 = std::min(high.column + 1, class_columns(k) - 1);
    const std::uint64_t r0 = low.row > 0 ? low.row - 1 : 0;
    const std::uint64_t r1 = std::min(high.row + 1, class_rows(k) - 1);
    cells_read_ += (c1 - c0 + 1) * (r1 - r0 + 1);
    for (std::uint64_t row = r0; row <= r1; ++row) {
        for (std::uint64_t column = c0; column <= c1; ++column) {
            for (std::uint32_t i = head(k, column, row); i != 0; i = entries_[i - 1].next) {
                if (test(entries_[i - 1])) return true;
            }
        }
    }
    return false;
}

bool RadiusGrid::has_conflict(double x, double y, double rho) const noexcept {
    unsigned present = classes_around(x, y);
    while (present != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(present));
        present &= present - 1;
        // The scalar grid's expressions (block_tests.hpp), with the rule's
        // distance in place of r.
        const bool hit = any_in_class(k, x, y, rho, [&](const Entry& e) {
            const double dx = x - e.x;
            const double dy = y - e.y;
            const double dx2 = dx * dx;
            const double dy2 = dy * dy;
            const double m = LargerDisk::separation(rho, e.rho);
            return dx2 + dy2 < m * m;
        });
        if (hit) return true;
    }
    return false;
}

bool RadiusGrid::covers_square(double cx, double cy, double half, double bound) const noexcept {
    unsigned present = classes_around(cx, cy);
    while (present != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(present));
        present &= present - 1;
        const bool hit = any_in_class(k, cx, cy, bound, [&](const Entry& e) {
            const double ex = std::fabs(cx - e.x) + half;
            const double ey = std::fabs(cy - e.y) + half;
            const double ex2 = ex * ex;
            const double ey2 = ey * ey;
            const double m = LargerDisk::separation(bound, e.rho);
            return ex2 + ey2 < m * m;
        });
        if (hit) return true;
    }
    return false;
}

void RadiusGrid::make_room_for_point(double x, double y, double rho) {
    if (entries_.size() >= 0xFFFFFFFEu) panic_capacity_overflow();
    reserve_room(entries_, 1);
    reserve_room(own_points_, 1);
    reserve_room(own_radii_, 1);
    const unsigned k = level_of(rho);
    if (k == 0) return;
    const ClassCell c = cell_of(x, y, k);
    if (pages_[k][(c.row >> k) * columns_ + (c.column >> k)] == 0) reserve_room(heads_[k], std::uint64_t{1} << (2 * k));
}

void RadiusGrid::insert_prepared(double x, double y, double rho, bool own) noexcept {
    const unsigned k = level_of(rho);
    const ClassCell c = cell_of(x, y, k);
    const std::uint64_t cell0 = (c.row >> k) * columns_ + (c.column >> k);
    if (k > 0 && pages_[k][cell0] == 0) {
        const std::uint64_t page_size = std::uint64_t{1} << (2 * k);
        pages_[k][cell0] = static_cast<std::uint32_t>(heads_[k].size() / page_size + 1);
        heads_[k].resize(heads_[k].size() + page_size, 0);  // within the room made
    }
    present_[cell0] |= std::uint32_t{1} << k;
    std::uint32_t* slot = head_slot(k, c.column, c.row);
    entries_.push_back(Entry{x, y, rho, *slot});
    *slot = static_cast<std::uint32_t>(entries_.size());
    if (own) {
        own_points_.push_back(Point{x, y});
        own_radii_.push_back(rho);
    }
}

void RadiusGrid::reserve_points(std::uint64_t count) {
    reserve_total(entries_, count);
    reserve_total(own_points_, count);
    reserve_total(own_radii_, count);
}

std::uint64_t RadiusGrid::memory_bytes() const noexcept {
    std::uint64_t bytes = entries_.capacity() * sizeof(Entry) + own_points_.capacity() * sizeof(Point) +
                          own_radii_.capacity() * sizeof(double) + present_.capacity() * sizeof(std::uint32_t);
    for (unsigned k = 0; k < kMaxClasses; ++k) {
        bytes += (pages_[k].capacity() + heads_[k].capacity()) * sizeof(std::uint32_t);
    }
    return bytes;
}

}  // namespace quorvel
