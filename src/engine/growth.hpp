#pragma once
// Appending with the engine's failure rules: an array that would outgrow a
// single allocation is the internal failure "capacity overflow"; memory that the
// system refuses is an AllocationFailure, thrown before anything has changed, so
// that a caller can make room first and then commit its changes without failing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <source_location>
#include <vector>

#include "engine/huge_pages.hpp"
#include "engine/max_elements.hpp"
#include "errors/allocation_failure.hpp"
#include "errors/panic.hpp"

namespace quorvel {

// The growth itself, kept out of line: the loop calls reserve_room on every
// pass, and nearly always there is room already.
template <class T>
[[gnu::noinline]] void grow_for(std::vector<T>& array, std::size_t extra, std::source_location location) {
    if (extra > kMaxElements<T> - array.size()) panic_capacity_overflow(location);
    std::size_t needed = array.size() + extra;
    std::size_t doubled = array.size() <= kMaxElements<T> / 2 ? 2 * array.size() : kMaxElements<T>;
    std::size_t wanted = std::max<std::size_t>({needed, doubled, 4});  // doubling keeps appends amortised O(1)
    // The new room is asked for huge pages before the elements move in: the
    // move is what first touches its pages, and a page faulted in small
    // stays small.
    std::vector<T> grown;
    try {
        grown.reserve(wanted);
    } catch (const std::bad_alloc&) {
        throw AllocationFailure(wanted * sizeof(T));
    }
    advise_huge_pages(grown.data(), grown.capacity() * sizeof(T));
    grown.insert(grown.end(), std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
    array.swap(grown);
}

// Ensures `extra` more elements can be appended without allocating.
template <class T>
inline void reserve_room(std::vector<T>& array, std::size_t extra,
                         std::source_location location = std::source_location::current()) {
    if (array.capacity() - array.size() >= extra) [[likely]] return;
    grow_for(array, extra, location);
}

// Ensures one more element can be appended without allocating.
template <class T>
void reserve_one_more(std::vector<T>& array,
                      std::source_location location = std::source_location::current()) {
    reserve_room(array, 1, location);
}

// Reserves room for `count` elements in total.
template <class T>
void reserve_total(std::vector<T>& array, std::uint64_t count,
                   std::source_location location = std::source_location::current()) {
    if (count > kMaxElements<T>) panic_capacity_overflow(location);
    try {
        array.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throw AllocationFailure(static_cast<std::size_t>(count) * sizeof(T));
    }
    advise_huge_pages(array.data(), array.capacity() * sizeof(T));
}

}  // namespace quorvel
