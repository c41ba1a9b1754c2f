#pragma once
// The tiled fill one tile and step at a time, for a scheduler outside the
// process (quorvel_tiles.dask): a tile's state travels between calls as a
// Tile object (lib/tiles/tile_object.hpp), pickled to the bytes of
// Tile::save() only when it leaves the process, its neighbours' border points
// as point buffers.
//
//   plan(width, height, r, seed, tile_side[, periodic]) -> Plan(tiling, seed)
//      the arguments converted and checked, once, into a Tiling
//      (lib/tiles/tiling_object.hpp) that every task is handed as it is
//   advance(tiling, seed, column, row, state, neighbours)
//       -> (state, border points)
//      a new Tile one step on from `state` (a Tile, left as it was), or,
//      for state None, the tile started and through its first step
//   restore(tiling, seed, saved) -> the Tile of saved bytes, refused
//      (ValueError) unless they are a tile of this tiling and seed
//   default_tile_side() -> the tile side that None stands for, in units of r

#include <Python.h>

#include "lib/capi/python_error.hpp"

namespace quorvel::tiles_module {

// The class of plan()'s results, a struct sequence, made on first use and
// kept for the process.
PyResult<PyTypeObject*> plan_class();

PyObject* plan_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* advance_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* restore_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* default_tile_side_function(PyObject* module, PyObject* unused) noexcept;

}  // namespace quorvel::tiles_module
