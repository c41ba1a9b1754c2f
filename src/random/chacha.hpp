#pragma once
// The ChaCha block function (64-bit block counter in words 12-13, 64-bit nonce
// in words 14-15) and the four-block refill of the random stream, in a portable
// form and, on x86-64, SSE2 and AVX2 forms chosen at run time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch/forms.hpp"

namespace quorvel::chacha {

using Key = std::array<std::uint32_t, 8>;
static_assert(sizeof(Key) == 32, "the vector forms load the key as raw memory");

inline constexpr std::size_t kBlockWords = 16;
inline constexpr std::size_t kBlocksPerRefill = 4;
inline constexpr std::size_t kRefillWords = kBlockWords * kBlocksPerRefill;
// The stream is ChaCha12: six double rounds, on stream number (nonce) 0.
inline constexpr int kStreamDoubleRounds = 6;
inline constexpr std::uint64_t kStreamNonce = 0;

// "expand 32-byte k" as little-endian words.
inline constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};

// One block, any number of double rounds: the portable reference every faster
// form is checked against.
void block(const Key& key, std::uint64_t counter, std::uint64_t nonce, int double_rounds,
           std::uint32_t out[kBlockWords]) noexcept;

// Blocks counter .. counter+3 (mod 2^64, the carry passing from word 12 into
// word 13) of ChaCha12 into out[0 .. 63], in order. Every form writes exactly
// the words of `block`.
using RefillFn = void (*)(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                          std::uint32_t out[kRefillWords]) noexcept;

struct Form {
    std::string_view name;
    RefillFn refill;
    bool supported;  // whether this processor can run it
};

// The refill's forms: "avx2", "sse2", "portable" on x86-64; "portable" alone
// elsewhere.
extern dispatch::Forms<Form> forms;

}  // namespace quorvel::chacha
