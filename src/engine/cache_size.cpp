/*
 * Queries the platform's level-2 cache size lazily and remembers it.
 */
#include "engine/cache_size.hpp"

#include "platform/cache_size.hpp"

namespace quorvel {

std::uint64_t private_cache_bytes() noexcept {
    // Concurrent first callers wait for this single initialisation.
    static const std::uint64_t bytes = platform::level2_cache_bytes().value_or(kAssumedPrivateCacheBytes);
    return bytes;
}

}  // namespace quorvel
