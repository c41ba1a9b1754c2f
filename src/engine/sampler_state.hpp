#pragma once
// The whole of the engine's data for one sampler: the rectangle, the sizes
// derived from r, the acceptance grid with the accepted points, the pool of
// active squares and the random stream, and the dart-throwing loop over them
// (generate(), in generate.cpp).

#include <cstdint>
#include <optional>
#include <span>

#include "engine/acceptance_grid.hpp"
#include "engine/geometry.hpp"
#include "engine/square_pool.hpp"
#include "errors/error_value.hpp"
#include "random/random_stream.hpp"

namespace quorvel {

class SamplerState {
public:
    // The one expected failure is "r must be positive" (a ValueError), returned
    // before anything is allocated or any entropy drawn. Broken limits are
    // internal failures ("capacity overflow"); refused memory is AllocationFailure.
    static Expected<SamplerState> create(double width, double height, double r,
                                         std::optional<std::uint64_t> seed);

    // Throws darts until the pool is used up, then returns every accepted point
    // in order of acceptance, those of earlier calls included. The span refers
    // to the state's own points and stays valid until the next call.
    std::span<const Point> generate();

    double width() const noexcept { return width_; }
    double height() const noexcept { return height_; }
    double r_squared() const noexcept { return grid_.r_squared(); }
    double cell_size() const noexcept { return grid_.cell_size(); }
    std::uint64_t grid_width() const noexcept { return grid_.grid_width(); }
    std::uint64_t grid_height() const noexcept { return grid_.grid_height(); }
    double base_size() const noexcept { return base_size_; }
    double total_area() const noexcept { return pool_.total_area(); }
    std::span<const Point> points() const noexcept { return grid_.points(); }
    const AcceptanceGrid& grid() const noexcept { return grid_; }
    const SquarePool& pool() const noexcept { return pool_; }
    const RandomStream& rng() const noexcept { return rng_; }
    // Bytes held by the state's arrays.
    std::uint64_t memory_bytes() const noexcept { return grid_.memory_bytes() + pool_.memory_bytes(); }

private:
    friend struct TestAccess;

    // The steps of the loop.
    bool is_covered(std::uint64_t level, Corner corner) const {
        return is_covered(level, corner, grid_.cell_of(corner.x, corner.y));
    }
    // The same, with the cell of the square's lower-left corner already known.
    bool is_covered(std::uint64_t level, Corner corner, CellCoordinates corner_cell) const {
        double half = pool_.square_side(level) * 0.5;
        double cx = corner.x + half;
        double cy = corner.y + half;
        return grid_.covers_square(grid_.cell_near(corner_cell, cx, cy), cx, cy, half);
    }
    // Adds the four children of `parent`, the square the pool's last pick
    // took, one level deeper and half its side apart, in their order: (x, y),
    // (x + half, y), (x, y + half), (x + half, y + half), leaving out those
    // whose corner lies outside [0, width) x [0, height) or that an accepted
    // point already covers. Their coverage is tested together, a block at a
    // time. The pool must have room for four squares of their level
    // (SquarePool::make_room), so this cannot fail. `corner_cell` is the cell
    // of the parent's corner.
    void push_children(const Square& parent, CellCoordinates corner_cell);
    void prefetch_next_pick() const noexcept;
    template <class MakeRoom>
    void make_room_or_restore(MakeRoom make_room);

    SamplerState(double width, double height, double base_size, AcceptanceGrid grid, SquarePool pool,
                 const RandomStream& rng)
        : width_(width), height_(height), base_size_(base_size), grid_(std::move(grid)),
          pool_(std::move(pool)), rng_(rng) {}

    double width_;
    double height_;
    double base_size_;
    AcceptanceGrid grid_;
    SquarePool pool_;
    RandomStream rng_;
};

}  // namespace quorvel
