"""The tiled fill: a maximal Poisson-disk set of a rectangle made by many
threads at once, whose points depend only on (width, height, r, seed,
tile_side), never on how many threads make them.

Its points differ from QuorvelSampler's (the sequential sampler's) for the
same seed; the guarantees are the same: no two points closer than r, every
location of the rectangle within r of a point. quorvel_tiles.dask makes the
same points on a Dask cluster.

    points = quorvel_tiles.fill(3000, 3000, 1.0, seed=42)   # numpy (N, 2) float64
    points, seed = quorvel_tiles.fill(3000, 3000, 1.0, return_seed=True)   # the seed drawn, to repeat it
"""

from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import Literal, SupportsFloat, SupportsIndex, TypeAlias, overload

try:
    import numpy as np
    import numpy.typing as npt
except ImportError as missing:  # pragma: no cover - depends on the environment
    raise ImportError(
        "quorvel_tiles hands its points over as numpy arrays, and numpy is not installed: "
        "pip install 'quorvel_sampling[tiles]'"
    ) from missing

from quorvel_tiles import _native

__all__ = ["default_tile_side", "fill"]

Real = SupportsFloat | SupportsIndex
# A radius map: a 2-D array-like of radii (any numeric dtype, any strides).
RadiusMap: TypeAlias = npt.ArrayLike
Points: TypeAlias = npt.NDArray[np.float64]
Progress: TypeAlias = Callable[[int, int], object] | None


class _NotGiven:
    """The default of a keyword whose absence is told apart from None."""

    def __repr__(self) -> str:
        return "<not given>"


_NOT_GIVEN = _NotGiven()


@overload
def fill(
    width: Real,
    height: Real,
    r: Real | RadiusMap,
    seed: SupportsIndex | None = None,
    *,
    mask: npt.ArrayLike | None = None,
    tile_side: Real | None = None,
    threads: SupportsIndex = 0,
    progress: Progress = None,
    return_seed: Literal[False] = False,
    periodic: bool = False,
) -> Points: ...
@overload
def fill(
    width: Real,
    height: Real,
    r: Real | RadiusMap,
    seed: SupportsIndex | None = None,
    *,
    mask: npt.ArrayLike | None = None,
    tile_side: Real | None = None,
    threads: SupportsIndex = 0,
    progress: Progress = None,
    return_seed: Literal[True],
    periodic: bool = False,
) -> tuple[Points, int]: ...
@overload
def fill(
    width: Real,
    height: Real,
    r: Real | RadiusMap,
    seed: SupportsIndex | None = None,
    *,
    mask: npt.ArrayLike | None = None,
    tile_side: Real | None = None,
    threads: SupportsIndex = 0,
    progress: Progress = None,
    return_seed: bool,
    periodic: bool = False,
) -> Points | tuple[Points, int]: ...
# The tile side's former keyword, for one release: type checkers that read
# warnings.deprecated say so where it is used.
@overload
@warnings.deprecated("quorvel_tiles.fill: tile= is deprecated, use tile_side=")
def fill(
    width: Real,
    height: Real,
    r: Real | RadiusMap,
    seed: SupportsIndex | None = None,
    *,
    mask: npt.ArrayLike | None = None,
    tile: Real | None,
    threads: SupportsIndex = 0,
    progress: Progress = None,
) -> Points: ...
def fill(
    width: Real,
    height: Real,
    r: Real | RadiusMap,
    seed: SupportsIndex | None = None,
    *,
    mask: npt.ArrayLike | None = None,
    tile_side: Real | None = None,
    threads: SupportsIndex = 0,
    progress: Progress = None,
    return_seed: bool = False,
    tile: Real | None | _NotGiven = _NOT_GIVEN,
    periodic: bool = False,
) -> Points | tuple[Points, int]:
    """Every point of the tiled fill of [0, width) x [0, height) with
    distance r, as a C-contiguous float64 array of shape (N, 2): tile by tile,
    rows of tiles from y = 0 up, each row from x = 0, each tile's points in
    the order it accepted them.

    width, height, r and tile_side are taken as float() takes them, seed as
    operator.index() takes it (0 to 2**64 - 1; None draws one from the
    system's random source). tile_side is the tile side in units of r, at
    least 4; None is default_tile_side(). threads is the number of worker
    threads, 0 one for each core; the points do not depend on it.

    With return_seed=True the result is (points, seed): the seed the points
    were made from, the one given or the one drawn for seed=None, so that
    fill(width, height, r, seed, tile_side=tile_side) makes them again.

    The interpreter lock is released while the tiles are filled. progress,
    if given, is called as the fill goes on, at most every 50 ms or so, as
    progress(done, total): steps of tiles done and their total (every tile
    takes the same number of steps), last with done == total. An exception it
    raises, or a KeyboardInterrupt (Ctrl-C), stops the fill within a tile's
    step and is raised here.

    With periodic=True the rectangle is a periodic box, the torus [0, width)
    x [0, height): distances are measured across the wrap, every point lies
    in [0, width) x [0, height), and copies of the box side by side keep the
    guarantees across every join (a simulation box, a tileable pattern). Its
    tiles are an even number, at least two, along each side: a box too small
    for two tiles of tile_side along a side is a ValueError naming width or
    height and the smallest that works, and so is a width or height that is
    not positive and finite. The points are other points than the open
    rectangle's. A radius map and a mask (below) wrap with the box: the map
    is read across the wrap between its last and first column (row), and
    the rule holds on the torus.

    A rectangle without area (width or height zero, negative or NaN) gives
    no points. Refused memory raises MemoryError, a thread the system will
    not start RuntimeError, and so does the fill in a child that os.fork()
    made during it (from progress or a signal handler): its threads stayed
    in the parent. A fill in a daemon thread lets the interpreter exit.

    tile is the former name of tile_side, still taken for this release with a
    DeprecationWarning; giving it beside a tile_side other than None is a
    TypeError.

    r may instead be a radius map: a 2-D array-like of radii (rows x
    columns, any numeric dtype and any strides; float32 and float64 arrays
    whose rows hold their values side by side are read where they are, others
    copied) spanning the rectangle, row 0 at y = 0 and column 0 at x = 0, each
    value at its pixel's centre, read between the centres by bilinear
    interpolation. mask, a 2-D array-like of its own size, says where to fill
    (nonzero: inside). Then no two points are closer than the larger of their
    two radii, every location lies within the larger of its own radius and a
    point's of that point, and there is no point where the mask is false or
    the radius +inf; a map of one value r is the fill of r, bit for bit. The
    tile side is in units of the map's largest radius. A value that is NaN,
    zero or negative is a ValueError that names its row and column, a map or
    mask that is not 2-D or is empty a ValueError, one that is not numeric a
    TypeError; a copy that memory cannot hold a MemoryError.
    """
    tile_side = _tile_side(tile_side, tile, "quorvel_tiles.fill")
    buffer, used_seed = _native.fill(width, height, _radius_map(r), seed, tile_side, threads, progress, _mask(mask),
                                     periodic)
    points = np.asarray(buffer)
    return (points, used_seed) if return_seed else points


def _raster(value: npt.ArrayLike, name: str, what: str) -> np.ndarray:
    """value as a 2-D array, without a copy where it is one already."""
    array = np.asarray(value)
    if array.ndim != 2:
        raise ValueError(f"{name} must be {what}, not {array.ndim}-D")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be numeric, not of dtype {array.dtype}")
    return array


def _adjacent(array: np.ndarray) -> np.ndarray:
    """array as the native views read it: native byte order, each row's values
    side by side (any row stride), aligned; copied only when it is not."""
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    itemsize = array.dtype.itemsize
    if (array.shape[1] > 1 and array.strides[1] != itemsize) or array.strides[0] % itemsize:
        array = np.ascontiguousarray(array)
    # An array unpickled from a buffer (one that dask's workers sent, say)
    # may start anywhere: its values are read as doubles, at their alignment.
    if not array.flags.aligned:
        array = array.copy()
    return array


def _radius_map(r: Real | RadiusMap) -> Real | np.ndarray:
    """r as the native fill takes it: a number as it is (float() takes it
    there, with its own messages), a map as a float32 or float64 array."""
    if isinstance(r, (int, float)):
        return r
    array = np.asarray(r)
    if array.ndim == 0:
        # numpy's scalars have the buffer protocol, which the native fill
        # takes for a map: they go as the Python numbers they are.
        return r.item() if isinstance(r, np.generic) else r
    array = _raster(array, "r", "a number or a 2-D array of radii")
    if array.dtype.kind != "f" or array.dtype.itemsize not in (4, 8):
        array = array.astype(np.float64)
    return _adjacent(array)


def _mask(mask: npt.ArrayLike | None) -> np.ndarray | None:
    """mask as the native fill takes it: bool or uint8 flags."""
    if mask is None:
        return None
    array = _raster(mask, "mask", "a 2-D array of flags")
    if array.dtype not in (np.bool_, np.uint8):
        array = array != 0
    return _adjacent(array)


def _tile_side(tile_side: Real | None, tile: Real | None | _NotGiven, function: str) -> Real | None:
    """The tile side given by its name or by its former name, tile, which is
    taken for one release with a DeprecationWarning charged to the caller of
    `function`; both at once are a TypeError."""
    if isinstance(tile, _NotGiven):
        return tile_side
    if tile_side is not None:
        raise TypeError(f"{function.rpartition('.')[2]}() takes tile_side or its former name tile, not both")
    warnings.warn(f"{function}: tile= is deprecated, use tile_side=", DeprecationWarning, stacklevel=3)
    return tile


def default_tile_side() -> float:
    """The tile side, in units of r, that tile_side=None stands for: one
    tile's state stays within a core's own cache."""
    return _native.default_tile_side()
