#pragma once
// The grid's two tests over a 3x3 block of stored cells, in one portable form
// and in vector forms chosen once at run time from the processor's features.
// Every form tests each point with exactly the scalar expressions, lane by
// lane (vectors only test several points at once), and the block's answer is
// an OR, so all forms give the same answers.

#include <array>
#include <cstdint>
#include <string_view>

#include "dispatch/forms.hpp"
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

// The block scan's forms: "avx2", "sse2", "portable" on x86-64; "portable"
// alone elsewhere.
extern dispatch::Forms<Form> forms;

// The form every test of the grid runs.
inline const Form& current() noexcept { return forms.in_use(); }

}  // namespace quorvel::block_scan
