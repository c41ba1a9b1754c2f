#pragma once
// quorvel_tiles._native.Tile: one tile of the tiled fill between its steps,
// held as the C++ quorvel::Tile, so that a scheduler outside the process
// (quorvel_tiles.dask) passes a tile from task to task without writing it out
// and reading it back at each step. A Tile is never changed once made: a step
// makes a new Tile from a copy (Tile::clone), since a scheduler may hand the
// same result to another task, or to the same task again on a retry. It goes
// through its save()'s bytes only when pickled, which is when a scheduler moves
// it to another process or spills it to disk.
//
//   tile.advanced(neighbours) -> Tile   the tile one step on; neighbours a
//                                       float64 buffer of shape (N, 2)
//   tile.points(), tile.border_points() -> PointBuffer
//   tile.column, tile.row, tile.advances, tile.finished
//   pickle: restore(tiling, seed, saved bytes)

#include <Python.h>

#include <cstdint>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/tiling_object.hpp"

namespace quorvel::tiles_module {

// The class, made on first use and kept for the process.
PyResult<PyTypeObject*> tile_class();

// The tile `state` (a Tile) one step on, or, when state is None, the tile
// `index` of `tiling` started and taken through its first step; and the new
// tile's border points. The tiling, the seed and the index of a given state
// must be those asked for.
PyResult<OwnedRef> advance_tile(const SharedTiling& tiling, std::uint64_t seed, TileIndex index, PyObject* state,
                                PyObject* neighbours);

// A Tile of the fill with `seed` from the bytes of its save(): what
// unpickling calls.
PyResult<OwnedRef> restore_tile(const SharedTiling& tiling, std::uint64_t seed, PyObject* saved);

}  // namespace quorvel::tiles_module
