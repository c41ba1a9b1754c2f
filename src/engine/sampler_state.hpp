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

// Appends to `pool` the squares of level 0 of its lattice window whose
// corners lie in [0, width) x [0, height): column by column, each from the
// bottom up, the area summed one square at a time in that order, never
// multiplied out. The whole rectangle's layout is the window from (0, 0) of
// ceil(width / base_size) x ceil(height / base_size) squares; a tile's is
// the window of its own lattice columns and rows, whose corners are the
// same lattice's, bit for bit.
void lay_out_level0(SquarePool& pool, double width, double height);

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
    // The same loop, stopping once the pool's area is at most `stop_area`
    // (generate() is generate_until(kStopArea), then give_back_spare_room());
    // it stops as well when the pick finds no square. It keeps the room its
    // arrays grew to, for a caller that goes on soon.
    std::span<const Point> generate_until(double stop_area);
    // Gives back the room that the lists and the points grew to beyond what
    // they hold, where it is large enough to matter.
    void give_back_spare_room();
    // The same between two runs of the loop over one pool: only the lists
    // that use less than half their room give it back.
    void give_back_room_between_runs();

    // What a state is made of besides the rectangle: for a scheduler that
    // fills a larger rectangle a part at a time, keeping each part's squares,
    // points and stream between its turns and rebuilding its grid for each
    // (a window of the global grid, with the neighbours' points in it).
    struct Parts {
        AcceptanceGrid grid;
        SquarePool pool;
        RandomStream rng;
        // With Darts::inside_rectangle: the part of the pool's area that lies
        // beyond the rectangle, as the loop keeps it (beyond_area_of at first).
        double beyond_area = 0.0;
    };
    // A state over `parts`, for the rectangle [0, width) x [0, height) and
    // squares of level 0 of side base_size (those of SquarePool's own): its
    // children are admitted by the same test as the whole rectangle's.
    // Where a dart may fall: anywhere in its square (the rectangle's fill,
    // whose last squares reach past the far edges, and their points with
    // them), or only inside [0, width) x [0, height): a dart beyond is split
    // on as a conflicting one is, so proposals stay uniform over the
    // rectangle and no point leaves it (a periodic box's squares beyond are
    // another part's to fill).
    enum class Darts : bool { anywhere_in_square, inside_rectangle };
    static SamplerState from_parts(double width, double height, double base_size, Parts parts,
                                   Darts darts = Darts::anywhere_in_square) {
        SamplerState state(width, height, base_size, std::move(parts.grid), std::move(parts.pool), parts.rng);
        state.darts_inside_ = darts == Darts::inside_rectangle;
        state.beyond_area_ = parts.beyond_area;
        return state;
    }
    // Hands the parts back; the state is empty afterwards.
    Parts release() && { return Parts{std::move(grid_), std::move(pool_), rng_, beyond_area_}; }

    // The area of a square of side `side` at `corner` (inside the rectangle)
    // that lies beyond width or height: 0 for one wholly inside, exactly.
    static double beyond_area(Corner corner, double side, double width, double height) noexcept {
        const double wx = side < width - corner.x ? side : width - corner.x;
        const double wy = side < height - corner.y ? side : height - corner.y;
        return side * side - wx * wy;
    }
    // The sum of that over the pool's squares, level by level in list order.
    static double beyond_area_of(const SquarePool& pool, double width, double height);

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
    [[gnu::noinline]] void push_children(const Square& parent, CellCoordinates corner_cell);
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
    double beyond_of(Corner corner, double side) const noexcept { return beyond_area(corner, side, width_, height_); }

    RandomStream rng_;
    bool darts_inside_ = false;
    // With darts_inside_: the pool's area beyond the rectangle, and what it
    // was before the pass's pick, for a pass refused memory.
    double beyond_area_ = 0.0;
    double beyond_before_pick_ = 0.0;
};

}  // namespace quorvel
