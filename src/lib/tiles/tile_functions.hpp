#pragma once
// The tiled fill one tile and step at a time, for a scheduler outside the
// process (quorvel_tiles.dask): a tile's state travels between calls as a
// Tile object (lib/tiles/tile_object.hpp), pickled to the bytes of
// Tile::save() only when it leaves the process, its neighbours' border points
// as point buffers.
//
//   plan(width, height, r, seed, tile)
//       -> (width, height, r, seed, tile, squares_per_tile, columns, rows, steps, schedule)
//      the arguments converted and checked, and the schedule: bytes, one a
//      step, the colour ((column mod 2) + 2 x (row mod 2)) of the tiles that
//      work in it
//   advance(width, height, r, tile, seed, column, row, state, neighbours)
//       -> (state, border points)
//      a new Tile one step on from `state` (a Tile, left as it was), or,
//      for state None, the tile started and through its first step
//   restore(width, height, r, tile, seed, saved) -> the Tile of saved bytes,
//      refused (ValueError) unless they are a tile of this tiling and seed
//   default_tile_side() -> the tile side that None stands for, in units of r

#include <Python.h>

namespace quorvel::tiles_module {

PyObject* plan_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* advance_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* restore_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* default_tile_side_function(PyObject* module, PyObject* unused) noexcept;

}  // namespace quorvel::tiles_module
