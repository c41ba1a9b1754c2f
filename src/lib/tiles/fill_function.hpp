#pragma once
// _native.fill(width, height, r, seed, tile, threads, progress): the tiled fill
// of quorvel_tiles.fill, which binds the arguments and wraps the result.

#include <Python.h>

namespace quorvel::tiles_module {

PyObject* fill_function(PyObject* module, PyObject* const* arguments, Py_ssize_t count) noexcept;

}  // namespace quorvel::tiles_module
