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

void lay_out_level0(SquarePool& pool, double width, double height, double base_size, std::uint64_t first_column,
                    std::uint64_t end_column, std::uint64_t first_row, std::uint64_t end_row) {
    std::uint64_t columns = end_column - first_column;
    std::uint64_t rows = end_row - first_row;
    std::uint64_t candidates = 0;
    if (!__builtin_mul_overflow(columns, rows, &candidates)) pool.reserve_level0(candidates);
    for (std::uint64_t j = first_column; j < end_column; ++j) {
        double x = static_cast<double>(j) * base_size;
        if (!(width > x)) continue;
        for (std::uint64_t k = first_row; k < end_row; ++k) {
            double y = static_cast<double>(k) * base_size;
            if (height > y) pool.append(0, Corner{x, y});
        }
    }
}

Expected<SamplerState> SamplerState::create(double width, double height, double r,
                                            std::optional<std::uint64_t> seed) {
    if (!(r > 0.0)) return LazyError{ExceptionKind::ValueError, "r must be positive"};

    AcceptanceGrid grid(r, count_along(width, r), count_along(height, r));
    double base_size = r / kSqrt2;
    SquarePool pool(base_size);

    lay_out_level0(pool, width, height, base_size, 0, count_along(width, base_size), 0,
                   count_along(height, base_size));

    RandomStream rng = seed ? RandomStream::from_seed_u64(*seed) : RandomStream::from_entropy();
    return SamplerState(width, height, base_size, std::move(grid), std::move(pool), rng);
}

void SamplerState::push_children(std::uint64_t level, double x, double y, double offset,
                                 CellCoordinates corner_cell) {
    const std::array<double, 2> xs{x, x + offset};
    const std::array<double, 2> ys{y, y + offset};
    unsigned inside = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (!(xs[k & 1] >= width_) && !(ys[k >> 1] >= height_)) inside |= 1u << k;
    }
    if (inside == 0) return;
    double half = pool_.square_side(level) * 0.5;
    const std::array<double, 2> cx{xs[0] + half, xs[1] + half};
    const std::array<double, 2> cy{ys[0] + half, ys[1] + half};
    unsigned open = inside & ~grid_.covered_children(corner_cell, cx, cy, half, inside);
    pool_.append_prepared(level, {Corner{xs[0], ys[0]}, Corner{xs[1], ys[0]}, Corner{xs[0], ys[1]}, Corner{xs[1], ys[1]}},
                          open);
}

}  // namespace quorvel
