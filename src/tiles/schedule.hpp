#pragma once
// The order in which the tiles of a tiled fill advance. Tiles have four
// colours by the parity of their column and row, so two tiles of one colour
// are never neighbours and never read each other's points: all tiles of a
// colour advance at once, in one step. The fill runs in rounds; in each round
// every colour takes one step, and in round k (from 1) a tile stops once its
// squares' area is at most the round's stop fraction of its start, the last
// round going on to the end. Both sides of a border so fill at comparable stages: a tile filled
// to the end against an empty border packs that border and starves its later
// neighbour. Which colour goes first alternates from round to round
// (palindromic: 0 1 2 3, then 3 2 1 0), so each of two neighbours goes first
// in half the rounds.
//
// The constants below are the tiled fill's definition: its points for a seed
// depend on them (docs/tiled-fill.md). A measuring tool (bench/) may give a
// Schedule another number of rounds and its own table of stops; the order of
// the colours is the one above for every schedule.

#include <cstdint>

namespace quorvel::tiles {

inline constexpr unsigned kColours = 4;

// The default schedule: 17 rounds, palindromic, the first 15 each placing
// about the same share of a tile's points (1/16), the 16th and 17th a half
// of the last 16th each. A round stops at a fraction of the tile's start
// area, and that area falls slowly at first: by 0.72 of it a tile has placed
// half its points, by 0.1 still only 86 %. Stops spaced by equal shares of
// the points, not by equal ratios of the area, so that no round lays far
// more points against its neighbours' empty sides than the others make up
// for: every colour's side of a border stays within 2 % of the bulk.
//
// The round that goes to the end gives the colour that takes it first the
// gaps left on both sides of its borders, whatever share of the points it
// places. So the end is split into two rounds of opposite orders: round 16
// (3 2 1 0) stops where a tile has placed 63/64 of its points, and round 17
// (0 1 2 3) goes to the end, giving colour 0 back about what round 16 gives
// colour 3. With one round to the end their sides' first 0.25 r are 1.6 %
// apart at every tile side from 8 to 100 r; split, they are even within their
// noise. The figures of every schedule weighed are in
// docs/tiled-fill-design.md.
inline constexpr std::uint32_t kRounds = 17;
// The stops of rounds 1 to 16 as fractions of a tile's start area (round 17
// runs to the end): where a tile has placed 1/16, 2/16, ... 15/16 and then
// 63/64 of its points, as measured over tiles of the default side by
// bench/cpp/round_shares and turned into stops by bench/round_stops.py,
// rounded to six digits. They are the schedule's definition, not a
// measurement to repeat: a decimal literal is the same double on every
// system.
inline constexpr double kRoundStops[kRounds - 1] = {
    0.977585, 0.95334,  0.927428, 0.899253, 0.867195,  0.830598,  0.78745,   0.735978,
    0.671041, 0.588653, 0.480507, 0.347225, 0.19879,   0.0786786, 0.0107615, 0.000136463,
};
// The colour of the tile in `column`, `row`: 0 to 3.
inline unsigned colour_of(std::uint64_t column, std::uint64_t row) noexcept {
    return static_cast<unsigned>((column & 1u) + 2u * (row & 1u));
}

struct Schedule {
    std::uint32_t rounds = kRounds;  // at least 1; 1 is each tile to the end at once
    // The stop fractions of rounds 1 to rounds - 1, of a tile's start area;
    // the table outlives every use of the schedule.
    const double* stops = kRoundStops;

    std::uint32_t step_count() const noexcept { return kColours * rounds; }
    // The colour whose tiles advance in `step`: 0 1 2 3 in odd rounds, 3 2 1 0
    // in even ones.
    unsigned colour_in(std::uint32_t step) const noexcept {
        const unsigned position = step % kColours;
        return (step / kColours) % 2 == 0 ? position : kColours - 1 - position;
    }
    // The step in which `colour` advances in `round` (from 1).
    std::uint32_t step_of(unsigned colour, std::uint32_t round) const noexcept {
        const std::uint32_t first = kColours * (round - 1);
        return round % 2 == 1 ? first + colour : first + (kColours - 1 - colour);
    }
    // The share of a tile's start area at which it stops in `round`, a
    // round before the last.
    double stop_fraction(std::uint32_t round) const noexcept { return stops[round - 1]; }

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

}  // namespace quorvel::tiles
