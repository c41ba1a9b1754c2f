#include "engine/cache_size.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quorvel {
namespace {

std::uint64_t query_private_cache_bytes() noexcept {
#if defined(_SC_LEVEL2_CACHE_SIZE)
    long bytes = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (bytes > 0) return static_cast<std::uint64_t>(bytes);
#endif
    return kAssumedPrivateCacheBytes;
}

}  // namespace

std::uint64_t private_cache_bytes() noexcept {
    static const std::uint64_t bytes = query_private_cache_bytes();
    return bytes;
}

}  // namespace quorvel
