#include "engine/square_pool.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <type_traits>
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

// The bits that names 0 to count - 1 take.
unsigned bits_for(std::uint64_t count) noexcept {
    return count <= 1 ? 0u : static_cast<unsigned>(std::bit_width(count - 1));
}

// The first level whose codes, the root's bits and 2 bits a level, no longer
// fit in `code_bits`.
std::uint64_t first_level_beyond(unsigned root_bits, unsigned code_bits) noexcept {
    return root_bits > code_bits ? 0 : (code_bits - root_bits) / 2 + 1;
}

[[noreturn, gnu::cold, gnu::noinline]] void panic_not_a_split(std::uint64_t level, std::uint64_t child_level) {
    panic(child_level == 0 ? "children of level " + std::to_string(level) + " appended with no square picked to split"
                           : "children of level " + std::to_string(level) + " appended after a pick of level " +
                                 std::to_string(child_level - 1));
}

}  // namespace

SquarePool::SquarePool(double base_size, LatticeWindow window) : window_(window), base_size_(base_size) {
    row_bits_ = bits_for(window.rows);
    row_mask_ = row_bits_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << row_bits_) - 1;
    // A single square still takes a bit, so that no code of a level that fits
    // is shifted by its full width. Past 63 bits the root alone is too wide
    // to share a word with its split's bits in any useful way: corners.
    const unsigned root_bits = std::max(1u, bits_for(window.columns) + row_bits_);
    constexpr std::uint64_t kSignedEnd = std::uint64_t{1} << 63;
    const bool codes_fit = root_bits < 64 && window.first_column <= kSignedEnd - window.columns &&
                           window.first_row <= kSignedEnd - window.rows;
    first_code64_level_ = codes_fit ? first_level_beyond(root_bits, 32) : 0;
    first_corner_level_ = codes_fit ? first_level_beyond(root_bits, 64) : 0;
    reserve_total(counts_, 1);
    reserve_total(sides_, 1);
    reserve_total(areas_, 1);
    reserve_total(inverse_areas_, 1);
    reserve_total(split_steps_, 4);
    reserve_total(codes32_, 1);
    reserve_total(codes64_, 1);
    reserve_total(corners_, 1);
    add_level();
}

double SquarePool::side_formula(std::uint64_t level) const noexcept {
    return base_size_ / std::pow(2.0, static_cast<double>(level));
}

template <class Visit>
decltype(auto) SquarePool::visit_list(std::uint64_t level, Visit&& visit) const {
    if (level < first_code64_level_) return visit(codes32_[level]);
    if (level < first_corner_level_) return visit(codes64_[level - first_code64_level_]);
    return visit(corners_[level - first_corner_level_]);
}

template <class Visit>
decltype(auto) SquarePool::visit_list(std::uint64_t level, Visit&& visit) {
    if (level < first_code64_level_) return visit(codes32_[level]);
    if (level < first_corner_level_) return visit(codes64_[level - first_code64_level_]);
    return visit(corners_[level - first_corner_level_]);
}

// Inline in the pick: it runs on every pass.
[[gnu::always_inline]] inline Corner SquarePool::corner_of(std::uint64_t level, std::uint64_t code) const noexcept {
    // A level of codes is below 32, so the shifts stay below 64. The global
    // column and row are below 2^63 there: converted as signed numbers, they
    // give the same doubles without the unsigned conversion's branch.
    const unsigned path_bits = static_cast<unsigned>(2 * level);
    const std::uint64_t root = code >> path_bits;
    const auto column = static_cast<std::int64_t>(window_.first_column + (root >> row_bits_));
    const auto row = static_cast<std::int64_t>(window_.first_row + (root & row_mask_));
    double x = static_cast<double>(column) * base_size_;
    double y = static_cast<double>(row) * base_size_;
    // The splits' indices from the first split down, two bits at the top.
    std::uint64_t path = code << (63 - path_bits) << 1;
    const Corner* step = split_steps_.data();
    const Corner* const last = step + 4 * level;
    while (step != last) {
        step += 4;
        const Corner& added = step[path >> 62];
        x = x + added.x;
        y = y + added.y;
        path <<= 2;
    }
    return Corner{x, y};
}

void SquarePool::add_level() {
    const std::uint64_t level = counts_.size();
    const double side = side_formula(level);
    switch (form(level)) {
        case Form::code32: codes32_.emplace_back(); break;
        case Form::code64: codes64_.emplace_back(); break;
        case Form::corner: corners_.emplace_back(); break;
    }
    counts_.push_back(0);
    const double offset = level == 0 ? 0.0 : sides_[level - 1] * 0.5;
    for (unsigned child = 0; child < 4; ++child) {
        split_steps_.push_back(Corner{child & 1 ? offset : 0.0, child & 2 ? offset : 0.0});
    }
    sides_.push_back(side);
    areas_.push_back(side * side);
    inverse_areas_.push_back(1.0 / (side * side));
}

std::uint64_t SquarePool::square_count() const noexcept {
    std::uint64_t count = 0;
    for (std::uint64_t n : counts_) count += n;
    return count;
}

std::uint64_t SquarePool::count(std::uint64_t level) const {
    if (level >= counts_.size()) panic_index_out_of_bounds(counts_.size(), level);
    return counts_[level];
}

std::vector<Corner> SquarePool::corners(std::uint64_t level) const {
    if (level >= counts_.size()) panic_index_out_of_bounds(counts_.size(), level);
    std::vector<Corner> corners;
    visit_list(level, [&](const auto& list) {
        for (const auto& entry : list) {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, Corner>) {
                corners.push_back(entry);
            } else {
                corners.push_back(corner_of(level, entry));
            }
        }
    });
    return corners;
}

void SquarePool::reserve_level0(std::uint64_t count) {
    visit_list(0, [&](auto& list) { reserve_total(list, count); });
}

void SquarePool::append_root(std::uint64_t column, std::uint64_t row, std::source_location location) {
    if (column >= window_.columns) [[unlikely]] panic_index_out_of_bounds(window_.columns, column, location);
    if (row >= window_.rows) [[unlikely]] panic_index_out_of_bounds(window_.rows, row, location);
    visit_list(0, [&](auto& list) {
        reserve_one_more(list, location);
        using Entry = typename std::decay_t<decltype(list)>::value_type;
        if constexpr (std::is_same_v<Entry, Corner>) {
            list.push_back(Corner{column_x(column), row_y(row)});
        } else {
            list.push_back(static_cast<Entry>(column << row_bits_ | row));
        }
    });
    ++counts_[0];
    lower_bound_to(0);
    total_area_ = areas_[0] + total_area_;
}

void SquarePool::append_laid_out(std::uint64_t column, std::uint64_t row, std::uint64_t level, std::uint64_t path) {
    if (level == 0) {
        append_root(column, row);
        return;
    }
    if (level >= first_corner_level_) [[unlikely]] panic_index_out_of_bounds(first_corner_level_, level);
    if (column >= window_.columns) [[unlikely]] panic_index_out_of_bounds(window_.columns, column);
    if (row >= window_.rows) [[unlikely]] panic_index_out_of_bounds(window_.rows, row);
    while (counts_.size() <= level) {
        make_room(counts_.size(), 1);
        add_prepared_level();
    }
    const std::uint64_t code = (column << row_bits_ | row) << (2 * level) | path;
    visit_list(level, [&](auto& list) {
        using Entry = typename std::decay_t<decltype(list)>::value_type;
        if constexpr (!std::is_same_v<Entry, Corner>) {
            reserve_one_more(list);
            list.push_back(static_cast<Entry>(code));
        }
    });
    ++counts_[level];
    lower_bound_to(level);
    total_area_ = areas_[level] + total_area_;
}

[[gnu::always_inline]] inline Corner SquarePool::take(std::uint64_t level, std::uint64_t index) noexcept {
    last_pick_.level = level;
    last_pick_.index = index;
    last_pick_.total_before = total_area_;
    child_level_ = level + 1;
    if (level < first_code64_level_) {
        std::vector<std::uint32_t>& list = codes32_[level];
        const std::uint32_t code = list[index];
        list[index] = list.back();
        list.pop_back();
        last_pick_.code = code;
        return last_pick_.corner = corner_of(level, code);
    }
    if (level < first_corner_level_) {
        std::vector<std::uint64_t>& list = codes64_[level - first_code64_level_];
        const std::uint64_t code = list[index];
        list[index] = list.back();
        list.pop_back();
        last_pick_.code = code;
        return last_pick_.corner = corner_of(level, code);
    }
    std::vector<Corner>& list = corners_[level - first_corner_level_];
    const Corner corner = list[index];
    list[index] = list.back();
    list.pop_back();
    return last_pick_.corner = corner;
}

template <int Copy>
std::optional<Square> SquarePool::pick_square(double u) {
    double before = 0.0;
    for (std::uint64_t level = lowest_level_; level < counts_.size(); ++level) {
        const std::uint64_t count = counts_[level];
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
        const Corner corner = take(level, index);
        if constexpr (Copy == 1) ++picks_counted_;
        counts_[level] = count - 1;
        if (count == 1) skip_empty_lowest();
        total_area_ = total_area_ - area;
        return Square{level, corner};
    }
    return std::nullopt;
}

const void* SquarePool::entry_address(std::uint64_t level, std::uint64_t index) const noexcept {
    return visit_list(level, [&](const auto& list) -> const void* { return list.data() + index; });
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
    for (std::uint64_t level = lowest_level_; level < counts_.size(); ++level) {
        const std::uint64_t count = counts_[level];
        if (count == 0) continue;
        double after = length_as_double(count) * areas_[level] + before;
        if (!first_found && first < after) {
            first_found = true;
            auto index = static_cast<std::uint64_t>((first - before) * inverse_areas_[level]);
            if (index < count) __builtin_prefetch(entry_address(level, index), 1);
        }
        if (second < after) {
            double offset = (second - before) * inverse_areas_[level];
            auto index = static_cast<std::uint64_t>(offset);
            if (index < count) __builtin_prefetch(entry_address(level, index), 1);
            return;
        }
        before = after;
    }
}

void SquarePool::restore_last_pick() noexcept {
    const LastPick& last = last_pick_;
    visit_list(last.level, [&](auto& list) {
        using Entry = typename std::decay_t<decltype(list)>::value_type;
        Entry entry;
        if constexpr (std::is_same_v<Entry, Corner>) {
            entry = last.corner;
        } else {
            entry = static_cast<Entry>(last.code);
        }
        // The removal left the capacity in place: these appends do not allocate.
        if (last.index == list.size()) {
            list.push_back(entry);
        } else {
            list.push_back(list[last.index]);
            list[last.index] = entry;
        }
    });
    ++counts_[last.level];
    lower_bound_to(last.level);
    total_area_ = last.total_before;
    child_level_ = 0;
}

void SquarePool::make_room(std::uint64_t level, std::size_t count) {
    if (level < counts_.size()) {
        visit_list(level, [&](auto& list) { reserve_room(list, count); });
        return;
    }
    reserve_room(counts_, 1);
    reserve_room(sides_, 1);
    reserve_room(areas_, 1);
    reserve_room(inverse_areas_, 1);
    reserve_room(split_steps_, 4);
    switch (form(level)) {
        case Form::code32:
            reserve_room(codes32_, 1);
            reserve_room(spare_codes32_, count);
            break;
        case Form::code64:
            reserve_room(codes64_, 1);
            reserve_room(spare_codes64_, count);
            break;
        case Form::corner:
            reserve_room(corners_, 1);
            reserve_room(spare_corners_, count);
            break;
    }
}

template <int Copy>
void SquarePool::append_prepared(std::uint64_t level, unsigned which) {
    if (level != child_level_ || level == 0) [[unlikely]] panic_not_a_split(level, child_level_);
    child_level_ = 0;
    if (which == 0) return;
    if (level == counts_.size()) [[unlikely]] add_prepared_level();
    const double area = areas_[level];
    double total = total_area_;
    std::uint64_t added = 0;
    if (level < first_code64_level_) {
        std::vector<std::uint32_t>& list = codes32_[level];
        const auto first_child = static_cast<std::uint32_t>(last_pick_.code << 2);
        for (unsigned k = 0; k < 4; ++k) {
            if ((which >> k & 1u) == 0) continue;
            list.push_back(first_child | k);
            total = area + total;
            ++added;
        }
    } else if (level < first_corner_level_) {
        std::vector<std::uint64_t>& list = codes64_[level - first_code64_level_];
        const std::uint64_t first_child = last_pick_.code << 2;
        for (unsigned k = 0; k < 4; ++k) {
            if ((which >> k & 1u) == 0) continue;
            list.push_back(first_child | k);
            total = area + total;
            ++added;
        }
    } else {
        // The same additions as the loop's own split: x + offset, or x.
        std::vector<Corner>& list = corners_[level - first_corner_level_];
        const Corner parent = last_pick_.corner;
        const double offset = split_steps_[4 * level + 1].x;
        for (unsigned k = 0; k < 4; ++k) {
            if ((which >> k & 1u) == 0) continue;
            list.push_back(Corner{k & 1 ? parent.x + offset : parent.x, k & 2 ? parent.y + offset : parent.y});
            total = area + total;
            ++added;
        }
    }
    counts_[level] += added;
    if constexpr (Copy == 1) children_counted_ += added;
    total_area_ = total;
    lower_bound_to(level);
}

template std::optional<Square> SquarePool::pick_square<0>(double u);
template std::optional<Square> SquarePool::pick_square<1>(double u);
template void SquarePool::append_prepared<0>(std::uint64_t level, unsigned which);
template void SquarePool::append_prepared<1>(std::uint64_t level, unsigned which);

// The new level whose room make_room prepared; once per level, so out of the
// way of the appends.
void SquarePool::add_prepared_level() noexcept {
    add_level();
    const std::uint64_t level = counts_.size() - 1;
    switch (form(level)) {
        case Form::code32:
            codes32_.back() = std::move(spare_codes32_);
            spare_codes32_ = std::vector<std::uint32_t>();
            break;
        case Form::code64:
            codes64_.back() = std::move(spare_codes64_);
            spare_codes64_ = std::vector<std::uint64_t>();
            break;
        case Form::corner:
            corners_.back() = std::move(spare_corners_);
            spare_corners_ = std::vector<Corner>();
            break;
    }
}

void SquarePool::save(SavedWordsWriter& out) const {
    out.number(total_area_);
    out.word(counts_.size());
    for (std::uint64_t level = 0; level < counts_.size(); ++level) {
        out.word(static_cast<std::uint64_t>(form(level)));
        visit_list(level, [&](const auto& list) {
            out.word(list.size());
            for (const auto& entry : list) {
                using Entry = std::decay_t<decltype(entry)>;
                if constexpr (std::is_same_v<Entry, Corner>) {
                    out.number(entry.x);
                    out.number(entry.y);
                } else if constexpr (std::is_same_v<Entry, std::uint32_t>) {
                    out.word32(entry);
                } else {
                    out.word(entry);
                }
            }
        });
    }
}

SquarePool SquarePool::restore(SavedWordsReader& in, double base_size, LatticeWindow window) {
    SquarePool pool(base_size, window);
    const double total_area = in.number();
    const std::uint64_t levels = in.word();
    if (levels == 0 || levels > kMaxSavedLevels) in.refuse();
    for (std::uint64_t level = 0; level < levels; ++level) {
        if (in.word() != static_cast<std::uint64_t>(pool.form(level))) in.refuse();
        const std::uint64_t entry_bytes = pool.form(level) == Form::code32   ? 4
                                          : pool.form(level) == Form::code64 ? 8
                                                                             : 2 * sizeof(double);
        const std::uint64_t count = in.count(entry_bytes);
        // The new level's list gets its room as a split's would, then comes
        // in with it.
        if (level == 0) {
            pool.reserve_level0(count);
        } else {
            pool.make_room(level, static_cast<std::size_t>(count));
            pool.add_prepared_level();
        }
        const unsigned path_bits = static_cast<unsigned>(2 * level);
        pool.visit_list(level, [&](auto& list) {
            using Entry = typename std::decay_t<decltype(list)>::value_type;
            for (std::uint64_t k = 0; k < count; ++k) {
                if constexpr (std::is_same_v<Entry, Corner>) {
                    const double x = in.number();
                    const double y = in.number();
                    list.push_back(Corner{x, y});
                } else {
                    const std::uint64_t code = sizeof(Entry) == 4 ? in.word32() : in.word();
                    // A code names a root of the window and a path below it.
                    const std::uint64_t root = code >> path_bits;
                    if ((root >> pool.row_bits_) >= window.columns || (root & pool.row_mask_) >= window.rows) {
                        in.refuse();
                    }
                    list.push_back(static_cast<Entry>(code));
                }
            }
        });
        pool.counts_[level] = count;
    }
    pool.total_area_ = total_area;
    pool.lowest_level_ = 0;
    pool.skip_empty_lowest();
    return pool;
}

void SquarePool::shrink_to_fit() {
    for (auto& list : codes32_) list.shrink_to_fit();
    for (auto& list : codes64_) list.shrink_to_fit();
    for (auto& list : corners_) list.shrink_to_fit();
}

void SquarePool::shrink_half_empty() {
    const auto shrink = [](auto& list) {
        if (list.size() < list.capacity() / 2) list.shrink_to_fit();
    };
    for (auto& list : codes32_) shrink(list);
    for (auto& list : codes64_) shrink(list);
    for (auto& list : corners_) shrink(list);
}

std::uint64_t SquarePool::memory_bytes() const noexcept {
    std::uint64_t bytes = codes32_.capacity() * sizeof(codes32_[0]) + codes64_.capacity() * sizeof(codes64_[0]) +
                          corners_.capacity() * sizeof(corners_[0]) +
                          counts_.capacity() * sizeof(std::uint64_t) +
                          split_steps_.capacity() * sizeof(Corner) +
                          (sides_.capacity() + areas_.capacity() + inverse_areas_.capacity()) * sizeof(double);
    for (const auto& list : codes32_) bytes += list.capacity() * sizeof(list[0]);
    for (const auto& list : codes64_) bytes += list.capacity() * sizeof(list[0]);
    for (const auto& list : corners_) bytes += list.capacity() * sizeof(list[0]);
    return bytes;
}

}  // namespace quorvel
