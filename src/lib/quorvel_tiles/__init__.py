"""The tiled fill: a maximal Poisson-disk set of a rectangle made by many
threads at once, whose points depend only on (width, height, r, seed, tile),
never on how many threads make them.

Its points differ from QuorvelSampler's (the sequential sampler's) for the
same seed; the guarantees are the same: no two points closer than r, every
location of the rectangle within r of a point. quorvel_tiles.dask makes the
same points on a Dask cluster.

    points = quorvel_tiles.fill(3000, 3000, 1.0, seed=42)   # numpy (N, 2) float64
"""

from __future__ import annotations

from collections.abc import Callable
from typing import SupportsFloat, SupportsIndex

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


def fill(
    width: Real,
    height: Real,
    r: Real,
    seed: SupportsIndex | None = None,
    *,
    tile: Real | None = None,
    threads: SupportsIndex = 0,
    progress: Callable[[int, int], object] | None = None,
) -> npt.NDArray[np.float64]:
    """Every point of the tiled fill of [0, width) x [0, height) with
    distance r, as a C-contiguous float64 array of shape (N, 2): tile by tile,
    rows of tiles from y = 0 up, each row from x = 0, each tile's points in
    the order it accepted them.

    width, height, r and tile are taken as float() takes them, seed as
    operator.index() takes it (0 to 2**64 - 1; None draws one from the
    system's random source). tile is the tile side in units of r, at least 4;
    None is default_tile_side(). threads is the number of worker threads, 0
    one for each core; the points do not depend on it.

    The interpreter lock is released while the tiles are filled. progress,
    if given, is called as the fill goes on, at most every 50 ms or so, as
    progress(done, total): steps of tiles done and their total (every tile
    takes the same number of steps), last with done == total. An exception it
    raises, or a KeyboardInterrupt (Ctrl-C), stops the fill within a tile's
    step and is raised here.

    A rectangle without area (width or height zero, negative or NaN) gives
    no points. Refused memory raises MemoryError, a thread the system will
    not start RuntimeError, and so does the fill in a child that os.fork()
    made during it (from progress or a signal handler): its threads stayed
    in the parent. A fill in a daemon thread lets the interpreter exit.
    """
    return np.asarray(_native.fill(width, height, r, seed, tile, threads, progress))


def default_tile_side() -> float:
    """The tile side, in units of r, that tile=None stands for: one tile's
    state stays within a core's own cache."""
    return _native.default_tile_side()
