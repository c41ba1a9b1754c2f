#pragma once
// The size of the cache a core has to itself (its L2 on today's processors),
// as far as the system tells it.

#include <cstdint>

namespace quorvel {

// Assumed where the system does not say: the L2 of a typical server core.
inline constexpr std::uint64_t kAssumedPrivateCacheBytes = std::uint64_t{1} << 20;

// The system's figure, read once; kAssumedPrivateCacheBytes when it has none.
std::uint64_t private_cache_bytes() noexcept;

}  // namespace quorvel
