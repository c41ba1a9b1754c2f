#pragma once
// The active squares, one list per subdivision level. All squares of a level
// have one side, so a square is chosen by area in two steps: a level by the
// summed area of its list, then a square of that list uniformly.

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/geometry.hpp"

namespace quorvel {

class SquarePool {
public:
    SquarePool() = default;
    // One list, level 0, empty; total area 0.
    explicit SquarePool(double base_size);

    // base_size / 2^level. pow(2, level) is exact, so the table built from it
    // when a level's list is created holds the very same bits.
    double square_side(std::uint64_t level) const noexcept {
        return level < sides_.size() ? sides_[level] : side_formula(level);
    }
    double total_area() const noexcept { return total_area_; }
    std::uint64_t level_count() const noexcept { return lists_.size(); }
    const std::vector<Corner>& list(std::uint64_t level) const { return lists_.at(level); }
    std::uint64_t square_count() const noexcept;

    // Hints the cache to fetch the squares that the next pick will most likely
    // take: the one selected by u = `covered` x total area (this pass ends
    // without changing the pool), and the one selected by u = `thrown` x the
    // same total (this pass throws a dart; its children, if any, move the
    // target a little). Changes nothing; the addresses need not be exact.
    void prefetch_next(double covered, double thrown) const noexcept;

    // Takes out the square that u, drawn from [0, total_area), selects by area.
    std::optional<Square> pick_square(double u);
    // Puts the square that the last pick_square took back where it was, and
    // the total as it was: for a pass abandoned before it changed anything else.
    void restore_last_pick() noexcept;
    // Makes room for `count` squares of `level` (at most one level beyond the
    // last list), so that appending them cannot fail for want of memory.
    void make_room(std::uint64_t level, std::size_t count);

    // Appends a square to the list of `level`, which exists already, and adds
    // its area. Either both happen or, when an allocation fails, nothing does.
    // (A split's children, which may open a new level, come in through
    // make_room and append_prepared.)
    void append(std::uint64_t level, Corner corner,
                std::source_location location = std::source_location::current());
    // The same for a square that make_room(level, ...) has made room for: it
    // cannot fail.
    void append_prepared(std::uint64_t level, Corner corner) noexcept {
        if (level == lists_.size()) [[unlikely]] add_prepared_level();
        lists_[level].push_back(corner);
        lower_bound_to(level);
        total_area_ = areas_[level] + total_area_;
    }
    // append_prepared for the corners[k] whose bit k is set in `which`, in
    // that order: the level's list is looked up once for all of them.
    void append_prepared(std::uint64_t level, const std::array<Corner, 4>& corners, unsigned which) noexcept {
        if (which == 0) return;
        if (level == lists_.size()) [[unlikely]] add_prepared_level();
        std::vector<Corner>& list = lists_[level];
        const double area = areas_[level];
        double total = total_area_;
        for (unsigned k = 0; k < 4; ++k) {
            if ((which >> k & 1u) == 0) continue;
            list.push_back(corners[k]);
            total = area + total;
        }
        total_area_ = total;
        lower_bound_to(level);
    }
    // A pool written out square by square and read back: each square goes
    // back into the list of its level (the lists created as needed) without
    // its area, then the total is set to the very bits it had, since a sum
    // formed again need not match the running one.
    void restore_levels(std::uint64_t count);  // lists for levels 0 to count - 1
    void restore_square(std::uint64_t level, Corner corner);  // level below level_count()
    void restore_total_area(double total) noexcept { total_area_ = total; }
    // Room for `count` squares of level 0, ahead of laying them out.
    void reserve_level0(std::uint64_t count);
    // Gives back the unused capacity of every list.
    void shrink_to_fit();
    std::uint64_t memory_bytes() const noexcept;

private:
    double side_formula(std::uint64_t level) const noexcept;
    void add_level();
    [[gnu::noinline]] void add_prepared_level() noexcept;

    struct LastPick {
        std::uint64_t level;
        std::uint64_t index;
        Corner corner;
        double total_before;
    };

    // Every list below this level is empty. A list gains squares only from
    // splits one level up, so once the lowest lists have emptied they stay
    // empty, and the walks over the levels start here.
    void lower_bound_to(std::uint64_t level) noexcept {
        if (level < lowest_level_) lowest_level_ = level;
    }
    void skip_empty_lowest() noexcept {
        while (lowest_level_ < lists_.size() && lists_[lowest_level_].empty()) ++lowest_level_;
    }

    std::vector<std::vector<Corner>> lists_;
    std::uint64_t lowest_level_ = 0;
    std::vector<Corner> spare_list_;  // empty, with room for the next new level's list
    LastPick last_pick_{};
    std::vector<double> sides_;
    std::vector<double> areas_;
    std::vector<double> inverse_areas_;  // only for prefetch hints
    double base_size_ = 0.0;
    double total_area_ = 0.0;
};

}  // namespace quorvel
