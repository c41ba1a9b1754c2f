#include "tiles/tile_checksum.hpp"

namespace quorvel::tiles {

std::uint64_t tile_checksum(std::span<const std::byte> bytes) noexcept {
    constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t hash = kOffsetBasis;
    for (std::byte b : bytes) {
        hash ^= static_cast<std::uint64_t>(b);
        hash *= kPrime;
    }
    return hash;
}

}  // namespace quorvel::tiles
