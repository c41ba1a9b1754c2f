#include "engine/varying_fill.hpp"

#include <array>
#include <new>

#include "engine/geometry.hpp"
#include "engine/sampler_state.hpp"
#include "random/uniform.hpp"

namespace quorvel {
namespace {

// Lays out the square of `level` at `corner` below the window's lattice
// square (column, row) along `path`, or its children when it is too large.
void lay_out_square(SquarePool& pool, double width, double height, const RadiusField& field, std::uint64_t column,
                    std::uint64_t row, std::uint64_t level, std::uint64_t path, Corner corner) {
    const double side = pool.square_side(level);
    const double bound = field.lower_bound(corner.x, corner.y, side);
    if (bound == kNoPoint) return;  // nothing to cover
    if (side <= bound / kSqrt2 || level + 1 >= pool.laid_out_level_end()) {
        pool.append_laid_out(column, row, level, path);
        return;
    }
    // The children's corners as a split makes them: the parent's, plus half
    // its side where the child is a right-hand or upper one.
    const double offset = side * 0.5;
    for (unsigned k = 0; k < 4; ++k) {
        const Corner child{k & 1 ? corner.x + offset : corner.x, k & 2 ? corner.y + offset : corner.y};
        if (child.x >= width || child.y >= height) continue;
        lay_out_square(pool, width, height, field, column, row, level + 1, path << 2 | k, child);
    }
}

}  // namespace

void lay_out_following(SquarePool& pool, double width, double height, const RadiusField& field) {
    const LatticeWindow& window = pool.window();
    for (std::uint64_t j = 0; j < window.columns; ++j) {
        if (!(width > pool.column_x(j))) continue;
        for (std::uint64_t k = 0; k < window.rows; ++k) {
            if (!(height > pool.row_y(k))) continue;
            lay_out_square(pool, width, height, field, j, k, 0, 0, Corner{pool.column_x(j), pool.row_y(k)});
        }
    }
}

void VaryingLoop::generate_until(double stop_area) {
    constexpr std::uint64_t kDrawsOfADartPass = 3;
    // In the scalar loop's order of operations, so that a constant map on a
    // periodic box makes its decisions with the same doubles.
    const bool inside_area_only = darts_inside && stop_area > kStopArea;
    while (true) {
        if ((inside_area_only ? pool.total_area() - beyond_area : pool.total_area()) <= stop_area) break;
        const double u = uniform(rng, 0.0, pool.total_area());
        const std::optional<Square> picked = pool.pick_square<1>(u);
        if (!picked) break;
        ++picks;
        const Square square = *picked;
        const double side = pool.square_side(square.level());
        const double beyond_before_pick = beyond_area;
        if (darts_inside) beyond_area -= SamplerState::beyond_area(square.corner(), side, width, height);
        const double bound = field.lower_bound(square.x(), square.y(), side);
        if (bound == kNoPoint) continue;
        const double half = side * 0.5;
        if (grid.covers_square(square.x() + half, square.y() + half, half, bound)) continue;

        const double x = uniform(rng, square.x(), square.x() + side);
        const double y = uniform(rng, square.y(), square.y() + side);
        const bool beyond = darts_inside && !(x < width && y < height);
        const double rho = beyond ? kNoPoint : field.at(x, y);
        const bool accepted = rho != kNoPoint && !grid.has_conflict(x, y, rho);
        try {
            if (accepted) {
                grid.make_room_for_point(x, y, rho);
            } else {
                pool.make_room(square.level() + 1, 4);
            }
        } catch (const std::bad_alloc&) {
            pool.restore_last_pick();
            beyond_area = beyond_before_pick;
            rng.step_back(kDrawsOfADartPass);
            throw;
        }
        if (accepted) {
            grid.insert_prepared(x, y, rho, true);
        } else {
            push_children(square);
        }
    }
}

void VaryingLoop::push_children(const Square& parent) {
    const std::uint64_t level = parent.level() + 1;
    const double offset = pool.square_side(parent.level()) * 0.5;
    const std::array<double, 2> xs{parent.x(), parent.x() + offset};
    const std::array<double, 2> ys{parent.y(), parent.y() + offset};
    const double side = pool.square_side(level);
    const double half = side * 0.5;
    unsigned open = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const double x = xs[k & 1];
        const double y = ys[k >> 1];
        if (x >= width || y >= height) continue;
        const double bound = field.lower_bound(x, y, side);
        if (bound == kNoPoint) continue;
        if (grid.covers_square(x + half, y + half, half, bound)) continue;
        open |= 1u << k;
    }
    pool.append_prepared<1>(level, open);
    if (darts_inside) {
        for (unsigned k = 0; k < 4; ++k) {
            if ((open >> k) & 1u) beyond_area += SamplerState::beyond_area(Corner{xs[k & 1], ys[k >> 1]}, side, width, height);
        }
    }
}

}  // namespace quorvel
