#pragma once
// The acceptance grid: the accepted points, in order of acceptance, and a
// uniform array of square cells of side r, each listing the points that fall
// in it (inline, or in spill blocks: cell_layout.hpp). A point closer than r to
// a location lies in that location's cell or one of its eight neighbours, so
// both tests look at no more than 9 cells. Which cell a coordinate falls in
// is the CellLocator's (cell_locator.hpp); the grid stores and tests.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/block_scan.hpp"
#include "engine/block_tests.hpp"
#include "engine/cell_layout.hpp"
#include "engine/cell_locator.hpp"
#include "engine/geometry.hpp"
#include "engine/zeroed_array.hpp"
#include "errors/panic.hpp"

namespace quorvel {

class AcceptanceGrid {
public:
    AcceptanceGrid() = default;
    // Fails with "capacity overflow" when the cell count overflows 64 bits or
    // cannot be one allocation, and with AllocationFailure when memory is refused.
    AcceptanceGrid(double cell_size, std::uint64_t grid_width, std::uint64_t grid_height)
        : AcceptanceGrid(cell_size, CellCoordinates{0, 0}, grid_width, grid_height) {}
    // A window of the global grid, `grid_width` x `grid_height` cells from its
    // cell `first` on (CellLocator): for a state that fills part of a larger
    // rectangle, with every location in global coordinates.
    AcceptanceGrid(double cell_size, CellCoordinates first, std::uint64_t grid_width, std::uint64_t grid_height);

    // Is some accepted point strictly closer than r to (x, y)?
    bool has_conflict(double x, double y) const { return has_conflict(cell_of(x, y), x, y); }
    // The same, with the cell of (x, y) already known.
    bool has_conflict(CellCoordinates cell, double x, double y) const {
        const Cell* origin = block_origin(cell.column, cell.row);
        block_scan::BlockHit found = block_scan::current().conflict(origin, stride_, x, y, r_squared_);
        if (found.spilled && !found.hit) [[unlikely]] return conflict_in_spill(origin, x, y);
        return found.hit;
    }
    // Does the disk of one accepted point strictly contain the square with
    // centre (cx, cy) and half side `half`, its farthest corner included?
    bool covers_square(double cx, double cy, double half) const {
        return covers_square(cell_of(cx, cy), cx, cy, half);
    }
    // The same, with the cell of the centre already known.
    bool covers_square(CellCoordinates centre_cell, double cx, double cy, double half) const {
        return covers_at(block_origin(centre_cell.column, centre_cell.row), cx, cy, half);
    }
    // The same test for the four children of a split square, of half side
    // `half`: child k has centre (cx[k & 1], cy[k >> 1]). Returns the children
    // among `candidates` (bit k for child k) that are covered, each decided
    // on the block of its own centre's cell exactly as covers_square does.
    unsigned covered_children(const std::array<double, 2>& cx, const std::array<double, 2>& cy, double half,
                              unsigned candidates) const {
        return covered_children(cell_of(cx[0], cy[0]), cx, cy, half, candidates);
    }
    // The same, `near` being the cell of a location no further right or up
    // than the first centre, and at most a square's side from the second.
    unsigned covered_children(CellCoordinates near, const std::array<double, 2>& cx, const std::array<double, 2>& cy,
                              double half, unsigned candidates) const;
    // Makes the room that accepting (x, y) needs, changing nothing the tests
    // see; after it, insert_prepared_point(x, y) accepts (x, y) into `points`
    // and into its cell, and cannot fail.
    void make_room_for_point(double x, double y) { make_room_for_point(cell_of(x, y)); }
    void insert_prepared_point(double x, double y) noexcept { insert_prepared_point(cell_of(x, y), x, y); }
    // The same, with the point's cell already known.
    void make_room_for_point(CellCoordinates cell);
    void insert_prepared_point(CellCoordinates cell, double x, double y) noexcept {
        const Point point{x, y};
        points_.push_back(point);
        place_in_cell(cell, point);
    }
    // Accepts (x, y) whole: room, then the point. Refused memory changes nothing.
    void insert_point(double x, double y) {
        const CellCoordinates cell = cell_of(x, y);
        make_room_for_point(cell);
        insert_prepared_point(cell, x, y);
    }
    // A point that constrains the tests but is not one of this grid's own:
    // it goes into its cell, not into points(). For the accepted points of a
    // neighbouring part of the rectangle. Refused memory changes nothing.
    void insert_outside_point(double x, double y);

    // Hints the cache to fetch every cell that the tests of a square, whose
    // lower-left corner lies in `corner_cell`, and its dart and children read.
    void prefetch_span(CellCoordinates corner_cell) const noexcept;

    std::span<const Point> points() const noexcept { return points_; }
    // Room for `count` points in all, so that accepting up to that many does
    // not copy them as the array grows.
    void reserve_points(std::uint64_t count);
    // Hands the points over, leaving none; the cells keep theirs.
    std::vector<Point> take_points() noexcept { return std::move(points_); }
    // Gives back the room that doubling left at the end of `points`, when it
    // is large enough to matter.
    void release_spare_room() noexcept;

    double r_squared() const noexcept { return r_squared_; }
    std::uint64_t cell_count() const noexcept { return locator_.grid_width() * locator_.grid_height(); }

    // Where the cells are (CellLocator).
    double cell_size() const noexcept { return locator_.cell_size(); }
    std::uint64_t grid_width() const noexcept { return locator_.grid_width(); }
    std::uint64_t grid_height() const noexcept { return locator_.grid_height(); }
    std::uint64_t column_of(double x) const noexcept { return locator_.column_of(x); }
    std::uint64_t row_of(double y) const noexcept { return locator_.row_of(y); }
    CellCoordinates cell_of(double x, double y) const noexcept { return locator_.cell_of(x, y); }
    CellCoordinates cell_near(CellCoordinates near, double x, double y) const noexcept {
        return locator_.cell_near(near, x, y);
    }
    // Bytes held by the grid and its points.
    std::uint64_t memory_bytes() const noexcept;

private:
    friend struct TestAccess;
    using Cell = cells::Cell;

    // The cells are stored with a border of empty cells on every side, so
    // every block is a full 3x3 of stored cells: at the grid's edges the
    // border stands in for the cells the clamped block leaves out.
    static constexpr std::uint64_t kBorder = 1;

    std::uint64_t stored_position(std::uint64_t column, std::uint64_t row) const noexcept {
        return (column + kBorder) + (row + kBorder) * stride_;
    }
    // The first stored cell of the block around (column, row), range-checked.
    const Cell* block_origin(std::uint64_t column, std::uint64_t row) const {
        std::uint64_t origin = column + row * stride_;
        std::uint64_t last = origin + 2 * stride_ + 2;
        if (last >= cells_.size()) [[unlikely]] panic_index_out_of_bounds(cells_.size(), last);
        return cells_.data() + origin;
    }

    // Spilled cells are rare (a second point in one cell), so their blocks are
    // read only when a marker was seen in the block, out of the tests' way.
    template <class Visit>
    bool any_spilled_point(const Cell& cell, Visit visit) const;
    template <class Test>
    bool any_in_spill(const Cell* origin, Test& test) const;
    [[gnu::noinline]] bool conflict_in_spill(const Cell* origin, double x, double y) const;
    [[gnu::noinline]] bool cover_in_spill(const Cell* origin, double cx, double cy, double half) const;
    bool covers_at(const Cell* origin, double cx, double cy, double half) const {
        block_scan::BlockHit found = block_scan::current().cover(origin, stride_, cx, cy, half, r_squared_);
        if (found.spilled && !found.hit) [[unlikely]] return cover_in_spill(origin, cx, cy, half);
        return found.hit;
    }
    // The children in `wanted` that a point of the block at `origin` covers;
    // the answers for the others are not decided.
    unsigned covered_on_block(const Cell* origin, const block_scan::ChildCentres& centres, double half,
                              unsigned wanted) const {
        block_scan::BlockHits found = block_scan::current().cover_children(origin, stride_, centres, half, r_squared_);
        if (found.spilled) [[unlikely]] return covered_in_spill(origin, centres, half, wanted, found.hits);
        return found.hits;
    }
    // `hits` and the children of `wanted` that a spilled point covers.
    [[gnu::noinline]] unsigned covered_in_spill(const Cell* origin, const block_scan::ChildCentres& centres,
                                                double half, unsigned wanted, unsigned hits) const;
    std::vector<Point> cell_points(std::uint64_t column, std::uint64_t row) const;
    // Room in the spill blocks for one more point in `cell`.
    void make_spill_room(CellCoordinates cell);
    // Stores a point in its cell; the spill room is made.
    void place_in_cell(CellCoordinates cell, Point point) noexcept;

    ZeroedArray<Cell> cells_;
    // The spill block named by `cell`, range-checked.
    std::uint64_t checked_block(const Cell& cell) const {
        if (cell.spill_block() >= spill_.size()) panic_index_out_of_bounds(spill_.size(), cell.spill_block());
        return cell.spill_block();
    }
    // The last block of the chain that a spilled cell names.
    std::uint64_t last_block(const Cell& cell) const;

    std::vector<cells::SpillBlock> spill_;
    std::vector<Point> points_;
    CellLocator locator_;
    double r_squared_ = 1.0;
    std::uint64_t stride_ = 1 + 2 * kBorder;
};

}  // namespace quorvel
