// The block scans in plain C++, the "portable" form: the only one on targets
// other than x86-64, and on x86-64 the reference that the vector forms must
// agree with, answer for answer.
#include "engine/block_scan_forms.hpp"
#include "engine/block_tests.hpp"

namespace quorvel::block_scan {
namespace {

template <class Test>
BlockHit scan(const cells::Cell* origin, std::uint64_t stride, const Test& test) noexcept {
    BlockHit result{false, false};
    for (std::uint64_t j = 0; j < 3; ++j) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            const cells::Cell& cell = origin[i + j * stride];
            result.hit |= test.one(cell.x(), cell.y());
            result.spilled |= cell.spill();
        }
    }
    return result;
}

}  // namespace

BlockHit cover_portable(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                        double r_squared) noexcept {
    return scan(origin, stride, block_tests::Cover{cx, cy, half, r_squared});
}

BlockHits cover_children_portable(const cells::Cell* origin, std::uint64_t stride, const ChildCentres& centres,
                                  double half, double r_squared) noexcept {
    return cover_children_one_by_one<cover_portable>(origin, stride, centres, half, r_squared);
}

BlockHit conflict_portable(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                           double r_squared) noexcept {
    return scan(origin, stride, block_tests::Conflict{x, y, r_squared});
}

}  // namespace quorvel::block_scan
