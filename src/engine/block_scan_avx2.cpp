// Four points per instruction. Compiled for AVX2 and run only after the
// processor was found to have it; this file uses nothing but intrinsics and
// raw loads, so no shared inline code is emitted here in an AVX2 build.
#include <immintrin.h>

#include "engine/block_scan_forms.hpp"

namespace quorvel::block_scan {
namespace {

// Two loads of two stored cells each.
struct Raw {
    __m256i first;
    __m256i second;
};

inline __m256i load256(const cells::Cell* cells) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
}

// One cell of each of two rows.
inline __m256i load_two_rows(const cells::Cell* low, const cells::Cell* high) noexcept {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Two raw loads of two cells each, as the x lanes and the y lanes of four
// points (in the order 0, 2, 1, 3, which an OR does not see).
inline void decode(const Raw& raw, __m256d& xs, __m256d& ys) noexcept {
    const __m256i mark = _mm256_set1_epi64x(static_cast<long long>(cells::kEmptyMark));
    __m256d first = _mm256_castsi256_pd(_mm256_xor_si256(raw.first, mark));
    __m256d second = _mm256_castsi256_pd(_mm256_xor_si256(raw.second, mark));
    xs = _mm256_unpacklo_pd(first, second);
    ys = _mm256_unpackhi_pd(first, second);
}

// The x lanes that hold a spill marker: its x code decodes to this pattern,
// which no point's x has.
inline __m256i spill_lanes(__m256d xs) noexcept {
    const __m256i marker = _mm256_set1_epi64x(static_cast<long long>(cells::kSpillCode ^ cells::kEmptyMark));
    return _mm256_cmpeq_epi64(_mm256_castpd_si256(xs), marker);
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

// The nine cells of a block in three groups of four: the first two of rows 0
// and 1; the first two of row 2 and the last of rows 0 and 1; the last of row
// 2 with three empty cells (all-zero codes), whose lanes fail every test.
struct Block {
    Raw groups[3];
};

inline Block load_block(const cells::Cell* origin, std::uint64_t stride) noexcept {
    const cells::Cell* row0 = origin;
    const cells::Cell* row1 = origin + stride;
    const cells::Cell* row2 = origin + 2 * stride;
    return Block{{
        {load256(row0), load256(row1)},
        {load256(row2), load_two_rows(row0 + 2, row1 + 2)},
        {_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row2 + 2))),
         _mm256_setzero_si256()},
    }};
}

template <class Lanes>
BlockHit scan(const cells::Cell* origin, std::uint64_t stride, const Lanes& lanes) noexcept {
    const Block block = load_block(origin, stride);
    const auto& groups = block.groups;
    __m256d hits = _mm256_setzero_pd();
    __m256i spills = _mm256_setzero_si256();
    for (const Raw& raw : groups) {
        __m256d xs, ys;
        decode(raw, xs, ys);
        hits = _mm256_or_pd(hits, lanes(xs, ys));
        spills = _mm256_or_si256(spills, spill_lanes(xs));
    }
    return BlockHit{_mm256_movemask_pd(hits) != 0, _mm256_movemask_pd(_mm256_castsi256_pd(spills)) != 0};
}

}  // namespace

BlockHit cover_avx2(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                    double r_squared) noexcept {
    CoverLanes lanes{_mm256_set1_pd(cx), _mm256_set1_pd(cy), _mm256_set1_pd(half), _mm256_set1_pd(r_squared),
                     _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll))};
    return scan(origin, stride, lanes);
}

// Each group of the block is decoded once, and its distances along x and y
// are formed once for each of the children's two centre columns and rows;
// child k then adds the squares of its own pair, so every lane computes
// exactly the single test's expression.
BlockHits cover_children_avx2(const cells::Cell* origin, std::uint64_t stride, const ChildCentres& centres,
                              double half, double r_squared) noexcept {
    const __m256d halves = _mm256_set1_pd(half);
    const __m256d limit = _mm256_set1_pd(r_squared);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d cx[2] = {_mm256_set1_pd(centres.x[0]), _mm256_set1_pd(centres.x[1])};
    const __m256d cy[2] = {_mm256_set1_pd(centres.y[0]), _mm256_set1_pd(centres.y[1])};
    const Block block = load_block(origin, stride);
    __m256d hits[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256i spills = _mm256_setzero_si256();
    for (const Raw& raw : block.groups) {
        __m256d xs, ys;
        decode(raw, xs, ys);
        __m256d ex2[2], ey2[2];
        for (int i = 0; i < 2; ++i) {
            __m256d ex = _mm256_add_pd(_mm256_and_pd(_mm256_sub_pd(cx[i], xs), magnitude), halves);
            __m256d ey = _mm256_add_pd(_mm256_and_pd(_mm256_sub_pd(cy[i], ys), magnitude), halves);
            ex2[i] = _mm256_mul_pd(ex, ex);
            ey2[i] = _mm256_mul_pd(ey, ey);
        }
        for (int k = 0; k < 4; ++k) {
            __m256d e2 = _mm256_add_pd(ex2[k & 1], ey2[k >> 1]);
            hits[k] = _mm256_or_pd(hits[k], _mm256_cmp_pd(e2, limit, _CMP_LT_OQ));
        }
        spills = _mm256_or_si256(spills, spill_lanes(xs));
    }
    unsigned found = 0;
    for (unsigned k = 0; k < 4; ++k) found |= static_cast<unsigned>(_mm256_movemask_pd(hits[k]) != 0) << k;
    return BlockHits{found, _mm256_movemask_pd(_mm256_castsi256_pd(spills)) != 0};
}

BlockHit conflict_avx2(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                       double r_squared) noexcept {
    ConflictLanes lanes{_mm256_set1_pd(x), _mm256_set1_pd(y), _mm256_set1_pd(r_squared)};
    return scan(origin, stride, lanes);
}

}  // namespace quorvel::block_scan
