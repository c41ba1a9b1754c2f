#pragma once
// The most elements of T that one array of the engine may hold: its size in
// bytes must fit in std::ptrdiff_t, as the difference of two pointers into it
// must, and no allocator hands out more. An array that would be longer is the
// internal failure "capacity overflow", never a refusal of memory.

#include <cstddef>
#include <cstdint>

namespace quorvel {

template <class T>
inline constexpr std::size_t kMaxElements = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);

}  // namespace quorvel
