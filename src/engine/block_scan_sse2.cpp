// Two points per instruction: the x86-64 baseline.
#include <emmintrin.h>

#include "engine/block_scan_forms.hpp"

namespace quorvel::block_scan {
namespace {

constexpr int kRowSlots = 6;  // three neighbouring cells of one grid row

// Two slots as the x lanes and the y lanes of two points.
inline void load_pair(const cells::Slot* slots, __m128d& xs, __m128d& ys) noexcept {
    const __m128i mark = _mm_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m128d first = _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slots)), mark));
    __m128d second =
        _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + 1)), mark));
    xs = _mm_unpacklo_pd(first, second);
    ys = _mm_unpackhi_pd(first, second);
}

inline bool row_spilled(const cells::Slot* slots) noexcept {
    return (slots[1].x_code == cells::kSpillCode) | (slots[3].x_code == cells::kSpillCode) |
           (slots[5].x_code == cells::kSpillCode);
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

template <class Lanes>
BlockHit scan(const cells::Cell* origin, std::uint64_t stride, const Lanes& lanes) noexcept {
    __m128d hits = _mm_setzero_pd();
    bool spilled = false;
    for (std::uint64_t j = 0; j < 3; ++j) {
        const cells::Slot* slots = origin[j * stride].slots.data();
        for (int k = 0; k < kRowSlots; k += 2) {
            __m128d px, py;
            load_pair(slots + k, px, py);
            hits = _mm_or_pd(hits, lanes(px, py));
        }
        spilled |= row_spilled(slots);
    }
    return BlockHit{_mm_movemask_pd(hits) != 0, spilled};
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
