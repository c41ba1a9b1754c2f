#pragma once
// How the acceptance grid stores a cell: its first two points' coordinates
// inline, so a test reads nine cells and never chases an index (98% of cells
// hold at most one point). From a third point on, the second slot instead
// names a list of the grid's spilled points, holding the cell's points after
// the first.
//
// A coordinate is stored as its bits XOR kEmptyMark, so all-zero memory is an
// empty slot. An empty slot decodes to a signalling NaN, which no arithmetic
// produces and which fails every comparison, so tests read all slots of a
// block without a branch; a spill marker decodes to another such NaN.

#include <array>
#include <bit>
#include <cstdint>

#include "engine/geometry.hpp"

namespace quorvel::cells {

inline constexpr std::uint64_t kEmptyMark = 0x7FF4D2A15E3C9B07ull;
inline constexpr std::uint64_t kSpillCode = 1;

struct Slot {
    std::uint64_t x_code;
    std::uint64_t y_code;

    bool empty() const noexcept { return x_code == 0; }
    bool spill() const noexcept { return x_code == kSpillCode; }
    double x() const noexcept { return std::bit_cast<double>(x_code ^ kEmptyMark); }
    double y() const noexcept { return std::bit_cast<double>(y_code ^ kEmptyMark); }
    Point point() const noexcept { return Point{x(), y()}; }
    static Slot of(Point p) noexcept {
        return Slot{std::bit_cast<std::uint64_t>(p.x) ^ kEmptyMark, std::bit_cast<std::uint64_t>(p.y) ^ kEmptyMark};
    }
    static Slot spill_marker(std::uint64_t list) noexcept { return Slot{kSpillCode, list}; }
};

struct Cell {
    std::array<Slot, 2> slots;
};
static_assert(sizeof(Cell) == 32);

}  // namespace quorvel::cells
