// Four points per instruction. Compiled for AVX2 and run only after the
// processor was found to have it; this file uses nothing but intrinsics and
// raw loads, so no shared inline code is emitted here in an AVX2 build.
#include <immintrin.h>

#include "engine/block_scan.hpp"

namespace quorvel::block_scan {
namespace {

// Four consecutive slots as the x lanes and the y lanes of four points (in
// the order 0, 2, 1, 3, which an OR does not see).
inline void load_quad(const cells::Slot* slots, __m256d& xs, __m256d& ys) noexcept {
    const __m256i mark = _mm256_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m256d first = _mm256_castsi256_pd(
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots)), mark));
    __m256d second = _mm256_castsi256_pd(
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + 2)), mark));
    xs = _mm256_unpacklo_pd(first, second);
    ys = _mm256_unpackhi_pd(first, second);
}

// The last two slots of the rows j and j + 1 of the block.
inline void load_tails(const cells::Slot* row, const cells::Slot* next_row, __m256d& xs, __m256d& ys) noexcept {
    const __m256i mark = _mm256_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m256i low_row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4));
    __m256i high_row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next_row + 4));
    __m256d first = _mm256_castsi256_pd(_mm256_xor_si256(low_row, mark));
    __m256d second = _mm256_castsi256_pd(_mm256_xor_si256(high_row, mark));
    xs = _mm256_unpacklo_pd(first, second);
    ys = _mm256_unpackhi_pd(first, second);
}

inline bool row_spilled(const cells::Slot* slots) noexcept {
    return (slots[1].x_code == cells::kSpillCode) | (slots[3].x_code == cells::kSpillCode) |
           (slots[5].x_code == cells::kSpillCode);
}

struct CoverLanes {
    __m256d cx, cy, half, limit, magnitude;
    __m256d operator()(__m256d px, __m256d py) const noexcept {
        __m256d ex = _mm256_add_pd(_mm256_and_pd(_mm256_sub_pd(cx, px), magnitude), half);
        __m256d ey = _mm256_add_pd(_mm256_and_pd(_mm256_sub_pd(cy, py), magnitude), half);
        __m256d e2 = _mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey));
        return _mm256_cmp_pd(e2, limit, _CMP_LT_OQ);
    }
};

struct ConflictLanes {
    __m256d x, y, limit;
    __m256d operator()(__m256d px, __m256d py) const noexcept {
        __m256d dx = _mm256_sub_pd(x, px);
        __m256d dy = _mm256_sub_pd(y, py);
        __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        return _mm256_cmp_pd(d2, limit, _CMP_LT_OQ);
    }
};

// The 18 slots of a block: the first four of each row as three quads, the
// last two of rows 0 and 1 as one quad, and those of row 2 as a pair in the
// low lanes (the high lanes are not read).
template <class Lanes>
BlockHit scan(const cells::Cell* origin, std::uint64_t stride, const Lanes& lanes) noexcept {
    const cells::Slot* rows[3] = {reinterpret_cast<const cells::Slot*>(origin),
                                  reinterpret_cast<const cells::Slot*>(origin + stride),
                                  reinterpret_cast<const cells::Slot*>(origin + 2 * stride)};
    __m256d hits = _mm256_setzero_pd();
    __m256d xs, ys;
    for (const cells::Slot* row : rows) {
        load_quad(row, xs, ys);
        hits = _mm256_or_pd(hits, lanes(xs, ys));
    }
    load_tails(rows[0], rows[1], xs, ys);
    hits = _mm256_or_pd(hits, lanes(xs, ys));

    const __m128i mark = _mm_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m128d first = _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + 4)), mark));
    __m128d second = _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + 5)), mark));
    __m256d tail = lanes(_mm256_castpd128_pd256(_mm_unpacklo_pd(first, second)),
                         _mm256_castpd128_pd256(_mm_unpackhi_pd(first, second)));
    bool hit = (_mm256_movemask_pd(hits) != 0) | ((_mm256_movemask_pd(tail) & 0x3) != 0);
    bool spilled = row_spilled(rows[0]) | row_spilled(rows[1]) | row_spilled(rows[2]);
    return BlockHit{hit, spilled};
}

}  // namespace

BlockHit cover_avx2(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                    double r_squared) noexcept {
    CoverLanes lanes{_mm256_set1_pd(cx), _mm256_set1_pd(cy), _mm256_set1_pd(half), _mm256_set1_pd(r_squared),
                     _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll))};
    return scan(origin, stride, lanes);
}

BlockHit conflict_avx2(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                       double r_squared) noexcept {
    ConflictLanes lanes{_mm256_set1_pd(x), _mm256_set1_pd(y), _mm256_set1_pd(r_squared)};
    return scan(origin, stride, lanes);
}

}  // namespace quorvel::block_scan
