#pragma once
// The library's own view of a quorvel::Tiling: its layout and its schedule.
// The measurement tools (bench/, tests/) set other schedules through it; it
// is no part of the public interface.

#include <quorvel_sampling/tiles.hpp>

#include "tiles/layout.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles {

// The tile side, in units of r, when none is given: measured so that one
// tile's state (its grid, squares and points at their peak) stays within a
// core's own 1 MiB cache (docs/tiled-fill.md).
inline constexpr double kDefaultTileSide = 32.0;

struct TilingInternals {
    static TileLayout layout(const Tiling& tiling) {
        return TileLayout::make(tiling.width_, tiling.height_, tiling.r_, tiling.tile_side_);
    }
    static Schedule schedule(const Tiling& tiling) noexcept {
        return Schedule{tiling.rounds_, tiling.round_ratio_, static_cast<ColourOrder>(tiling.colour_order_),
                        tiling.round_stops_};
    }
    static void set_schedule(Tiling& tiling, const Schedule& schedule) noexcept {
        tiling.rounds_ = schedule.rounds;
        tiling.round_ratio_ = schedule.ratio;
        tiling.round_stops_ = schedule.stops;
        tiling.colour_order_ = static_cast<std::uint8_t>(schedule.order);
    }
};

}  // namespace quorvel::tiles
