#pragma once
// The ChaCha block function (64-bit block counter in words 12-13, 64-bit nonce
// in words 14-15) and the four-block refill of the random stream.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel::chacha {

using Key = std::array<std::uint32_t, 8>;

inline constexpr std::size_t kBlockWords = 16;
inline constexpr std::size_t kBlocksPerRefill = 4;
inline constexpr std::size_t kRefillWords = kBlockWords * kBlocksPerRefill;
// The stream is ChaCha12: six double rounds.
inline constexpr int kStreamDoubleRounds = 6;

// "expand 32-byte k" as little-endian words.
inline constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};

// One block, any number of double rounds: the portable reference every faster
// form is checked against.
void block(const Key& key, std::uint64_t counter, std::uint64_t nonce, int double_rounds,
           std::uint32_t out[kBlockWords]) noexcept;

// Blocks counter .. counter+3 (mod 2^64) of ChaCha12 into out[0 .. 63], in order.
using RefillFn = void (*)(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                          std::uint32_t out[kRefillWords]) noexcept;

void refill_scalar(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                   std::uint32_t out[kRefillWords]) noexcept;

// The refill form for this processor, chosen once on first use.
RefillFn selected_refill() noexcept;

}  // namespace quorvel::chacha
