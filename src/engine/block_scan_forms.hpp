#pragma once
// The block scan's forms, each defined in a file of its own: declared for the
// dispatch, which lists them, and for the files that define them.

#include <cstdint>

#include "engine/block_scan.hpp"

namespace quorvel::block_scan {

BlockHit cover_portable(const cells::Cell*, std::uint64_t, double, double, double, double) noexcept;
BlockHits cover_children_portable(const cells::Cell*, std::uint64_t, const ChildCentres&, double, double) noexcept;
BlockHit conflict_portable(const cells::Cell*, std::uint64_t, double, double, double) noexcept;
#if QUORVEL_X86_64
BlockHit cover_sse2(const cells::Cell*, std::uint64_t, double, double, double, double) noexcept;
BlockHits cover_children_sse2(const cells::Cell*, std::uint64_t, const ChildCentres&, double, double) noexcept;
BlockHit conflict_sse2(const cells::Cell*, std::uint64_t, double, double, double) noexcept;
BlockHit cover_avx2(const cells::Cell*, std::uint64_t, double, double, double, double) noexcept;
BlockHits cover_children_avx2(const cells::Cell*, std::uint64_t, const ChildCentres&, double, double) noexcept;
BlockHit conflict_avx2(const cells::Cell*, std::uint64_t, double, double, double) noexcept;
#endif

// cover_children by four calls of a form's single cover test, for the forms
// that do not test the children together. Instantiated only in their files.
template <CoverFn Single>
inline BlockHits cover_children_one_by_one(const cells::Cell* origin, std::uint64_t stride,
                                           const ChildCentres& centres, double half, double r_squared) noexcept {
    BlockHits result{0, false};
    for (unsigned k = 0; k < 4; ++k) {
        BlockHit one = Single(origin, stride, centres.x[k & 1], centres.y[k >> 1], half, r_squared);
        result.hits |= static_cast<unsigned>(one.hit) << k;
        result.spilled |= one.spilled;
    }
    return result;
}

}  // namespace quorvel::block_scan
