"""Density against the distance to the nearest tile border, in bands of
0.25 r out to 3 r, as a ratio to the density of the bulk (the window's
points 3 r or more from every tile border): for all borders together and
for each colour's side of them on its own. A tiling laid over the
sequential sampler has no seams, so its profile is flat within its noise."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .geometry import TilingGeometry

BAND = 0.25  # in units of r
BANDS = 12  # out to 3 r; the bulk lies beyond
COLOURS = ("(even, even)", "(odd, even)", "(even, odd)", "(odd, odd)")  # (column, row) parity


def band_edges(geometry: TilingGeometry) -> np.ndarray:
    return np.arange(BANDS + 1) * BAND * geometry.r


@dataclass(frozen=True)
class Profile:
    """One seed's profile."""

    all_borders: np.ndarray  # (BANDS,) density ratio to the bulk
    by_colour: np.ndarray  # (4, BANDS): the colour's side, ratio to the common bulk
    colour_bulk: np.ndarray  # (4,) each colour's bulk density over the common bulk


def profile(geometry: TilingGeometry, points: np.ndarray) -> Profile:
    edges = band_edges(geometry)
    areas_at_least = geometry.band_areas(edges)  # (4, BANDS + 1)
    band_areas = areas_at_least[:, :-1] - areas_at_least[:, 1:]
    bulk_areas = areas_at_least[:, -1]
    if np.any(band_areas <= 0) or np.any(bulk_areas <= 0):
        raise ValueError("the window holds no bulk or no band of some colour: use a larger rectangle or tile")

    inside = points[geometry.in_window(points)]
    column, row = geometry.tile_of(inside)
    colour = geometry.colour_of(column, row)
    distance = geometry.border_distance(inside, column, row)
    band = np.minimum(np.floor(distance / (BAND * geometry.r)), BANDS).astype(np.int64)
    counts = np.zeros((4, BANDS + 1))
    np.add.at(counts, (colour, band), 1.0)

    bulk = counts[:, BANDS].sum() / bulk_areas.sum()
    return Profile(
        all_borders=counts[:, :BANDS].sum(axis=0) / band_areas.sum(axis=0) / bulk,
        by_colour=counts[:, :BANDS] / band_areas / bulk,
        colour_bulk=counts[:, BANDS] / bulk_areas / bulk,
    )


def points_per_r2(geometry: TilingGeometry, points: np.ndarray) -> float:
    return float(np.count_nonzero(geometry.in_window(points)) / geometry.window_area * geometry.r**2)
