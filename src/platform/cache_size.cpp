/*
 * Asks the operating system for the size of a level-2 cache, through one of four bodies of the
 * same function that the preprocessor picks by platform. A query that fails or reports zero ends
 * as an empty optional, so a caller never sees a size of 0. Nothing is kept between calls: each
 * one asks the system again.
 */
#include "platform/cache_size.hpp"

#if defined(_WIN32)
#include "platform/windows.hpp"
#include <vector>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#include <cstring>
#elif defined(__unix__)
#include <unistd.h>
#endif

namespace quorvel::platform {

#if defined(_WIN32)

std::optional<std::uint64_t> level2_cache_bytes() noexcept {
    // With no buffer the first call can only fail, but it leaves the bytes needed in `length`;
    // hence the test of `length`, not of the result.
    DWORD length = 0;
    ::GetLogicalProcessorInformationEx(RelationCache, nullptr, &length);
    if (length == 0) return std::nullopt;
    // The vector may throw, and an exception leaving a noexcept function would end the process.
    try {
        std::vector<unsigned char> records(length);
        auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(records.data());
        if (!::GetLogicalProcessorInformationEx(RelationCache, first, &length)) return std::nullopt;
        // Records of varying size, each saying its own.
        for (std::size_t at = 0; at < length;) {
            const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(records.data() + at);
            // A zero size would leave `at` where it is and the loop would never end.
            if (record->Size == 0) break;
            const CACHE_RELATIONSHIP& cache = record->Cache;
            if (record->Relationship == RelationCache && cache.Level == 2 &&
                (cache.Type == CacheUnified || cache.Type == CacheData) && cache.CacheSize > 0) {
                return std::uint64_t{cache.CacheSize};
            }
            at += record->Size;
        }
    } catch (...) {
        // No memory for the records: the system's answer is lost, not needed.
    }
    return std::nullopt;
}

#elif defined(__APPLE__)

std::optional<std::uint64_t> level2_cache_bytes() noexcept {
    // The value is 64 bits wide on current systems; older ones gave 32.
    unsigned char value[sizeof(std::uint64_t)] = {};
    // In: the room in `value`; out: the bytes written, which tell the two widths apart. Any other
    // width leaves `bytes` at 0, hence no answer.
    std::size_t length = sizeof value;
    if (::sysctlbyname("hw.l2cachesize", value, &length, nullptr, 0) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    if (length == sizeof(std::uint64_t)) {
        std::memcpy(&bytes, value, sizeof bytes);
    } else if (length == sizeof(std::uint32_t)) {
        std::uint32_t narrow = 0;
        std::memcpy(&narrow, value, sizeof narrow);
        bytes = narrow;
    }
    if (bytes == 0) return std::nullopt;
    return bytes;
}

#elif defined(_SC_LEVEL2_CACHE_SIZE)

// glibc answers from the processor's own description; 0 or -1 where it has none.
std::optional<std::uint64_t> level2_cache_bytes() noexcept {
    const auto bytes = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
    // Tested while still signed: the cast below would turn -1 into 2^64 - 1.
    if (bytes <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

#else

std::optional<std::uint64_t> level2_cache_bytes() noexcept { return std::nullopt; }

#endif

}  // namespace quorvel::platform
