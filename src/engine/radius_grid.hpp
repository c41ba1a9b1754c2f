#pragma once
// The acceptance grid of a varying radius: the points with their radii,
// sorted into classes by radius. Class k holds the points whose radius lies
// in (R / 2^(k+1), R / 2^k] (the last class everything below), in cells of
// side R / 2^k anchored at the origin, so a cell of class k holds the few
// points that fit at that spacing. A query of radius rho reads, in each class
// present around it, the 3 x 3 block of its cell when the class's cells are
// at least rho wide (no point of the class reaches further than a cell), and
// the cells within rho of it, one more on each side for rounding, when they
// are narrower. So the dense parts read small cells, the sparse parts large
// ones, and a single grid of cells of side R, whose blocks in the dense parts
// hold dozens of points, is not needed.
//
// The cells of class k nest in those of class 0 (the quotient by R / 2^k is
// the quotient by R times 2^k, exactly), and each cell of class 0 keeps a bit
// for every class that has points in it: the nine bits around a query say
// which classes to read at all. The cells of class k > 0 are stored a page
// of 4^k at a time, only under the cells of class 0 that have such points.
//
// With one class (a constant radius R) a query reads exactly the cells that
// the scalar grid's does (cells of side R, the 3 x 3 block, the same
// rounding), and the tests compare the same squared distances with R x R:
// the same answers.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <quorvel_sampling/point.hpp>

#include "engine/cell_locator.hpp"
#include "engine/geometry.hpp"
#include "engine/radius_map.hpp"

namespace quorvel {

class RadiusGrid {
public:
    // Classes are at most this many: a bit each in a cell of class 0.
    static constexpr unsigned kMaxClasses = 32;
    // The classes for radii from `smallest` to `largest` (= R): as many as
    // halvings of R stay at least `smallest`, within kMaxClasses and within
    // what the global grid's counts allow.
    static unsigned classes_for(double largest, double smallest, std::uint64_t global_columns,
                                std::uint64_t global_rows) noexcept;

    RadiusGrid() = default;
    // The window of the global grid of class 0 (cells of side `largest`,
    // `global_columns` x `global_rows` of them, the last column and row taking
    // whatever lies beyond) from cell `first`, `columns` x `rows` cells.
    // Refused memory is AllocationFailure.
    RadiusGrid(double largest, unsigned classes, CellCoordinates first, std::uint64_t columns, std::uint64_t rows,
               std::uint64_t global_columns, std::uint64_t global_rows);

    // Is there a point p with |(x, y) - p| < max(rho, rho(p))?
    bool has_conflict(double x, double y, double rho) const noexcept;
    // Does one point p hold the square of centre (cx, cy) and half side `half`
    // whole in its disk of radius max(bound, rho(p))?
    bool covers_square(double cx, double cy, double half, double bound) const noexcept;

    // Whether (x, y)'s cell of class 0 lies in the window: a point outside it
    // is out of reach of every query of the window's squares.
    bool in_window(double x, double y) const noexcept;
    // Makes room for one more point of radius rho at (x, y), changing nothing
    // the tests see; insert_prepared then cannot fail.
    void make_room_for_point(double x, double y, double rho);
    // Accepts (x, y) with radius rho: one of the grid's own points (`own`)
    // or one that only constrains the tests (a neighbour's).
    void insert_prepared(double x, double y, double rho, bool own) noexcept;
    void insert(double x, double y, double rho, bool own) {
        make_room_for_point(x, y, rho);
        insert_prepared(x, y, rho, own);
    }
    // Room for `count` points (own or not) in all, so that insert_reserved
    // makes room for a point only where its class needs a new page.
    void reserve_points(std::uint64_t count);
    void insert_reserved(double x, double y, double rho, bool own);

    std::span<const Point> points() const noexcept { return own_points_; }
    std::span<const double> radii() const noexcept { return own_radii_; }
    std::vector<Point> take_points() noexcept { return std::move(own_points_); }
    std::vector<double> take_radii() noexcept { return std::move(own_radii_); }
    std::uint64_t memory_bytes() const noexcept;

    // Cells read by the queries so far (for the measuring tools).
    std::uint64_t cells_read() const noexcept { return cells_read_; }

private:
    // A cell holds its first point inline (rho 0: empty), the others in
    // spilled entries, since most cells hold one point or none: a block of
    // cells is read as it lies in memory, as the scalar grid's is.
    struct Entry {
        double x, y, rho;
        std::uint32_t next;  // index + 1 of the cell's next spilled entry, 0 at its end
    };
    // An empty cell: NaN coordinates, which fail every test as they stand,
    // so a block is tested cell by cell without asking which are empty.
    static constexpr Entry kEmpty{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                                  0.0, 0};
    // A cell of class k in window coordinates, column and row.
    struct ClassCell {
        std::uint64_t column, row;
    };

    // A location in units of class 0's cells: x / R, the scalar grid's very
    // quotient. Class k's is that times 2^k, exactly, so one division serves
    // every class.
    struct Quotients {
        double x, y;
    };
    Quotients quotients(double x, double y) const noexcept { return {x / sides_[0], y / sides_[0]}; }
    std::uint64_t global_axis(double q, unsigned k, std::uint64_t global_count) const noexcept {
        const std::uint64_t cell = saturating_floor_u64(q * scales_[k]);
        const std::uint64_t last = (global_count << k) - 1;
        return cell < last ? cell : last;
    }
    ClassCell cell_of(Quotients q, unsigned k) const noexcept {
        const std::uint64_t column = global_axis(q.x, k, global_columns_);
        const std::uint64_t row = global_axis(q.y, k, global_rows_);
        const std::uint64_t first_column = first_.column << k;
        const std::uint64_t first_row = first_.row << k;
        const std::uint64_t local_column = column > first_column ? column - first_column : 0;
        const std::uint64_t local_row = row > first_row ? row - first_row : 0;
        const std::uint64_t last_column = class_columns(k) - 1;
        const std::uint64_t last_row = class_rows(k) - 1;
        return {local_column < last_column ? local_column : last_column, local_row < last_row ? local_row : last_row};
    }
    // The window's columns (rows) of class k, and a cell (none: a page of
    // cells never made, as empty as an empty cell).
    std::uint64_t class_columns(unsigned k) const noexcept { return columns_ << k; }
    std::uint64_t class_rows(unsigned k) const noexcept { return rows_ << k; }
    const Entry* cell(unsigned k, std::uint64_t column, std::uint64_t row) const noexcept {
        if (k == 0) return &cells_[0][row * columns_ + column];
        const std::uint32_t page = pages_[k][(row >> k) * columns_ + (column >> k)];
        if (page == 0) return nullptr;
        const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
        return &cells_[k][(std::uint64_t{page - 1} << (2 * k)) + ((row & mask) << k) + (column & mask)];
    }
    Entry* cell_slot(unsigned k, std::uint64_t column, std::uint64_t row) noexcept {
        return const_cast<Entry*>(cell(k, column, row));
    }
    unsigned level_of(double rho) const noexcept;
    unsigned classes_around(Quotients q) const noexcept;
    // Calls test(entry) for the points of the cells that a query of class k
    // reads around q with radius rho, until one returns true: the query's own
    // cell first, where a point that passes mostly lies.
    template <class Test>
    bool any_in_class(unsigned k, Quotients q, double rho, Test test) const noexcept;
    // The same over every class with points around q, the query's own
    // radius's class first.
    template <class Test>
    bool any_around(Quotients q, double rho, Test test) const noexcept;

    std::vector<Entry> spilled_;
    std::vector<Point> own_points_;
    std::vector<double> own_radii_;
    // Per cell of class 0 (window, row-major): the classes with points there.
    std::vector<std::uint32_t> present_;
    // Class 0: the cells. Class k > 0: per cell of class 0 the page number
    // + 1 (0: none) of its 4^k cells in cells_[k].
    std::vector<std::uint32_t> pages_[kMaxClasses];
    std::vector<Entry> cells_[kMaxClasses];
    double sides_[kMaxClasses] = {};
    double scales_[kMaxClasses] = {};  // 2^k, exact
    double inverse_side_ = 1.0;  // 1 / R, for the reach of a query only
    unsigned classes_ = 1;
    CellCoordinates first_{0, 0};
    std::uint64_t columns_ = 1, rows_ = 1;
    std::uint64_t global_columns_ = 1, global_rows_ = 1;
    mutable std::uint64_t cells_read_ = 0;
};

}  // namespace quorvel
