// The dart-throwing loop itself, SamplerState::generate: each pass picks a
// square by area, drops it when a point covers it, else throws a dart into it
// and either accepts the dart or splits the square into its children; with
// it the hint that fetches the next pass's square, and the rule that a pass
// refused memory leaves nothing behind. Building a sampler and the split's
// children are in sampler_state.cpp.
#include <new>

#include "engine/cache_size.hpp"
#include "engine/sampler_state.hpp"
#include "platform/free_memory.hpp"
#include "random/uniform.hpp"

namespace quorvel {

// The next pass's selection value is already in the stream's buffer: one
// value ahead if this pass ends at a covered square, three ahead if it throws
// a dart. Its range, the pool's total area, is the present one or grows by up
// to four children. The square it will most likely pick is fetched now, so its
// cache miss overlaps with this pass's work; nothing the loop decides depends
// on it.
void SamplerState::prefetch_next_pick() const noexcept {
    std::uint64_t covered = 0;
    std::uint64_t thrown = 0;
    if (!rng_.peek_buffered(0, covered) || !rng_.peek_buffered(2, thrown)) return;
    pool_.prefetch_next(unit_fraction(covered), unit_fraction(thrown));
}

// A fill whose state starts at this size or more gives the allocator's free
// memory back when it ends. Below it, what the allocator keeps is little, and
// a small fill does not pay for the walk over the heap.
constexpr std::uint64_t kLargeFillBytes = std::uint64_t{4} << 20;

// Memory for a pass's changes is obtained before any of them is made. When it
// cannot be, the picked square goes back into the pool and the stream back to
// where the pass began, so the pass leaves nothing behind: a later call goes on
// exactly as if the memory had been there, with the same draws and points.
// Memory is asked for only once the dart is drawn, when the pass has taken
// three values (u for the pick, the dart's x and y): stepping back by them
// costs nothing on the passes that do get their memory.
template <class MakeRoom>
void SamplerState::make_room_or_restore(MakeRoom make_room) {
    constexpr std::uint64_t kDrawsOfADartPass = 3;
    try {
        make_room();
    } catch (const std::bad_alloc&) {
        pool_.restore_last_pick();
        beyond_area_ = beyond_before_pick_;
        rng_.step_back(kDrawsOfADartPass);
        throw;
    }
}

std::span<const Point> SamplerState::generate_until(double stop_area) {
    // The hint costs a walk over the levels on every pass. It pays only when
    // the lists and the cells do not stay in the core's own cache anyway.
    const bool hint_next_pick = memory_bytes() > private_cache_bytes();
    // The periodic box's tests stay in this one loop behind darts_inside_:
    // a second loop for them made the optimiser inline less into this one,
    // and the open tiled fill took 1.06 to 1.07 x its time a point (docs/
    // tiled-fill-design.md, "The periodic box").
    // With darts kept inside, a stop above the last counts only the area
    // inside the rectangle, so that squares reaching past it stop their part
    // at the share of its area that every other part stops at. The last
    // stop counts all: what is left beyond goes as the rest does.
    const bool inside_area_only = darts_inside_ && stop_area > kStopArea;
    while (true) {
        if ((inside_area_only ? pool_.total_area() - beyond_area_ : pool_.total_area()) <= stop_area) break;
        double u = uniform(rng_, 0.0, pool_.total_area());
        std::optional<Square> picked = pool_.pick_square(u);
        if (!picked) break;
        const Square square = *picked;
        if (darts_inside_) {
            beyond_before_pick_ = beyond_area_;
            beyond_area_ -= beyond_of(square.corner(), pool_.square_side(square.level()));
        }
        // The square's own test, its dart's and its children's all read cells
        // around the square: ask for them all at once, so their misses overlap,
        // and with the walk that hints the next pick's square.
        // Every location of the pass lies within the square, so its cell is
        // the corner's or one column or row on: the corner's is the only
        // cell found by dividing.
        const CellCoordinates corner_cell = grid_.cell_of(square.x(), square.y());
        grid_.prefetch_span(corner_cell);
        if (hint_next_pick) prefetch_next_pick();
        double side = pool_.square_side(square.level());
        if (is_covered(square.level(), square.corner(), corner_cell)) continue;

        double x = uniform(rng_, square.x(), square.x() + side);
        double y = uniform(rng_, square.y(), square.y() + side);
        const CellCoordinates dart_cell = grid_.cell_near(corner_cell, x, y);
        const bool beyond = darts_inside_ && !(x < width_ && y < height_);
        if (beyond || grid_.has_conflict(dart_cell, x, y)) {
            make_room_or_restore([&] { pool_.make_room(square.level() + 1, 4); });
            push_children(square, corner_cell);
        } else {
            make_room_or_restore([&] { grid_.make_room_for_point(dart_cell); });
            grid_.insert_prepared_point(dart_cell, x, y);
        }
    }
    return grid_.points();
}

std::span<const Point> SamplerState::generate() {
    const bool large_fill = memory_bytes() >= kLargeFillBytes;
    generate_until(kStopArea);
    // The lists hold few squares now, if any, and no more points will come
    // soon: the peak room of both is no longer needed. Of a large fill, the
    // room freed by the lists as they grew and shrank stays resident in the
    // allocator's heap unless it is given back, under the copy of the points
    // that a caller builds next (Python's list of tuples: 15 bytes a point of
    // its peak at 1000 x 1000).
    give_back_spare_room();
    if (large_fill) platform::return_free_memory();
    return grid_.points();
}

void SamplerState::give_back_spare_room() {
    pool_.shrink_to_fit();
    grid_.release_spare_room();
}

void SamplerState::give_back_room_between_runs() {
    pool_.shrink_half_empty();
    grid_.release_spare_room();
}

}  // namespace quorvel
