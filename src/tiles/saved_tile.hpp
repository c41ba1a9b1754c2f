#pragma once
// A tile written out as bytes and read back, for passing tiles between
// processes and machines: the same bytes on every system (little-endian
// words), and a tile read back goes on exactly as the one written out. The
// bytes carry the tiling, the seed, the tile's column and row and a checksum
// (tile_checksum.hpp) of all of them.

#include <cstddef>
#include <span>
#include <vector>

#include "tiles/tile_state.hpp"

namespace quorvel::tiles {

// A tile of the fill's one schedule, Schedule{}: of the schedule, the bytes
// name only its rounds.
std::vector<std::byte> save_tile(const TileState& tile, const TileLayout& layout);
// Throws std::invalid_argument, saying which, when `bytes` fail their
// checksum, are a tile of another format, kind of fill, tiling or seed, or
// describe a state that no tile of this tiling can be in (points not finite,
// outside the tile or closer than r, squares outside it, areas that do not
// add up or lie above the stop of the rounds named, rounds beyond the
// schedule).
TileState restore_tile(const TileLayout& layout, std::uint64_t seed, std::span<const std::byte> bytes);

}  // namespace quorvel::tiles
