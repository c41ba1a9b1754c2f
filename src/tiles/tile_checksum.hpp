#pragma once
// The check of a saved tile's bytes: FNV-1a with 64 bits (offset basis
// 0xcbf29ce484222325, prime 0x100000001b3), byte by byte in order. Each step
// is a bijection of the state for a given byte, so any change of a single
// byte changes the result, and random damage of any kind passes with odds of
// about 2^-64. It guards against damage in transit and in storage, not
// against bytes made on purpose: the checks of restore_tile that follow it
// do not rely on it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::tiles {

std::uint64_t tile_checksum(std::span<const std::byte> bytes) noexcept;

}  // namespace quorvel::tiles
