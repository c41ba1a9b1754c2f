#pragma once
// PointBuffer: points handed to Python without a Python object a point. It
// owns the points and shows them through the buffer protocol as a writable,
// C-contiguous array of doubles of shape (N, 2), which numpy wraps as it is.

#include <Python.h>

#include <vector>

#include <quorvel_sampling/point.hpp>

#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"

namespace quorvel::tiles_module {

// The class, made on first use and kept for the process.
PyResult<PyTypeObject*> point_buffer_class();

// A new PointBuffer that owns `points` (moved in; left to the caller when the
// object cannot be made).
PyResult<OwnedRef> make_point_buffer(std::vector<Point>&& points);

// The points of a C-contiguous buffer of doubles with two to a row (any object
// with the buffer protocol: a PointBuffer, a numpy array of shape (N, 2)),
// copied. A TypeError names `parameter` when the object is not such a buffer.
PyResult<std::vector<Point>> copy_points(PyObject* object, const char* parameter);

}  // namespace quorvel::tiles_module
