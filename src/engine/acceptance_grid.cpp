// The grid's storage and its tests: the cells with their chains of spill
// blocks, the accepted points, and what the spill lists add to a block's test.
#include "engine/acceptance_grid.hpp"

#include "engine/growth.hpp"

namespace quorvel {

AcceptanceGrid::AcceptanceGrid(double cell_size, CellCoordinates first, std::uint64_t grid_width,
                               std::uint64_t grid_height)
    : r_squared_(cell_size * cell_size) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(grid_width, grid_height, &count)) panic_capacity_overflow();
    std::uint64_t stored_columns = 0;
    std::uint64_t stored_rows = 0;
    std::uint64_t stored = 0;
    if (__builtin_add_overflow(grid_width, 2 * kBorder, &stored_columns) ||
        __builtin_add_overflow(grid_height, 2 * kBorder, &stored_rows) ||
        __builtin_mul_overflow(stored_columns, stored_rows, &stored)) {
        panic_capacity_overflow();
    }
    cells_ = ZeroedArray<Cell>::allocate(stored);
    stride_ = stored_columns;
    locator_ = CellLocator(cell_size, first, grid_width, grid_height);
}

// The points of a spilled cell's chain of blocks, in acceptance order, until
// `visit` returns true for one.
template <class Visit>
bool AcceptanceGrid::any_spilled_point(const Cell& cell, Visit visit) const {
    const Cell* next = &cell;
    while (next->spill()) {
        const cells::SpillBlock& block = spill_[checked_block(*next)];
        for (const Cell& entry : block.cells) {
            next = &entry;
            if (entry.empty() || entry.spill()) break;
            if (visit(entry.point())) return true;
        }
    }
    return false;
}

// The points of the block's spilled cells, row by row.
template <class Test>
bool AcceptanceGrid::any_in_spill(const Cell* origin, Test& test) const {
    for (std::uint64_t j = 0; j < 3; ++j) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            if (any_spilled_point(origin[i + j * stride_], [&test](Point p) { return test(p.x, p.y); })) return true;
        }
    }
    return false;
}

std::uint64_t AcceptanceGrid::last_block(const Cell& cell) const {
    std::uint64_t block = checked_block(cell);
    while (spill_[block].cells[cells::SpillBlock::kCells - 1].spill()) {
        block = checked_block(spill_[block].cells[cells::SpillBlock::kCells - 1]);
    }
    return block;
}

bool AcceptanceGrid::conflict_in_spill(const Cell* origin, double x, double y) const {
    block_tests::Conflict test{x, y, r_squared_};
    auto one = [&test](double px, double py) { return test.one(px, py); };
    return any_in_spill(origin, one);
}

bool AcceptanceGrid::cover_in_spill(const Cell* origin, double cx, double cy, double half) const {
    block_tests::Cover test{cx, cy, half, r_squared_};
    auto one = [&test](double px, double py) { return test.one(px, py); };
    return any_in_spill(origin, one);
}

unsigned AcceptanceGrid::covered_children(CellCoordinates near, const std::array<double, 2>& cx,
                                          const std::array<double, 2>& cy, double half, unsigned candidates) const {
    const CellCoordinates first = cell_near(near, cx[0], cy[0]);
    const CellCoordinates second = cell_near(first, cx[1], cy[1]);
    const std::array<std::uint64_t, 2> columns{first.column, second.column};
    const std::array<std::uint64_t, 2> rows{first.row, second.row};
    const block_scan::ChildCentres centres{cx, cy};
    // Small squares, most of them, have all four centres in one cell.
    if (columns[0] == columns[1] && rows[0] == rows[1]) [[likely]] {
        return candidates & covered_on_block(block_origin(columns[0], rows[0]), centres, half, candidates);
    }
    // Otherwise the centres share a cell only in pairs along the axis on which
    // their columns (or rows) agree, or not at all: each pair, or each child,
    // is decided on the block of its own cell.
    static constexpr unsigned kAlone[4] = {0b0001, 0b0010, 0b0100, 0b1000};
    static constexpr unsigned kSameRow[2] = {0b0011, 0b1100};
    static constexpr unsigned kSameColumn[2] = {0b0101, 0b1010};
    const std::span<const unsigned> groups = columns[0] == columns[1] ? std::span<const unsigned>(kSameRow)
                                           : rows[0] == rows[1]       ? std::span<const unsigned>(kSameColumn)
                                                                      : std::span<const unsigned>(kAlone);
    unsigned covered = 0;
    for (unsigned group : groups) {
        const unsigned wanted = group & candidates;
        if (wanted == 0) continue;
        const unsigned k = static_cast<unsigned>(std::countr_zero(wanted));
        const Cell* origin = block_origin(columns[k & 1], rows[k >> 1]);
        // One child alone. wanted is not zero, so clearing its lowest bit
        // leaves nothing exactly when that bit was the only one; this is one
        // instruction on every target, where a population count is a library
        // call on the baseline x86-64 one.
        if ((wanted & (wanted - 1)) == 0) {
            if (covers_at(origin, cx[k & 1], cy[k >> 1], half)) covered |= wanted;
            continue;
        }
        covered |= wanted & covered_on_block(origin, centres, half, wanted);
    }
    return covered;
}

unsigned AcceptanceGrid::covered_in_spill(const Cell* origin, const block_scan::ChildCentres& centres, double half,
                                          unsigned wanted, unsigned hits) const {
    for (unsigned j = 0; j < 4; ++j) {
        if ((wanted >> j & 1u) == 0 || (hits >> j & 1u) != 0) continue;
        if (cover_in_spill(origin, centres.x[j & 1], centres.y[j >> 1], half)) hits |= 1u << j;
    }
    return hits;
}

void AcceptanceGrid::prefetch_span(CellCoordinates corner_cell) const noexcept {
    // A square is narrower than a cell, so it spans at most two columns and
    // two rows; the blocks of its locations lie in the 4 x 4 stored cells from
    // (column, row), 64 bytes a row: one or two lines.
    // Addresses are formed as integers: the last of these rows may lie past
    // the array, which a prefetch hint may name but a pointer may not.
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(cells_.data()) +
                                  (corner_cell.column + corner_cell.row * stride_) * sizeof(Cell);
    const std::uintptr_t row_bytes = stride_ * sizeof(Cell);
    for (std::uintptr_t j = 0; j < 4; ++j) {
        std::uintptr_t row = origin + j * row_bytes;
        __builtin_prefetch(reinterpret_cast<const void*>(row));
        __builtin_prefetch(reinterpret_cast<const void*>(row + 4 * sizeof(Cell) - 1));
    }
}

void AcceptanceGrid::make_spill_room(CellCoordinates cell_of_point) {
    std::uint64_t position = stored_position(cell_of_point.column, cell_of_point.row);
    if (position >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), position);
    const Cell& cell = cells_[position];
    // A second point starts a block, and a point that finds its cell's last
    // block full starts the next one.
    if (!cell.empty() && (!cell.spill() || !spill_[last_block(cell)].cells[cells::SpillBlock::kCells - 1].empty())) {
        reserve_room(spill_, 1);
    }
}

void AcceptanceGrid::make_room_for_point(CellCoordinates cell_of_point) {
    make_spill_room(cell_of_point);
    reserve_room(points_, 1);
}

void AcceptanceGrid::insert_outside_point(double x, double y) {
    const CellCoordinates cell = cell_of(x, y);
    make_spill_room(cell);
    place_in_cell(cell, Point{x, y});
}

void AcceptanceGrid::place_in_cell(CellCoordinates cell_of_point, Point point) noexcept {
    std::uint64_t position = stored_position(cell_of_point.column, cell_of_point.row);
    Cell& cell = cells_[position];
    if (cell.empty()) {
        cell = Cell::of(point);
        return;
    }
    if (!cell.spill()) {
        cells::SpillBlock started{};
        started.cells[0] = cell;
        started.cells[1] = Cell::of(point);
        cell = Cell::spill_marker(spill_.size());
        spill_.push_back(started);
        return;
    }
    cells::SpillBlock& last = spill_[last_block(cell)];
    for (Cell& entry : last.cells) {
        if (entry.empty()) {
            entry = Cell::of(point);
            return;
        }
    }
    // Full: its last point moves on to the next block, which it names.
    Cell& tail = last.cells[cells::SpillBlock::kCells - 1];
    cells::SpillBlock next{};
    next.cells[0] = tail;
    next.cells[1] = Cell::of(point);
    tail = Cell::spill_marker(spill_.size());
    spill_.push_back(next);
}

void AcceptanceGrid::reserve_points(std::uint64_t count) { reserve_total(points_, count); }

void AcceptanceGrid::release_spare_room() noexcept {
    // A refused reallocation only keeps the room; nothing else depends on it.
    if (points_.capacity() - points_.size() > points_.size() / 8) points_.shrink_to_fit();
}

std::vector<Point> AcceptanceGrid::cell_points(std::uint64_t column, std::uint64_t row) const {
    const Cell& cell = cells_[stored_position(column, row)];
    if (cell.empty()) return {};
    if (!cell.spill()) return {cell.point()};
    std::vector<Point> found;
    any_spilled_point(cell, [&found](Point p) {
        found.push_back(p);
        return false;
    });
    return found;
}

std::uint64_t AcceptanceGrid::memory_bytes() const noexcept {
    return cells_.size() * sizeof(Cell) + points_.capacity() * sizeof(Point) + locator_.memory_bytes() +
           spill_.capacity() * sizeof(cells::SpillBlock);
}

}  // namespace quorvel
