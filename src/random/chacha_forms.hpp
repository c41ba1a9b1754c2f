#pragma once
// The refill's forms, each defined in a file of its own: declared for the
// dispatch, which lists them, and for the files that define them.

#include <cstdint>

#include "random/chacha.hpp"

namespace quorvel::chacha {

void refill_portable(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                     std::uint32_t out[kRefillWords]) noexcept;
#if QUORVEL_X86_64
// Four blocks side by side, one per 32-bit lane. Runs on every x86-64.
void refill_sse2(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                 std::uint32_t out[kRefillWords]) noexcept;
// Two blocks per 256-bit register, one per 128-bit half. Needs AVX2.
void refill_avx2(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                 std::uint32_t out[kRefillWords]) noexcept;
#endif

}  // namespace quorvel::chacha
