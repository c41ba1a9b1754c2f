#include "engine/square_pool.hpp"

#include <cmath>
#include <utility>

#include "engine/growth.hpp"
#include "errors/panic.hpp"

namespace quorvel {
namespace {

// A list's length as a double. A vector's length fits in 63 bits, so it is
// converted as a signed number: the same value, without the test for a top
// bit that an unsigned conversion costs on x86-64 at every level walked.
double length_as_double(std::uint64_t length) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(length));
}

}  // namespace

SquarePool::SquarePool(double base_size) : base_size_(base_size) {
    reserve_total(lists_, 1);
    reserve_total(sides_, 1);
    reserve_total(areas_, 1);
    reserve_total(inverse_areas_, 1);
    add_level();
}

double SquarePool::side_formula(std::uint64_t level) const noexcept {
    return base_size_ / std::pow(2.0, static_cast<double>(level));
}

void SquarePool::add_level() {
    double side = side_formula(lists_.size());
    lists_.emplace_back();
    sides_.push_back(side);
    areas_.push_back(side * side);
    inverse_areas_.push_back(1.0 / (side * side));
}

std::uint64_t SquarePool::square_count() const noexcept {
    std::uint64_t count = 0;
    for (const auto& list : lists_) count += list.size();
    return count;
}

std::optional<Square> SquarePool::pick_square(double u) {
    double before = 0.0;
    for (std::uint64_t level = lowest_level_; level < lists_.size(); ++level) {
        std::vector<Corner>& list = lists_[level];
        std::uint64_t count = list.size();
        if (count == 0) continue;
        double area = areas_[level];
        double share = length_as_double(count) * area;
        double after = share + before;
        if (!(after > u)) {
            before = after;
            continue;
        }
        std::uint64_t index = saturating_floor_u64((u - before) / area);
        if (index >= count) [[unlikely]] panic_removal_index(index, count);
        Corner corner = list[index];
        last_pick_ = LastPick{level, index, corner, total_area_};
        list[index] = list.back();
        list.pop_back();
        if (list.empty()) skip_empty_lowest();
        total_area_ = total_area_ - area;
        return Square{level, corner.x, corner.y};
    }
    return std::nullopt;
}

void SquarePool::prefetch_next(double covered, double thrown) const noexcept {
    double total = total_area_;
    if (!(total > 0.0)) return;
    // Targets in increasing order, found in one walk over the levels. After a
    // conflict the total is larger by up to four children's area, the picked
    // square's, and the thrown target lies up to that much further on: at
    // most one square along a list of the picked square's level, four along
    // the children's, so mostly in the line fetched here or the next.
    double first = covered * total;
    double second = thrown * total;
    if (first > second) std::swap(first, second);
    double before = 0.0;
    bool first_found = false;
    for (std::uint64_t level = lowest_level_; level < lists_.size(); ++level) {
        const std::vector<Corner>& list = lists_[level];
        if (list.empty()) continue;
        double after = length_as_double(list.size()) * areas_[level] + before;
        if (!first_found && first < after) {
            first_found = true;
            auto index = static_cast<std::uint64_t>((first - before) * inverse_areas_[level]);
            if (index < list.size()) __builtin_prefetch(list.data() + index, 1);
        }
        if (second < after) {
            double offset = (second - before) * inverse_areas_[level];
            auto index = static_cast<std::uint64_t>(offset);
            if (index < list.size()) __builtin_prefetch(list.data() + index, 1);
            return;
        }
        before = after;
    }
}

void SquarePool::restore_last_pick() noexcept {
    std::vector<Corner>& list = lists_[last_pick_.level];
    // The removal left the capacity in place: these appends do not allocate.
    if (last_pick_.index == list.size()) {
        list.push_back(last_pick_.corner);
    } else {
        list.push_back(list[last_pick_.index]);
        list[last_pick_.index] = last_pick_.corner;
    }
    lower_bound_to(last_pick_.level);
    total_area_ = last_pick_.total_before;
}

void SquarePool::make_room(std::uint64_t level, std::size_t count) {
    if (level < lists_.size()) {
        reserve_room(lists_[level], count);
        return;
    }
    reserve_room(lists_, 1);
    reserve_room(sides_, 1);
    reserve_room(areas_, 1);
    reserve_room(inverse_areas_, 1);
    reserve_room(spare_list_, count);
}

void SquarePool::append(std::uint64_t level, Corner corner, std::source_location location) {
    if (level >= lists_.size()) [[unlikely]] panic_index_out_of_bounds(lists_.size(), level, location);
    reserve_one_more(lists_[level], location);
    append_prepared(level, corner);
}

// The new level whose room make_room prepared; once per level, so out of the
// way of the appends.
void SquarePool::add_prepared_level() noexcept {
    add_level();
    lists_.back() = std::move(spare_list_);
    spare_list_ = std::vector<Corner>();
}

void SquarePool::restore_levels(std::uint64_t count) {
    while (lists_.size() < count) {
        reserve_room(lists_, 1);
        reserve_room(sides_, 1);
        reserve_room(areas_, 1);
        reserve_room(inverse_areas_, 1);
        add_level();
    }
}

void SquarePool::restore_square(std::uint64_t level, Corner corner) {
    if (level >= lists_.size()) [[unlikely]] panic_index_out_of_bounds(lists_.size(), level);
    reserve_one_more(lists_[level]);
    lists_[level].push_back(corner);
    lower_bound_to(level);
}

void SquarePool::reserve_level0(std::uint64_t count) { reserve_total(lists_[0], count); }

void SquarePool::shrink_to_fit() {
    for (auto& list : lists_) list.shrink_to_fit();
}

std::uint64_t SquarePool::memory_bytes() const noexcept {
    std::uint64_t bytes = lists_.capacity() * sizeof(std::vector<Corner>) +
                          (sides_.capacity() + areas_.capacity() + inverse_areas_.capacity()) * sizeof(double);
    for (const auto& list : lists_) bytes += list.capacity() * sizeof(Corner);
    return bytes;
}

}  // namespace quorvel
