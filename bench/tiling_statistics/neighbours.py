"""Each window point's distance to its nearest neighbour, among all points.
In a maximal set with separation r every nearest neighbour is closer than
2 r, and no two points share a lattice square (its diagonal is r), so a
dense array of the lattice squares finds it among the 7 x 7 squares around."""

from __future__ import annotations

import numpy as np

from .geometry import TilingGeometry

REACH = 3  # squares each way: 3 x r / sqrt 2 > 2 r
HISTOGRAM_BINS = 50  # over [r, 2 r)


def nearest_distances(geometry: TilingGeometry, points: np.ndarray) -> np.ndarray:
    base = geometry.base
    nx = geometry.lattice_squares(geometry.width) + 2 * REACH
    ny = geometry.lattice_squares(geometry.height) + 2 * REACH
    ix = np.floor(points[:, 0] / base).astype(np.int64) + REACH
    iy = np.floor(points[:, 1] / base).astype(np.int64) + REACH
    cell = iy * nx + ix
    occupant = np.full(nx * ny, -1, dtype=np.int64)
    occupant[cell] = np.arange(len(points))
    if np.count_nonzero(occupant >= 0) != len(points):
        raise ValueError("two points share a lattice square: the set is not separated by r")

    mine = np.flatnonzero(geometry.in_window(points))
    best = np.full(len(mine), np.inf)
    for dy in range(-REACH, REACH + 1):
        for dx in range(-REACH, REACH + 1):
            if dx == 0 and dy == 0:
                continue
            other = occupant[cell[mine] + dy * nx + dx]
            found = other >= 0
            d = np.hypot(*(points[other[found]] - points[mine[found]]).T)
            best[found] = np.minimum(best[found], d)
    if not np.all(np.isfinite(best)):
        raise ValueError("a point has no neighbour within 2 r: the set is not maximal")
    return best


def histogram(geometry: TilingGeometry, distances: np.ndarray) -> np.ndarray:
    """Fractions of the distances in HISTOGRAM_BINS equal bins over [r, 2 r)."""
    counts, _ = np.histogram(distances, bins=HISTOGRAM_BINS, range=(geometry.r, 2.0 * geometry.r))
    return counts / len(distances)
