#pragma once
// The tests' one door into the engine: the steps of the loop one at a time,
// what a cell of the grid holds, the random stream's next value, and the
// switches that force a form or make allocations fail. The production headers
// only name this struct as a friend; everything it does is defined here, so
// the module carries none of it.

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "dispatch/forms.hpp"
#include "engine/acceptance_grid.hpp"
#include "engine/geometry.hpp"
#include "engine/sampler_state.hpp"
#include "engine/zeroed_array.hpp"
#include "random/random_stream.hpp"

namespace quorvel {

struct TestAccess {
    // The steps of the loop on a whole state.
    static bool has_conflict(const SamplerState& state, double x, double y) {
        return state.grid_.has_conflict(x, y);
    }
    static bool is_covered(const SamplerState& state, std::uint64_t level, Corner corner) {
        return state.is_covered(level, corner);
    }
    static void insert_point(SamplerState& state, double x, double y) { insert_point(state.grid_, x, y); }
    static std::optional<Square> pick_square(SamplerState& state, double u) { return state.pool_.pick_square(u); }
    // The state's own pool, to take squares out and put children in as the
    // loop does (SquarePool's public operations only).
    static SquarePool& pool(SamplerState& state) { return state.pool_; }
    // The children of `parent`, the square the last pick took, as the loop
    // adds them after a conflict: room for four squares of their level, then
    // SamplerState::push_children.
    static void push_children(SamplerState& state, const Square& parent) {
        state.pool_.make_room(parent.level() + 1, 4);
        state.push_children(parent, state.grid_.cell_of(parent.x(), parent.y()));
    }

    // Accepts (x, y): either it is in the grid's points and in its cell, or,
    // when an allocation fails, in neither.
    static void insert_point(AcceptanceGrid& grid, double x, double y) {
        grid.make_room_for_point(x, y);
        grid.insert_prepared_point(x, y);
    }
    // The indices of the points registered in the cell at `position`
    // (column + row * grid_width), in acceptance order: a linear search.
    // Accepted points are distinct, so a point's coordinates identify its index.
    static std::vector<std::uint64_t> cell_indices(const AcceptanceGrid& grid, std::uint64_t position) {
        if (position >= grid.cell_count()) panic_index_out_of_bounds(grid.cell_count(), position);
        std::vector<std::uint64_t> indices;
        const std::vector<Point>& points = grid.points_;
        for (const Point& p : grid.cell_points(position % grid.grid_width(), position / grid.grid_width())) {
            for (std::uint64_t k = 0; k < points.size(); ++k) {
                if (std::bit_cast<std::uint64_t>(points[k].x) == std::bit_cast<std::uint64_t>(p.x) &&
                    std::bit_cast<std::uint64_t>(points[k].y) == std::bit_cast<std::uint64_t>(p.y)) {
                    indices.push_back(k);
                    break;
                }
            }
        }
        return indices;
    }

    // The value the next call of next_u64 will return, without taking it.
    static std::uint64_t peek_u64(RandomStream& rng) noexcept {
        if (rng.index_ >= chacha::kRefillWords) rng.refill();
        return rng.pair_at(rng.index_);
    }

    // The stream's position and the two steps that step_back is made of.
    using StreamPosition = RandomStream::Position;
    static StreamPosition position(const RandomStream& rng) noexcept { return rng.position(); }
    static StreamPosition position_after(std::uint64_t values) noexcept { return RandomStream::position_after(values); }
    static void rewind(RandomStream& rng, StreamPosition earlier) noexcept { rng.rewind(earlier); }

    // Where zeroed arrays obtain their memory; a test that changes it puts
    // the previous allocator back.
    static ZeroedMemory::Allocator& zeroed_allocator() noexcept { return ZeroedMemory::allocator_; }

    // A form forced on its family for a scope (dispatch/forms.hpp).
    template <class Form>
    using ScopedForm = dispatch::ScopedForm<Form>;
};

}  // namespace quorvel
