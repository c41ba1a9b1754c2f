// Four ChaCha12 blocks as two pairs. Each 256-bit register holds one row (four
// words) of a pair of blocks, the first block in the low 128-bit half: the
// column round works on whole rows, and the diagonal round rotates rows b, c
// and d by one, two and three words within each half first and back after.
//
// This file alone is compiled for AVX2 and runs only once the processor has
// been found to support it. It calls no inline function shared with other
// files (the key and constants are read as raw memory), so no AVX2 copy of
// such a function can take the place of the portable one at link time.

#include <immintrin.h>

#include "random/chacha_forms.hpp"

namespace quorvel::chacha {
namespace {

struct Rows {
    __m256i a, b, c, d;
};

inline __m256i rotl16(__m256i x) noexcept {
    const __m256i bytes = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, bytes);
}

inline __m256i rotl8(__m256i x) noexcept {
    const __m256i bytes = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                           3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(x, bytes);
}

template <int Bits>
inline __m256i rotl_shift(__m256i x) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(x, Bits), _mm256_srli_epi32(x, 32 - Bits));
}

// One step of the quarter-round, d ^= (a += b) rotated, on both pairs at once:
// the two pairs are independent, and interleaving them hides each step's latency.
template <__m256i (*Rotate)(__m256i)>
inline void step(__m256i& a0, __m256i b0, __m256i& d0, __m256i& a1, __m256i b1, __m256i& d1) noexcept {
    a0 = _mm256_add_epi32(a0, b0);
    a1 = _mm256_add_epi32(a1, b1);
    d0 = Rotate(_mm256_xor_si256(d0, a0));
    d1 = Rotate(_mm256_xor_si256(d1, a1));
}

// The quarter-round on all four columns of all four blocks.
inline void quarter_rounds(Rows& p, Rows& q) noexcept {
    step<rotl16>(p.a, p.b, p.d, q.a, q.b, q.d);
    step<rotl_shift<12>>(p.c, p.d, p.b, q.c, q.d, q.b);
    step<rotl8>(p.a, p.b, p.d, q.a, q.b, q.d);
    step<rotl_shift<7>>(p.c, p.d, p.b, q.c, q.d, q.b);
}

// Lane k of the rotated rows holds words k, 4 + (k+1)%4, 8 + (k+2)%4 and
// 12 + (k+3)%4: the k-th diagonal.
inline void to_diagonals(Rows& r) noexcept {
    r.b = _mm256_shuffle_epi32(r.b, _MM_SHUFFLE(0, 3, 2, 1));
    r.c = _mm256_shuffle_epi32(r.c, _MM_SHUFFLE(1, 0, 3, 2));
    r.d = _mm256_shuffle_epi32(r.d, _MM_SHUFFLE(2, 1, 0, 3));
}

inline void to_columns(Rows& r) noexcept {
    r.b = _mm256_shuffle_epi32(r.b, _MM_SHUFFLE(2, 1, 0, 3));
    r.c = _mm256_shuffle_epi32(r.c, _MM_SHUFFLE(1, 0, 3, 2));
    r.d = _mm256_shuffle_epi32(r.d, _MM_SHUFFLE(0, 3, 2, 1));
}

inline void double_round(Rows& p, Rows& q) noexcept {
    quarter_rounds(p, q);
    to_diagonals(p);
    to_diagonals(q);
    quarter_rounds(p, q);
    to_columns(p);
    to_columns(q);
}

inline int low_word(std::uint64_t value) noexcept { return static_cast<int>(static_cast<std::uint32_t>(value)); }
inline int high_word(std::uint64_t value) noexcept { return static_cast<int>(static_cast<std::uint32_t>(value >> 32)); }

// Row d of blocks `first` and `first` + 1; the counter is formed in 64 bits, so
// the carry into word 13 is that of the portable form.
inline __m256i counter_row(std::uint64_t first, std::uint64_t nonce) noexcept {
    const std::uint64_t second = first + 1;
    return _mm256_setr_epi32(low_word(first), high_word(first), low_word(nonce), high_word(nonce),
                             low_word(second), high_word(second), low_word(nonce), high_word(nonce));
}

inline void store_pair(const Rows& r, std::uint32_t* out) noexcept {
    auto* base = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(base + 0, _mm256_permute2x128_si256(r.a, r.b, 0x20));
    _mm256_storeu_si256(base + 1, _mm256_permute2x128_si256(r.c, r.d, 0x20));
    _mm256_storeu_si256(base + 2, _mm256_permute2x128_si256(r.a, r.b, 0x31));
    _mm256_storeu_si256(base + 3, _mm256_permute2x128_si256(r.c, r.d, 0x31));
}

}  // namespace

void refill_avx2(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                 std::uint32_t out[kRefillWords]) noexcept {
    const auto* key_rows = reinterpret_cast<const __m128i*>(&key);
    const __m256i sigma = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSigma)));
    const __m256i key_low = _mm256_broadcastsi128_si256(_mm_loadu_si128(key_rows));
    const __m256i key_high = _mm256_broadcastsi128_si256(_mm_loadu_si128(key_rows + 1));
    const __m256i d01 = counter_row(counter, nonce);
    const __m256i d23 = counter_row(counter + 2, nonce);

    Rows p{sigma, key_low, key_high, d01};
    Rows q{sigma, key_low, key_high, d23};
    for (int round = 0; round < kStreamDoubleRounds; ++round) {
        double_round(p, q);
    }
    p = {_mm256_add_epi32(p.a, sigma), _mm256_add_epi32(p.b, key_low), _mm256_add_epi32(p.c, key_high),
         _mm256_add_epi32(p.d, d01)};
    q = {_mm256_add_epi32(q.a, sigma), _mm256_add_epi32(q.b, key_low), _mm256_add_epi32(q.c, key_high),
         _mm256_add_epi32(q.d, d23)};
    store_pair(p, out);
    store_pair(q, out + 2 * kBlockWords);
}

}  // namespace quorvel::chacha
