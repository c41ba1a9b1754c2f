#pragma once
// The two geometric tests over one row of a 3x3 block (six stored slots). Each
// point is tested with exactly the scalar expressions, lane by lane: vector
// instructions here only test two points at once, every lane rounding as the
// scalar code does, and the row's answer is an OR, so the order of points does
// not matter.

#include <cmath>

#include "engine/cell_layout.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::block_tests {

// Is (x, y) strictly closer than r to an accepted point?
struct Conflict {
    double x;
    double y;
    double r_squared;

    bool one(double px, double py) const noexcept {
        double dx = x - px;
        double dy = y - py;
        double dx2 = dx * dx;
        double dy2 = dy * dy;
        return dx2 + dy2 < r_squared;
    }
    bool row_scalar(const cells::Slot* slots) const noexcept {
        bool hit = false;
        for (int k = 0; k < cells::kRowSlots; ++k) hit |= one(slots[k].x(), slots[k].y());
        return hit;
    }
#if defined(__SSE2__)
    bool row(const cells::Slot* slots) const noexcept;
#else
    bool row(const cells::Slot* slots) const noexcept { return row_scalar(slots); }
#endif
};

// Does one accepted point's disk strictly contain the square with centre
// (cx, cy) and half side `half`, its farthest corner included?
struct Cover {
    double cx;
    double cy;
    double half;
    double r_squared;

    bool one(double px, double py) const noexcept {
        double ex = std::fabs(cx - px) + half;
        double ey = std::fabs(cy - py) + half;
        double ex2 = ex * ex;
        double ey2 = ey * ey;
        return ex2 + ey2 < r_squared;
    }
    bool row_scalar(const cells::Slot* slots) const noexcept {
        bool hit = false;
        for (int k = 0; k < cells::kRowSlots; ++k) hit |= one(slots[k].x(), slots[k].y());
        return hit;
    }
#if defined(__SSE2__)
    bool row(const cells::Slot* slots) const noexcept;
#else
    bool row(const cells::Slot* slots) const noexcept { return row_scalar(slots); }
#endif
};

#if defined(__SSE2__)
namespace sse2 {

// Two slots as the x and the y lanes of two points.
inline void load_pair(const cells::Slot* slots, __m128d& xs, __m128d& ys) noexcept {
    const __m128i mark = _mm_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m128d first = _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slots)), mark));
    __m128d second =
        _mm_castsi128_pd(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + 1)), mark));
    xs = _mm_unpacklo_pd(first, second);
    ys = _mm_unpackhi_pd(first, second);
}

}  // namespace sse2

inline bool Conflict::row(const cells::Slot* slots) const noexcept {
    const __m128d vx = _mm_set1_pd(x);
    const __m128d vy = _mm_set1_pd(y);
    const __m128d limit = _mm_set1_pd(r_squared);
    __m128d hits = _mm_setzero_pd();
    for (int k = 0; k < cells::kRowSlots; k += 2) {
        __m128d px, py;
        sse2::load_pair(slots + k, px, py);
        __m128d dx = _mm_sub_pd(vx, px);
        __m128d dy = _mm_sub_pd(vy, py);
        __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
        hits = _mm_or_pd(hits, _mm_cmplt_pd(d2, limit));
    }
    return _mm_movemask_pd(hits) != 0;
}

inline bool Cover::row(const cells::Slot* slots) const noexcept {
    const __m128d vx = _mm_set1_pd(cx);
    const __m128d vy = _mm_set1_pd(cy);
    const __m128d vhalf = _mm_set1_pd(half);
    const __m128d limit = _mm_set1_pd(r_squared);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    __m128d hits = _mm_setzero_pd();
    for (int k = 0; k < cells::kRowSlots; k += 2) {
        __m128d px, py;
        sse2::load_pair(slots + k, px, py);
        __m128d ex = _mm_add_pd(_mm_and_pd(_mm_sub_pd(vx, px), magnitude), vhalf);
        __m128d ey = _mm_add_pd(_mm_and_pd(_mm_sub_pd(vy, py), magnitude), vhalf);
        __m128d e2 = _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey));
        hits = _mm_or_pd(hits, _mm_cmplt_pd(e2, limit));
    }
    return _mm_movemask_pd(hits) != 0;
}
#endif

}  // namespace quorvel::block_tests
