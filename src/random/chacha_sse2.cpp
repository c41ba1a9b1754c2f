// Four ChaCha12 blocks side by side: vector v[i] holds word i of blocks n .. n+3,
// one block per 32-bit lane, so the rounds run exactly as in the portable block
// function and a 4x4 transpose per group of four words restores block order.
// SSE2 only, which every x86-64 processor has.

#include <emmintrin.h>

#include "random/chacha_forms.hpp"

namespace quorvel::chacha {
namespace {

template <int Bits>
inline __m128i rotl(__m128i x) noexcept {
    if constexpr (Bits == 16) {
        // Swapping the 16-bit halves of each lane is the rotation by 16.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    } else {
        return _mm_or_si128(_mm_slli_epi32(x, Bits), _mm_srli_epi32(x, 32 - Bits));
    }
}

inline void quarter_round(__m128i* v, int a, int b, int c, int d) noexcept {
    v[a] = _mm_add_epi32(v[a], v[b]); v[d] = rotl<16>(_mm_xor_si128(v[d], v[a]));
    v[c] = _mm_add_epi32(v[c], v[d]); v[b] = rotl<12>(_mm_xor_si128(v[b], v[c]));
    v[a] = _mm_add_epi32(v[a], v[b]); v[d] = rotl<8>(_mm_xor_si128(v[d], v[a]));
    v[c] = _mm_add_epi32(v[c], v[d]); v[b] = rotl<7>(_mm_xor_si128(v[b], v[c]));
}

inline int low_word(std::uint64_t value) noexcept { return static_cast<int>(static_cast<std::uint32_t>(value)); }
inline int high_word(std::uint64_t value) noexcept { return static_cast<int>(static_cast<std::uint32_t>(value >> 32)); }

}  // namespace

void refill_sse2(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                 std::uint32_t out[kRefillWords]) noexcept {
    // Each block's counter is formed in 64 bits, so the carry into word 13
    // (and the wrap at 2^64) is that of the portable form.
    const std::uint64_t n0 = counter, n1 = counter + 1, n2 = counter + 2, n3 = counter + 3;

    __m128i input[kBlockWords];
    for (std::size_t i = 0; i < 4; ++i) input[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
    input[12] = _mm_setr_epi32(low_word(n0), low_word(n1), low_word(n2), low_word(n3));
    input[13] = _mm_setr_epi32(high_word(n0), high_word(n1), high_word(n2), high_word(n3));
    input[14] = _mm_set1_epi32(low_word(nonce));
    input[15] = _mm_set1_epi32(high_word(nonce));

    __m128i v[kBlockWords];
    for (std::size_t i = 0; i < kBlockWords; ++i) v[i] = input[i];
    for (int round = 0; round < kStreamDoubleRounds; ++round) {
        quarter_round(v, 0, 4, 8, 12);
        quarter_round(v, 1, 5, 9, 13);
        quarter_round(v, 2, 6, 10, 14);
        quarter_round(v, 3, 7, 11, 15);
        quarter_round(v, 0, 5, 10, 15);
        quarter_round(v, 1, 6, 11, 12);
        quarter_round(v, 2, 7, 8, 13);
        quarter_round(v, 3, 4, 9, 14);
    }

    for (std::size_t group = 0; group < 4; ++group) {
        const std::size_t w = 4 * group;
        __m128i r0 = _mm_add_epi32(v[w], input[w]);
        __m128i r1 = _mm_add_epi32(v[w + 1], input[w + 1]);
        __m128i r2 = _mm_add_epi32(v[w + 2], input[w + 2]);
        __m128i r3 = _mm_add_epi32(v[w + 3], input[w + 3]);
        // Rows are words w .. w+3, lanes are blocks; turn lanes into rows.
        __m128i t0 = _mm_unpacklo_epi32(r0, r1);  // blocks 0, 1: words w, w+1
        __m128i t1 = _mm_unpacklo_epi32(r2, r3);  // blocks 0, 1: words w+2, w+3
        __m128i t2 = _mm_unpackhi_epi32(r0, r1);  // blocks 2, 3: words w, w+1
        __m128i t3 = _mm_unpackhi_epi32(r2, r3);  // blocks 2, 3: words w+2, w+3
        auto* base = reinterpret_cast<__m128i*>(out + w);
        _mm_storeu_si128(base + 0, _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(base + 4, _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(base + 8, _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(base + 12, _mm_unpackhi_epi64(t2, t3));
    }
}

}  // namespace quorvel::chacha
