#pragma once
// Advice to the system's memory manager about an array the engine reads at
// random places.

#include <cstddef>

namespace quorvel::platform {

// The size of a transparent huge page where the system offers them.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages on the whole kHugePageBytes pages inside
// [memory, memory + bytes). Linux only; elsewhere, and where huge pages are
// disabled, it changes nothing. Never fails.
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

}  // namespace quorvel::platform
