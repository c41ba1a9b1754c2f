#pragma once
// The engine reads its large arrays (cells, square lists, points) at random
// places, so with 4 KiB pages nearly every access also misses the TLB. Asking
// the kernel for transparent huge pages on them removes most of those misses;
// where huge pages are unavailable or disabled the request changes nothing.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvel {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Smaller arrays stay in the caches' reach anyway.
inline constexpr std::size_t kHugePageThreshold = 2 * kHugePage;

// Advises huge pages for the whole 2 MiB pages inside [memory, memory + bytes).
inline void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePageThreshold) return;
    auto begin = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

}  // namespace quorvel
