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
    for (unsigned k = 0; k < classes_; ++k) {
        sides_[k] = std::ldexp(largest, -static_cast<int>(k));
        scales_[k] = std::ldexp(1.0, static_cast<int>(k));
    }
    inverse_side_ = 1.0 / largest;
    reserve_total(present_, cells);
    present_.resize(cells, 0);
    reserve_total(cells_[0], cells);
    cells_[0].resize(cells, kEmpty);
    for (unsigned k = 1; k < classes_; ++k) {
        reserve_total(pages_[k], cells);
        pages_[k].resize(cells, 0);
    }
}

unsigned RadiusGrid::level_of(double rho) const noexcept {
    unsigned k = 0;
    while (k + 1 < classes_ && sides_[k + 1] >= rho) ++k;
    return k;
}

unsigned RadiusGrid::classes_around(Quotients q) const noexcept {
    const ClassCell c = cell_of(q, 0);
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
    const Quotients q = quotients(x, y);
    const std::uint64_t column = global_axis(q.x, 0, global_columns_);
    const std::uint64_t row = global_axis(q.y, 0, global_rows_);
    return column >= first_.column && column - first_.column < columns_ && row >= first_.row &&
           row - first_.row < rows_;
}

template <class Test>
bool RadiusGrid::any_in_class(unsigned k, Quotients q, double rho, Test test) const noexcept {
    const double side = sides_[k];
    const double reach = LargerDisk::reach(rho, side);
    const ClassCell centre = cell_of(q, k);
    ClassCell low = centre, high = centre;
    if (reach != side) {
        // Narrower cells than the query's reach: those within it. The reach in
        // cells is rounded, and the cell more on each side holds what that
        // rounding could leave out.
        const double cells = reach * inverse_side_;
        low = cell_of(Quotients{q.x - cells, q.y - cells}, k);
        high = cell_of(Quotients{q.x + cells, q.y + cells}, k);
    }
    // Otherwise no point of the class reaches beyond a cell: the 3 x 3 block.
    const std::uint64_t c0 = low.column > 0 ? low.column - 1 : 0;
    const std::uint64_t c1 = std::min(high.column + 1, class_columns(k) - 1);
    const std::uint64_t r0 = low.row > 0 ? low.row - 1 : 0;
    const std::uint64_t r1 = std::min(high.row + 1, class_rows(k) - 1);
    if (k == 0) {
        // The block's cells lie in three runs of memory: every inline point
        // tested, empty cells failing by their NaN, and the spilled points
        // walked only when some cell has them (rare: a second point in a
        // cell of its own radius's class).
        bool hit = false, spilled = false;
        for (std::uint64_t row = r0; row <= r1; ++row) {
            const Entry* line = &cells_[0][row * columns_];
            for (std::uint64_t column = c0; column <= c1; ++column) {
                hit |= test(line[column]);
                spilled |= line[column].next != 0;
            }
        }
        cells_read_ += (r1 - r0 + 1) * (c1 - c0 + 1);
        if (hit) return true;
        if (!spilled) return false;
        for (std::uint64_t row = r0; row <= r1; ++row) {
            for (std::uint64_t column = c0; column <= c1; ++column) {
                for (std::uint32_t i = cells_[0][row * columns_ + column].next; i != 0; i = spilled_[i - 1].next) {
                    if (test(spilled_[i - 1])) return true;
                }
            }
        }
        return false;
    }
    // Class k > 0, page by page (the pages of class-0 cells without points
    // of the class passed over whole: most of a wide reach beside a dense
    // part), each page's rows runs of memory tested as class 0's are.
    bool spilled = false;
    const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
    for (std::uint64_t page_row = r0 >> k; page_row <= r1 >> k; ++page_row) {
        for (std::uint64_t page_column = c0 >> k; page_column <= c1 >> k; ++page_column) {
            ++cells_read_;
            const std::uint32_t page = pages_[k][page_row * columns_ + page_column];
            if (page == 0) continue;
            const Entry* cells = &cells_[k][std::uint64_t{page - 1} << (2 * k)];
            const std::uint64_t row_end = std::min(r1, ((page_row + 1) << k) - 1);
            const std::uint64_t column_first = std::max(c0, page_column << k) & mask;
            const std::uint64_t column_end = std::min(c1, ((page_column + 1) << k) - 1) & mask;
            bool hit = false;
            for (std::uint64_t row = std::max(r0, page_row << k); row <= row_end; ++row) {
                const Entry* line = cells + ((row & mask) << k);
                for (std::uint64_t column = column_first; column <= column_end; ++column) {
                    hit |= test(line[column]);
                    spilled |= line[column].next != 0;
                }
                cells_read_ += column_end - column_first + 1;
            }
            if (hit) return true;
        }
    }
    if (!spilled) return false;
    for (std::uint64_t row = r0; row <= r1; ++row) {
        for (std::uint64_t column = c0; column <= c1; ++column) {
            const Entry* first = cell(k, column, row);
            if (first == nullptr) continue;
            for (std::uint32_t i = first->next; i != 0; i = spilled_[i - 1].next) {
                if (test(spilled_[i - 1])) return true;
            }
        }
    }
    return false;
}

template <class Test>
bool RadiusGrid::any_around(Quotients q, double rho, Test test) const noexcept {
    // One class (a constant radius): its block, as the scalar grid reads it.
    if (classes_ == 1) return any_in_class(0, q, rho, test);
    unsigned present = classes_around(q);
    const unsigned own = level_of(rho);
    if (present >> own & 1u) {
        if (any_in_class(own, q, rho, test)) return true;
        present &= ~(1u << own);
    }
    while (present != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(present));
        present &= present - 1;
        if (any_in_class(k, q, rho, test)) return true;
    }
    return false;
}

bool RadiusGrid::has_conflict(double x, double y, double rho) const noexcept {
    // The scalar grid's expressions (block_tests.hpp), with the rule's
    // distance in place of r.
    return any_around(quotients(x, y), rho, [&](const Entry& e) {
        const double dx = x - e.x;
        const double dy = y - e.y;
        const double dx2 = dx * dx;
        const double dy2 = dy * dy;
        const double m = LargerDisk::separation(rho, e.rho);
        return dx2 + dy2 < m * m;
    });
}

bool RadiusGrid::covers_square(double cx, double cy, double half, double bound) const noexcept {
    return any_around(quotients(cx, cy), bound, [&](const Entry& e) {
        const double ex = std::fabs(cx - e.x) + half;
        const double ey = std::fabs(cy - e.y) + half;
        const double ex2 = ex * ex;
        const double ey2 = ey * ey;
        const double m = LargerDisk::separation(bound, e.rho);
        return ex2 + ey2 < m * m;
    });
}

void RadiusGrid::make_room_for_point(double x, double y, double rho) {
    if (spilled_.size() >= 0xFFFFFFFEu) panic_capacity_overflow();
    reserve_room(spilled_, 1);
    reserve_room(own_points_, 1);
    reserve_room(own_radii_, 1);
    const unsigned k = level_of(rho);
    if (k == 0) return;
    const ClassCell c = cell_of(quotients(x, y), k);
    if (pages_[k][(c.row >> k) * columns_ + (c.column >> k)] == 0) reserve_room(cells_[k], std::uint64_t{1} << (2 * k));
}

void RadiusGrid::insert_prepared(double x, double y, double rho, bool own) noexcept {
    const unsigned k = level_of(rho);
    const ClassCell c = cell_of(quotients(x, y), k);
    const std::uint64_t cell0 = (c.row >> k) * columns_ + (c.column >> k);
    if (k > 0 && pages_[k][cell0] == 0) {
        const std::uint64_t page_size = std::uint64_t{1} << (2 * k);
        pages_[k][cell0] = static_cast<std::uint32_t>(cells_[k].size() / page_size + 1);
        cells_[k].resize(cells_[k].size() + page_size, kEmpty);  // within the room made
    }
    present_[cell0] |= std::uint32_t{1} << k;
    Entry* slot = cell_slot(k, c.column, c.row);
    if (slot->rho == 0.0) {
        *slot = Entry{x, y, rho, 0};
    } else {
        spilled_.push_back(Entry{x, y, rho, slot->next});
        slot->next = static_cast<std::uint32_t>(spilled_.size());
    }
    if (own) {
        own_points_.push_back(Point{x, y});
        own_radii_.push_back(rho);
    }
}

void RadiusGrid::reserve_points(std::uint64_t count) {
    reserve_total(own_points_, count);
    reserve_total(own_radii_, count);
    reserve_total(spilled_, count);
}

void RadiusGrid::insert_reserved(double x, double y, double rho, bool own) {
    if (own_points_.size() >= own_points_.capacity() || spilled_.size() >= spilled_.capacity()) {
        insert(x, y, rho, own);
        return;
    }
    const unsigned k = level_of(rho);
    if (k > 0) {
        const ClassCell c = cell_of(quotients(x, y), k);
        if (pages_[k][(c.row >> k) * columns_ + (c.column >> k)] == 0) {
            reserve_room(cells_[k], std::uint64_t{1} << (2 * k));
        }
    }
    insert_prepared(x, y, rho, own);
}

std::uint64_t RadiusGrid::memory_bytes() const noexcept {
    std::uint64_t bytes = spilled_.capacity() * sizeof(Entry) + own_points_.capacity() * sizeof(Point) +
                          own_radii_.capacity() * sizeof(double) + present_.capacity() * sizeof(std::uint32_t);
    for (unsigned k = 0; k < kMaxClasses; ++k) {
        bytes += pages_[k].capacity() * sizeof(std::uint32_t) + cells_[k].capacity() * sizeof(Entry);
    }
    return bytes;
}

}  // namespace quorvel
