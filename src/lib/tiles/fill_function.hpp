#pragma once
// _native.fill(width, height, r, seed, tile_side, threads, progress[, periodic]): the
// tiled fill of quorvel_tiles.fill, which binds the arguments and wraps the
// result; it returns (points, seed), the seed drawn when None was given.
// _native.draw_seed(): a seed from the same source, for a caller that must
// know the seed before the fill starts (a Dask graph keys its tasks by it).

#include <Python.h>

namespace quorvel::tiles_module {

PyObject* fill_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;
PyObject* draw_seed_function(PyObject* module, PyObject* unused) noexcept;

}  // namespace quorvel::tiles_module
