#pragma once
// The engine reads its large arrays (cells, square lists, points) at random
// places, so with 4 KiB pages nearly every access also misses the TLB. Asking
// the system for transparent huge pages on them removes most of those misses;
// where huge pages are unavailable or disabled the request changes nothing.

#include <cstddef>

#include "platform/huge_pages.hpp"

namespace quorvel {

// Smaller arrays stay in the caches' reach anyway.
inline constexpr std::size_t kHugePageThreshold = 2 * platform::kHugePageBytes;

// Advises huge pages for the whole 2 MiB pages inside [memory, memory + bytes).
inline void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
    if (bytes < kHugePageThreshold) return;
    platform::advise_huge_pages(memory, bytes);
}

}  // namespace quorvel
