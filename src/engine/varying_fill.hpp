#pragma once
// The dart-throwing loop of a varying radius: the scalar loop's passes in its
// order (pick by area, cover test, dart x then y, split on conflict into the
// four children in their order), with each square's radius the lower bound of
// the map over it and each dart's the map's value at it, under the rule of
// radius_map.hpp. A map whose values are all r, with no mask, makes every
// decision of the scalar loop for r, with the same draws: the same points.
// The scalar loop (generate.cpp) is untouched by it.

#include <cstdint>

#include "engine/radius_grid.hpp"
#include "engine/radius_map.hpp"
#include "engine/square_pool.hpp"
#include "random/random_stream.hpp"

namespace quorvel {

// Appends to `pool` the squares of its lattice window whose corners lie in
// [0, width) x [0, height), column by column, each from the bottom up, as
// lay_out_level0 does, but each square is split, depth first and the children
// in their order, until its side is at most its lower bound / sqrt 2 (the
// quotient, as the lattice's own side), so that a dart accepted in it covers
// it; squares whose bound is +inf (nothing to cover) are left out, children
// whose corner lies outside the rectangle too. With a constant map every
// square stays at level 0: lay_out_level0's squares and sum.
void lay_out_following(SquarePool& pool, double width, double height, const RadiusField& field);

struct VaryingLoop {
    double width;
    double height;
    const RadiusField& field;
    RadiusGrid& grid;
    SquarePool& pool;
    RandomStream& rng;
    std::uint64_t picks = 0;  // passes made, for the measuring tools
    // A periodic box's tile whose squares reach past its far edges, as the
    // scalar loop's Darts::inside_rectangle: a dart beyond width or height
    // is split on as if it conflicted (the part beyond is the first tiles'
    // to fill), `beyond_area` is the pool's area beyond the box as the loop
    // keeps it, and a stop above the last counts only the area inside.
    bool darts_inside = false;
    double beyond_area = 0.0;

    // Throws darts until the pool's area is at most `stop_area` or the pick
    // finds no square. A pass refused memory leaves nothing behind: the square
    // goes back, the stream steps back, and the same call again goes on as if
    // the memory had been there.
    void generate_until(double stop_area);

private:
    void push_children(const Square& parent);
};

}  // namespace quorvel
