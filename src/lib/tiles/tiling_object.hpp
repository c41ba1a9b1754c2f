#pragma once
// quorvel_tiles._native.Tiling: the cut of a rectangle into tiles, built once
// from its arguments (converted and checked as quorvel_tiles.fill converts and
// checks them) and handed on as it is to every step of every tile, so that a
// task of a scheduler outside the process (quorvel_tiles.dask) neither
// converts the numbers again nor builds the layout again. It is never changed
// once made; it pickles as its arguments, which is all a process needs to
// build the same tiling.
//
//   Tiling(width, height, r, tile_side, periodic=False, /)
//   tiling.width, .height, .r, .tile_side, .periodic   the arguments as
//                                            converted (tile_side None: the
//                                            default)
//   tiling.squares_per_tile, .columns, .rows, .steps
//   tiling.colours   bytes, one a step of the schedule: the colour
//                    ((column mod 2) + 2 x (row mod 2)) of the tiles that
//                    work in it

#include <Python.h>

#include <memory>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/arguments.hpp"

namespace quorvel::tiles_module {

// A tiling with the arguments that describe it, which pickling writes and
// which tell two tilings apart.
struct HeldTiling {
    TilingArguments arguments;
    Tiling tiling;
};

// Shared by the Tiling objects of one tiling and by the tiles cut from it.
using SharedTiling = std::shared_ptr<const HeldTiling>;

// The class, made on first use and kept for the process.
PyResult<PyTypeObject*> tiling_class();

// The tiling that converted arguments describe, its checks made.
PyResult<SharedTiling> build_tiling(const TilingArguments& arguments);

// A Tiling object for `tiling`.
PyResult<OwnedRef> wrap_tiling(SharedTiling tiling);

// The tiling of a Tiling object; a TypeError names `parameter` for any other.
PyResult<SharedTiling> tiling_of(PyObject* object, const char* parameter);

// Whether two tilings are the same cut: the same arguments.
bool same_tiling(const HeldTiling& a, const HeldTiling& b) noexcept;

}  // namespace quorvel::tiles_module
