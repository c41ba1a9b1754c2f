#pragma once
// The active squares, one list per subdivision level. All squares of a level
// have one side, so a square is chosen by area in two steps: a level by the
// summed area of its list, then a square of that list uniformly.
//
// The lists hold codes, not corners, since they are the largest part of a
// fill's state. A square of level 0 is named by its column and row in the
// pool's window of the lattice (the column in the high bits); a child's code
// is its parent's shifted left by 2, with the child's index in the two low
// bits (bit 0 for the right-hand half, bit 1 for the upper half). The corner
// comes back by the sampler's own arithmetic, replayed here and nowhere else:
// the lattice corner, column x base_size and row x base_size, then for each
// split in order, half the parent's side added where the child is a
// right-hand or upper one. Adding nothing leaves the double as it was (a
// corner is never -0), so every corner is bit for bit the one the splits
// themselves would have made. A level's codes take 4 bytes while the root's
// bits and 2 bits a level fit in 32, 8 bytes while they fit in 64; deeper
// levels, and a lattice too large for any code, keep corners of two doubles.

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/geometry.hpp"
#include "engine/saved_words.hpp"

namespace quorvel {

// The part of the lattice of level-0 squares that a pool holds: the global
// column and row of its first square, and how many columns and rows it spans.
// The square of window column j and row k has its corner at
// ((first_column + j) x base_size, (first_row + k) x base_size).
struct LatticeWindow {
    std::uint64_t first_column = 0;
    std::uint64_t first_row = 0;
    std::uint64_t columns = 1;
    std::uint64_t rows = 1;
};

class SquarePool {
public:
    // How a level's list stores its squares.
    enum class Form : unsigned char { code32, code64, corner };

    SquarePool() = default;
    // One list, level 0, empty; total area 0.
    SquarePool(double base_size, LatticeWindow window);

    // base_size / 2^level. pow(2, level) is exact, so the table built from it
    // when a level's list is created holds the very same bits.
    double square_side(std::uint64_t level) const noexcept {
        return level < sides_.size() ? sides_[level] : side_formula(level);
    }
    double total_area() const noexcept { return total_area_; }
    std::uint64_t level_count() const noexcept { return counts_.size(); }
    std::uint64_t square_count() const noexcept;
    // The number of squares in the list of `level`, which exists.
    std::uint64_t count(std::uint64_t level) const;
    // The form of the list of `level`, whether it exists yet or not.
    Form form(std::uint64_t level) const noexcept {
        return level < first_code64_level_ ? Form::code32 : level < first_corner_level_ ? Form::code64 : Form::corner;
    }
    // The corners of the list of `level`, which exists, in list order.
    std::vector<Corner> corners(std::uint64_t level) const;

    const LatticeWindow& window() const noexcept { return window_; }
    // The lattice corner's coordinates of the window's column `column` and
    // row `row`: the global column (row) times base_size.
    double column_x(std::uint64_t column) const noexcept {
        return static_cast<double>(window_.first_column + column) * base_size_;
    }
    double row_y(std::uint64_t row) const noexcept {
        return static_cast<double>(window_.first_row + row) * base_size_;
    }
    // Room for `count` squares of level 0, ahead of laying them out.
    void reserve_level0(std::uint64_t count);
    // Appends the level-0 square of the window's column `column` and row
    // `row` and adds its area. Either both happen or, when an allocation
    // fails, nothing does; a column or row outside the window is a panic.
    void append_root(std::uint64_t column, std::uint64_t row,
                     std::source_location location = std::source_location::current());
    // Appends the square of `level` below the level-0 square of the window's
    // column `column` and row `row` that `path` names (two bits a split, the
    // first split's highest, as in a code) and adds its area: the square that
    // the splits along that path would have made, for a layout that starts
    // below level 0 where the squares must be smaller. `level` is below
    // laid_out_level_end(). Refused memory may leave new levels empty: a
    // layout that fails is thrown away whole.
    void append_laid_out(std::uint64_t column, std::uint64_t row, std::uint64_t level, std::uint64_t path);
    // The levels whose squares append_laid_out can add: those held as codes.
    std::uint64_t laid_out_level_end() const noexcept { return first_corner_level_; }

    // Hints the cache to fetch the squares that the next pick will most likely
    // take: the one selected by u = `covered` x total area (this pass ends
    // without changing the pool), and the one selected by u = `thrown` x the
    // same total (this pass throws a dart; its children, if any, move the
    // target a little). Changes nothing; the addresses need not be exact.
    void prefetch_next(double covered, double thrown) const noexcept;

    // Takes out the square that u, drawn from [0, total_area), selects by area.
    // The loop of a varying radius (varying_fill.cpp) calls copy 1 of this
    // and of append_prepared, the same code that also counts the picks and
    // the children added (which keeps the copies apart): copy 0 keeps the
    // scalar loop as its one caller and is inlined there as before, so a
    // second loop costs the scalar fill nothing.
    template <int Copy = 0>
    std::optional<Square> pick_square(double u);
    // Puts the square that the last pick_square took back where it was, and
    // the total as it was: for a pass abandoned before it changed anything else.
    void restore_last_pick() noexcept;
    // Makes room for `count` squares of `level` (at most one level beyond the
    // last list), so that appending them cannot fail for want of memory.
    void make_room(std::uint64_t level, std::size_t count);

    // Appends the children of the square that the last pick_square took,
    // child k for each bit k set in `which`, in the order k = 0 to 3, and adds
    // their areas. Child k's corner is the parent's, plus half the parent's
    // side along x where bit 0 of k is set and along y where bit 1 is.
    // `level` is theirs, one below the parent's, and make_room(level, ...)
    // has made room for them. Once per pick: another level, a second call, or
    // a call after restore_last_pick is a panic, never squares that the pool
    // did not split.
    template <int Copy = 0>
    void append_prepared(std::uint64_t level, unsigned which);

    // The pool's lists as bytes, every code and corner as it is held, and the
    // total area's bits, since a sum formed again need not match the running
    // one: a pool restored from them, over the same window, picks and splits
    // exactly as this one would. Per level: its form (0 for 4-byte codes, 1
    // for 8-byte codes, 2 for corners), its count, then its entries, codes as
    // words of their own width and corners as x and y; ahead of the levels
    // the total area and the number of levels.
    void save(SavedWordsWriter& out) const;
    // The pool that save() wrote for a pool of this base size and window.
    // Bytes that no such pool can have written (another form for a level, a
    // code outside the window, a count beyond the bytes, no level or more
    // than kMaxSavedLevels) are refused through the reader; refused memory
    // is an AllocationFailure.
    static SquarePool restore(SavedWordsReader& in, double base_size, LatticeWindow window);
    // Levels this deep have squares of side 0 long before: a saved pool with
    // more is not one that a fill made.
    static constexpr std::uint64_t kMaxSavedLevels = 2048;

    // Gives back the unused capacity of every list.
    void shrink_to_fit();
    // The same for the lists that use less than half their capacity: for a
    // pool that goes on soon, whose growing lists would only grow again.
    void shrink_half_empty();
    std::uint64_t memory_bytes() const noexcept;
    // What copy 1 of the pick and of the split counted: passes, and squares
    // added by splits.
    std::uint64_t picks_counted() const noexcept { return picks_counted_; }
    std::uint64_t children_counted() const noexcept { return children_counted_; }

private:
    struct LastPick {
        std::uint64_t level;
        std::uint64_t index;
        std::uint64_t code;  // for a level of codes
        Corner corner;
        double total_before;
    };

    double side_formula(std::uint64_t level) const noexcept;
    void add_level();
    [[gnu::noinline]] void add_prepared_level() noexcept;

    // The corner of the square of `level` whose code is `code`.
    Corner corner_of(std::uint64_t level, std::uint64_t code) const noexcept;
    // Removes the square at `index` of the list of `level` by swap-removal and
    // returns its corner, keeping what restore_last_pick needs.
    [[gnu::always_inline]] inline Corner take(std::uint64_t level, std::uint64_t index) noexcept;
    // The entry at `index` of the list of `level`, for a prefetch.
    const void* entry_address(std::uint64_t level, std::uint64_t index) const noexcept;
    // Calls `visit` with the list of `level`, whichever its form.
    template <class Visit>
    decltype(auto) visit_list(std::uint64_t level, Visit&& visit) const;
    template <class Visit>
    decltype(auto) visit_list(std::uint64_t level, Visit&& visit);

    // Every list below this level is empty. A list gains squares only from
    // splits one level up, so once the lowest lists have emptied they stay
    // empty, and the walks over the levels start here.
    void lower_bound_to(std::uint64_t level) noexcept {
        if (level < lowest_level_) lowest_level_ = level;
    }
    void skip_empty_lowest() noexcept {
        while (lowest_level_ < counts_.size() && counts_[lowest_level_] == 0) ++lowest_level_;
    }

    // The lists by form: codes32_[level] for the levels below
    // first_code64_level_, codes64_[level - first_code64_level_] up to
    // first_corner_level_, corners_[level - first_corner_level_] beyond.
    std::vector<std::vector<std::uint32_t>> codes32_;
    std::vector<std::vector<std::uint64_t>> codes64_;
    std::vector<std::vector<Corner>> corners_;
    // Each list's length, in one array that the walks over the levels read.
    std::vector<std::uint64_t> counts_;
    std::uint64_t first_code64_level_ = 0;
    std::uint64_t first_corner_level_ = 0;
    unsigned row_bits_ = 0;  // a root code's row bits, below its column's
    std::uint64_t row_mask_ = 0;
    std::uint64_t lowest_level_ = 0;
    // Empty, with room for the next new level's list, in its form.
    std::vector<std::uint32_t> spare_codes32_;
    std::vector<std::uint64_t> spare_codes64_;
    std::vector<Corner> spare_corners_;
    LastPick last_pick_{};
    // The level whose children append_prepared may add: the last pick's
    // level + 1, or 0 when there is nothing to split.
    std::uint64_t child_level_ = 0;
    std::vector<double> sides_;
    std::vector<double> areas_;
    std::vector<double> inverse_areas_;  // only for prefetch hints
    // What the split to a level adds to a child's corner: at 4 x level +
    // child, half the parent's side, square_side(level - 1) x 0.5, along x
    // where bit 0 of the child is set and along y where bit 1 is, else +0.0.
    // One look-up a level, and no branch on the child's bits, which are as
    // random as the darts.
    std::vector<Corner> split_steps_;
    LatticeWindow window_{};
    double base_size_ = 0.0;
    double total_area_ = 0.0;
    std::uint64_t picks_counted_ = 0;
    std::uint64_t children_counted_ = 0;
};

}  // namespace quorvel
