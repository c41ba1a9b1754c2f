#pragma once
// The size of the cache a core has to itself, as the system tells it.

#include <cstdint>
#include <optional>

namespace quorvel::platform {

// The level-2 cache in bytes, from sysconf on Linux, sysctlbyname on macOS and
// GetLogicalProcessorInformationEx on Windows; nothing where the system does
// not say (musl, for one, has no such query).
std::optional<std::uint64_t> level2_cache_bytes() noexcept;

}  // namespace quorvel::platform
