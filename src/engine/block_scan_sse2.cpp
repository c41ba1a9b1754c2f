// Two points per instruction: the x86-64 baseline.
#include <emmintrin.h>

#include "engine/block_scan_forms.hpp"

namespace quorvel::block_scan {
namespace {

inline __m128i load_cell(const cells::Cell* cell) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
}

// Two cells as the x lanes and the y lanes of two points.
inline void decode(__m128i first, __m128i second, __m128d& xs, __m128d& ys) noexcept {
    const __m128i mark = _mm_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m128d a = _mm_castsi128_pd(_mm_xor_si128(first, mark));
    __m128d b = _mm_castsi128_pd(_mm_xor_si128(second, mark));
    xs = _mm_unpacklo_pd(a, b);
    ys = _mm_unpackhi_pd(a, b);
}

struct CoverLanes {
    __m128d cx, cy, half, limit, magnitude;
    __m128d operator()(__m128d px, __m128d py) const noexcept {
        __m128d ex = _mm_add_pd(_mm_and_pd(_mm_sub_pd(cx, px), magnitude), half);
        __m128d ey = _mm_add_pd(_mm_and_pd(_mm_sub_pd(cy, py), magnitude), half);
        __m128d e2 = _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey));
        return _mm_cmplt_pd(e2, limit);
    }
};

struct ConflictLanes {
    __m128d x, y, limit;
    __m128d operator()(__m128d px, __m128d py) const noexcept {
        __m128d dx = _mm_sub_pd(x, px);
        __m128d dy = _mm_sub_pd(y, py);
        __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
        return _mm_cmplt_pd(d2, limit);
    }
};

// The nine cells in five pairs: the first two of each row, the last of rows
// 0 and 1, and the last of row 2 with an empty cell (all-zero code), whose
// lane fails every test.
template <class Lanes>
BlockHit scan(const cells::Cell* origin, std::uint64_t stride, const Lanes& lanes) noexcept {
    const cells::Cell* rows[3] = {origin, origin + stride, origin + 2 * stride};
    const __m128i pairs[5][2] = {
        {load_cell(rows[0]), load_cell(rows[0] + 1)}, {load_cell(rows[1]), load_cell(rows[1] + 1)},
        {load_cell(rows[2]), load_cell(rows[2] + 1)}, {load_cell(rows[0] + 2), load_cell(rows[1] + 2)},
        {load_cell(rows[2] + 2), _mm_setzero_si128()},
    };
    const __m128i marker = _mm_set1_epi64x(static_cast<long long>(cells::kSpillCode ^ cells::kEmptyMark));
    __m128d hits = _mm_setzero_pd();
    __m128i spills = _mm_setzero_si128();
    for (const auto& pair : pairs) {
        __m128d xs, ys;
        decode(pair[0], pair[1], xs, ys);
        hits = _mm_or_pd(hits, lanes(xs, ys));
        // SSE2 has no 64-bit compare: a lane is a marker when both its halves match.
        __m128i same = _mm_cmpeq_epi32(_mm_castpd_si128(xs), marker);
        spills = _mm_or_si128(spills, _mm_and_si128(same, _mm_shuffle_epi32(same, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    return BlockHit{_mm_movemask_pd(hits) != 0, _mm_movemask_pd(_mm_castsi128_pd(spills)) != 0};
}

}  // namespace

BlockHit cover_sse2(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                    double r_squared) noexcept {
    CoverLanes lanes{_mm_set1_pd(cx), _mm_set1_pd(cy), _mm_set1_pd(half), _mm_set1_pd(r_squared),
                     _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll))};
    return scan(origin, stride, lanes);
}

BlockHits cover_children_sse2(const cells::Cell* origin, std::uint64_t stride, const ChildCentres& centres,
                              double half, double r_squared) noexcept {
    return cover_children_one_by_one<cover_sse2>(origin, stride, centres, half, r_squared);
}

BlockHit conflict_sse2(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                       double r_squared) noexcept {
    ConflictLanes lanes{_mm_set1_pd(x), _mm_set1_pd(y), _mm_set1_pd(r_squared)};
    return scan(origin, stride, lanes);
}

}  // namespace quorvel::block_scan
