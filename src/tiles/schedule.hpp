#pragma once
// The order in which the tiles of a tiled fill advance. Tiles have four
// colours by the parity of their column and row, so two tiles of one colour
// are never neighbours and never read each other's points: all tiles of a
// colour advance at once, in one step. The fill runs in rounds; in each round
// every colour takes one step, and in round k (from 1) a tile stops once its
// squares' area is at most ratio^k of its start, the last round going on to
// the end. Both sides of a border so fill at comparable stages: a tile filled
// to the end against an empty border packs that border and starves its later
// neighbour. Which colour goes first alternates from round to round
// (palindromic: 0 1 2 3, then 3 2 1 0), so each of two neighbours goes first
// in half the rounds.
//
// The defaults below are the tiled fill's definition: its points for a seed
// depend on them. Other schedules exist for measuring (the tools in bench/),
// never for users.

#include <cstdint>

namespace quorvel::tiles {

enum class ColourOrder : std::uint8_t {
    palindromic,  // 0 1 2 3 in odd rounds, 3 2 1 0 in even ones
    rotating,     // round k starts with colour (k - 1) mod 4: 0 1 2 3, 1 2 3 0, ...
    fixed,        // 0 1 2 3 in every round
};

inline constexpr unsigned kColours = 4;

// The default schedule: 16 rounds, each colour stopping in round k at
// 0.1^(k / 15) of its start (the first round at 0.86, the fifteenth at 0.1).
// An even number of rounds makes the whole sequence of steps read the same
// backwards, so the colour that goes first in the first round goes last in
// the last; with 8 rounds each colour's side of a border still differed by
// 7 to 9 % within 0.25 r of it (even columns fuller), with 9 or 15 by 10 to
// 18 %, with 12 or 16 by no more than 3 %, at 0.05 more time a point than 8
// (docs/tiled-fill.md).
inline constexpr std::uint32_t kRounds = 16;
// 0.1^(1/15), correctly rounded; the stop fractions are its powers formed by
// repeated multiplication, never by pow, so they are the same bits everywhere.
inline constexpr double kRoundRatio = 0x1.b723eab4b8f23p-1;
inline constexpr ColourOrder kColourOrder = ColourOrder::palindromic;

// The colour of the tile in `column`, `row`: 0 to 3.
inline unsigned colour_of(std::uint64_t column, std::uint64_t row) noexcept {
    return static_cast<unsigned>((column & 1u) + 2u * (row & 1u));
}

struct Schedule {
    std::uint32_t rounds = kRounds;  // at least 1; 1 is the plain schedule, each tile to the end at once
    double ratio = kRoundRatio;      // in (0, 1)
    ColourOrder order = kColourOrder;

    // A schedule of `rounds` rounds whose round k stops at 0.1^(k / (rounds - 1)),
    // as the default does with 16. For measuring only: the ratio comes from
    // std::pow, which systems need not round alike.
    static Schedule measured_variant(std::uint32_t rounds, ColourOrder order);

    std::uint32_t step_count() const noexcept { return kColours * rounds; }
    // The colour whose tiles advance in `step`, and the round (from 1) it is part of.
    unsigned colour_in(std::uint32_t step) const noexcept;
    std::uint32_t round_of(std::uint32_t step) const noexcept { return step / kColours + 1; }
    // The step in which `colour` advances in `round` (from 1).
    std::uint32_t step_of(unsigned colour, std::uint32_t round) const noexcept;
    // ratio^round, for a round before the last: the share of a tile's start
    // area at which it stops in that round.
    double stop_fraction(std::uint32_t round) const noexcept;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

}  // namespace quorvel::tiles
