#pragma once
// A tile written out as bytes and read back, for passing tiles between
// processes and machines: the same bytes on every system (little-endian
// words), and a tile read back goes on exactly as the one written out.

#include <cstddef>
#include <span>
#include <vector>

#include "tiles/tile_state.hpp"

namespace quorvel::tiles {

std::vector<std::byte> save_tile(const TileState& tile, const TileLayout& layout, const Schedule& schedule);
// Throws std::invalid_argument when `bytes` are not a tile of this layout and
// schedule, as save_tile wrote it.
TileState restore_tile(const TileLayout& layout, const Schedule& schedule, std::span<const std::byte> bytes);

}  // namespace quorvel::tiles
