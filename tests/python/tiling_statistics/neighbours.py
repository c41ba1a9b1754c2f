"""Each window point's distance to its nearest neighbour, among all points.
In a maximal set with separation r every nearest neighbour is closer than
2 r, and no two points share a lattice square (its diagonal is r), so a
dense array of the lattice squares finds it among the 7 x 7 squares around."""

from __future__ import annotations

import numpy as np

from .geometry import TilingGeometry

REACH = 3  # squares each way: 3 x r / sqrt 2 > 2 r
HISTOGRAM_BINS = 50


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


def quantile_edges(distances: list[np.ndarray]) -> np.ndarray:
    """Inner edges of HISTOGRAM_BINS bins that share the pooled distances
    equally: the reference sampler's, so that every bin holds enough of
    either sampler's distances for its noise to be near normal."""
    return np.quantile(np.concatenate(distances), np.arange(1, HISTOGRAM_BINS) / HISTOGRAM_BINS)


def histogram(distances: np.ndarray, inner_edges: np.ndarray) -> np.ndarray:
    """Fractions of the distances in the bins that the inner edges bound."""
    which = np.searchsorted(inner_edges, distances, side="right")
    return np.bincount(which, minlength=len(inner_edges) + 1) / len(distances)


def chi2_limit(bins: int) -> float:
    """chi^2 per bin that bins independent normal deviates exceed with
    probability 0.001 (Wilson and Hilferty's cube root approximation)."""
    z = 3.090232306167813  # the normal's 0.999 quantile
    return (1.0 - 2.0 / (9.0 * bins) + z * np.sqrt(2.0 / (9.0 * bins))) ** 3
