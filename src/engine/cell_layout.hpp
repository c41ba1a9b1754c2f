#pragma once
// How the acceptance grid stores a cell: 16 bytes, the coordinates of its one
// point inline, so a test reads nine cells and never chases an index (98% of
// cells hold at most one point), and a 3x3 block of cells spans 48 bytes a
// row, one or two cache lines. A cell that gains a second point instead names
// a spill block: one cache line of four cells holding the cell's points in
// acceptance order, its last cell naming the next block once it overflows.
//
// A coordinate is stored as its bits XOR kEmptyMark, so all-zero memory is an
// empty cell. An empty cell decodes to a signalling NaN, which no arithmetic
// produces and which fails every comparison, so tests read all cells of a
// block without a branch; a spill marker decodes to another such NaN.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/geometry.hpp"

namespace quorvel::cells {

inline constexpr std::uint64_t kEmptyMark = 0x7FF4D2A15E3C9B07ull;
inline constexpr std::uint64_t kSpillCode = 1;

struct Cell {
    std::uint64_t x_code;
    std::uint64_t y_code;

    bool empty() const noexcept { return x_code == 0; }
    bool spill() const noexcept { return x_code == kSpillCode; }
    // The spill block named by a cell for which spill() holds.
    std::uint64_t spill_block() const noexcept { return y_code; }
    double x() const noexcept { return std::bit_cast<double>(x_code ^ kEmptyMark); }
    double y() const noexcept { return std::bit_cast<double>(y_code ^ kEmptyMark); }
    Point point() const noexcept { return Point{x(), y()}; }
    static Cell of(Point p) noexcept {
        return Cell{std::bit_cast<std::uint64_t>(p.x) ^ kEmptyMark, std::bit_cast<std::uint64_t>(p.y) ^ kEmptyMark};
    }
    static Cell spill_marker(std::uint64_t block) noexcept { return Cell{kSpillCode, block}; }
};
static_assert(sizeof(Cell) == 16);

// Filled from the front; empty cells follow the points.
struct alignas(64) SpillBlock {
    static constexpr std::size_t kCells = 4;
    Cell cells[kCells];
};
static_assert(sizeof(SpillBlock) == 64);

}  // namespace quorvel::cells
