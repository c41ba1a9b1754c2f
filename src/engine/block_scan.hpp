#pragma once
// The grid's two tests over a 3x3 block of stored cells, in one portable form
// and in vector forms chosen once at run time from the processor's features.
// Every form tests each point with exactly the scalar expressions, lane by
// lane (vectors only test several points at once), and the block's answer is
// an OR, so all forms give the same answers.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/cell_layout.hpp"

namespace quorvel::block_scan {

struct BlockHit {
    bool hit;      // some inline point passed the test
    bool spilled;  // some cell of the block has points in the spill lists
};

// The centres of the four children of a split square: child k has centre
// (x[k & 1], y[k >> 1]). Where their centres share a cell, all four are
// tested against that cell's block at once: it is read and decoded once, and
// each distance along an axis is worked out once for the two children that
// share it.
struct ChildCentres {
    std::array<double, 2> x;
    std::array<double, 2> y;
};

struct BlockHits {
    unsigned hits;  // bit k: some inline point passed the test for centre k
    bool spilled;   // some cell of the block has points in the spill lists
};

// Cells of the block: origin[i + j * stride] for i, j in 0..2.
using CoverFn = BlockHit (*)(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                             double r_squared) noexcept;
using CoverChildrenFn = BlockHits (*)(const cells::Cell* origin, std::uint64_t stride, const ChildCentres& centres,
                                      double half, double r_squared) noexcept;
using ConflictFn = BlockHit (*)(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                                double r_squared) noexcept;

struct Form {
    std::string_view name;
    CoverFn cover;
    CoverChildrenFn cover_children;
    ConflictFn conflict;
    bool supported;
};

BlockHit cover_portable(const cells::Cell*, std::uint64_t, double, double, double, double) noexcept;
BlockHits cover_children_portable(const cells::Cell*, std::uint64_t, const ChildCentres&, double, double) noexcept;
BlockHit conflict_portable(const cells::Cell*, std::uint64_t, double, double, double) noexcept;
#if defined(__x86_64__)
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

// Every form this build contains, in order of preference.
std::span<const Form> forms() noexcept;

// The first supported form, chosen once.
const Form& selected() noexcept;

// The form in use: the selected one, unless a test chose another. Defined in
// the dispatch's own file, so that no file built for a wider instruction set
// carries its initialisation.
extern const Form* active;
inline const Form& current() noexcept { return *active; }

// Test-only: runs the engine with `form` until reset with nullptr.
inline void use_for_testing(const Form* form) noexcept { active = form != nullptr ? form : &selected(); }

}  // namespace quorvel::block_scan
