#pragma once
// quorvel_tiles._native.Tiling: the cut of a rectangle into tiles, built once
// from its arguments (converted and checked as quorvel_tiles.fill converts and
// checks them) and handed on as it is to every step of every tile, so that a
// task of a scheduler outside the process (quorvel_tiles.dask) neither
// converts the numbers again nor builds the layout again. It is never changed
// once made; it pickles as its arguments, which is all a process needs to
// build the same tiling.
//
//   Tiling(width, height, r, tile_side, /), Tiling(width, height, r, tile_side, periodic, /)
//   Tiling(width, height, r, tile_side, map, mask, /)   one tile's windows:
//       map (values as native float64 bytes, window rows, window columns,
//       raster rows, raster columns, first row, first column, largest,
//       smallest) and mask (flags as bytes, the same six sizes) or None
//   tiling.map_window(column, row), .mask_window(column, row)
//       (first row, first column, rows, columns) of the pixels the tile reads
//   tiling.width, .height, .r, .tile_side, .periodic   the arguments as converted
//                                            (tile_side None: the default)
//   tiling.squares_per_tile, .columns, .rows, .steps
//   tiling.colours   bytes, one a step of the schedule: the colour
//                    ((column mod 2) + 2 x (row mod 2)) of the tiles that
//                    work in it

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/arguments.hpp"

namespace quorvel::tiles_module {

// The window of a radius map that one tile reads (Tiling::map_window), its
// values copied into the tiling, with the whole map's size and radii.
struct MapWindow {
    std::vector<double> values;  // window_rows x window_columns, row-major
    std::uint64_t window_rows, window_columns;
    std::uint64_t raster_rows, raster_columns;
    std::uint64_t first_row, first_column;
    double largest, smallest;
    friend bool operator==(const MapWindow&, const MapWindow&) = default;
};

// The window of a mask that one tile reads, as MapWindow's.
struct MaskWindow {
    std::vector<unsigned char> flags;
    std::uint64_t window_rows, window_columns;
    std::uint64_t raster_rows, raster_columns;
    std::uint64_t first_row, first_column;
    friend bool operator==(const MaskWindow&, const MaskWindow&) = default;
};

// A tiling with the arguments that describe it, which pickling writes and
// which tell two tilings apart: for a radius map, one tile's windows of the
// map and the mask too, which the tiling reads where they are held here (so
// a held tiling never moves).
struct HeldTiling {
    HeldTiling(TilingArguments given, Tiling made) : arguments(given), tiling(std::move(made)) {}
    HeldTiling(TilingArguments given, std::optional<MapWindow> map_window, std::optional<MaskWindow> mask_window);
    HeldTiling(const HeldTiling&) = delete;
    HeldTiling& operator=(const HeldTiling&) = delete;

    TilingArguments arguments;
    std::optional<MapWindow> map;
    std::optional<MaskWindow> mask;
    Tiling tiling;
};

// Shared by the Tiling objects of one tiling and by the tiles cut from it.
using SharedTiling = std::shared_ptr<const HeldTiling>;

// The class, made on first use and kept for the process.
PyResult<PyTypeObject*> tiling_class();

// The tiling that converted arguments describe, its checks made.
PyResult<SharedTiling> build_tiling(const TilingArguments& arguments);

// The tiling of one tile's windows of a radius map and a mask (either may
// be none: one r then, from the arguments), held with them.
PyResult<SharedTiling> build_map_tiling(const TilingArguments& arguments, std::optional<MapWindow> map,
                                        std::optional<MaskWindow> mask);

// A Tiling object for `tiling`.
PyResult<OwnedRef> wrap_tiling(SharedTiling tiling);

// The tiling of a Tiling object; a TypeError names `parameter` for any other.
PyResult<SharedTiling> tiling_of(PyObject* object, const char* parameter);

// Whether two tilings are the same cut: the same arguments.
bool same_tiling(const HeldTiling& a, const HeldTiling& b) noexcept;

}  // namespace quorvel::tiles_module
