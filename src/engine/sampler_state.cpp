// Building a sampler, and the step of the loop that splits a square: create()
// checks r, sizes the grid, lays out and sums the squares of level 0 and only
// then keys the stream; push_children() keeps those of a split square's four
// children that start inside the rectangle and that no point covers whole.
// The loop itself, SamplerState::generate(), is in generate.cpp.
#include "engine/sampler_state.hpp"

#include <array>
#include <cmath>

namespace quorvel {
namespace {

// ceil(extent / unit) with saturation, at least 1.
std::uint64_t count_along(double extent, double unit) noexcept {
    std::uint64_t count = saturating_u64(std::ceil(extent / unit));
    return count == 0 ? 1 : count;
}

}  // namespace

void lay_out_level0(SquarePool& pool, double width, double height) {
    const LatticeWindow& window = pool.window();
    std::uint64_t candidates = 0;
    if (!__builtin_mul_overflow(window.columns, window.rows, &candidates)) pool.reserve_level0(candidates);
    for (std::uint64_t j = 0; j < window.columns; ++j) {
        if (!(width > pool.column_x(j))) continue;
        for (std::uint64_t k = 0; k < window.rows; ++k) {
            if (height > pool.row_y(k)) pool.append_root(j, k);
        }
    }
}

Expected<SamplerState> SamplerState::create(double width, double height, double r,
                                            std::optional<std::uint64_t> seed) {
    if (!(r > 0.0)) return LazyError{ExceptionKind::ValueError, "r must be positive"};

    // The square at the origin starts inside the rectangle exactly when both
    // extents are positive; without it none does (every corner has x >= 0 and
    // y >= 0), no dart is ever thrown and no point ever tested, so one cell
    // and no square stand for the rectangle, however long its other side.
    const bool admits_a_square = width > 0.0 && height > 0.0;
    AcceptanceGrid grid = admits_a_square ? AcceptanceGrid(r, count_along(width, r), count_along(height, r))
                                          : AcceptanceGrid(r, 1, 1);
    double base_size = r / kSqrt2;

    // The pool's window is the whole lattice: its corners are the lattice's own.
    std::uint64_t columns = admits_a_square ? count_along(width, base_size) : 0;
    std::uint64_t rows = admits_a_square ? count_along(height, base_size) : 0;
    SquarePool pool(base_size, LatticeWindow{.columns = columns, .rows = rows});
    lay_out_level0(pool, width, height);

    RandomStream rng = seed ? RandomStream::from_seed_u64(*seed) : RandomStream::from_entropy();
    return SamplerState(width, height, base_size, std::move(grid), std::move(pool), rng);
}

void SamplerState::push_children(const Square& parent, CellCoordinates corner_cell) {
    const std::uint64_t level = parent.level() + 1;
    const double offset = pool_.square_side(parent.level()) * 0.5;
    const std::array<double, 2> xs{parent.x(), parent.x() + offset};
    const std::array<double, 2> ys{parent.y(), parent.y() + offset};
    unsigned inside = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (!(xs[k & 1] >= width_) && !(ys[k >> 1] >= height_)) inside |= 1u << k;
    }
    if (inside == 0) {
        pool_.append_prepared(level, 0);  // nothing to add; the split is over all the same
        return;
    }
    double half = pool_.square_side(level) * 0.5;
    const std::array<double, 2> cx{xs[0] + half, xs[1] + half};
    const std::array<double, 2> cy{ys[0] + half, ys[1] + half};
    unsigned open = inside & ~grid_.covered_children(corner_cell, cx, cy, half, inside);
    pool_.append_prepared(level, open);
    if (darts_inside_) {
        const double side = pool_.square_side(level);
        for (unsigned k = 0; k < 4; ++k) {
            if ((open >> k) & 1u) beyond_area_ += beyond_of(Corner{xs[k & 1], ys[k >> 1]}, side);
        }
    }
}

double SamplerState::beyond_area_of(const SquarePool& pool, double width, double height) {
    double sum = 0.0;
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        const double side = pool.square_side(level);
        for (const Corner& c : pool.corners(level)) sum += beyond_area(c, side, width, height);
    }
    return sum;
}

}  // namespace quorvel
