"""The periodic box's statistics over fixed seeds, each figure with its
standard error (tests/python/tiling_statistics): no edge at the wrap, and
the same points per r^2 and nearest-neighbour distances as the open
rectangle's fill away from its edges.

The wrap. A periodic box has no edge, so the half r either side of the line
where it wraps must be as dense as the box. The fault this is sized for: the
last tiles' squares reach past the box by up to a square, and while their
rounds counted that area as their own they stopped ahead of the others and
packed their side of the wrap: at tiles of 4 r on 64 x 64 (where the reach
is largest against a tile, 0.49 of a square in a tile of 6), +1.7 % on the
last tiles' side and -1.5 % on the first tiles', SE 0.4 % over 800 seeds.
The limit, 0.8 %, is half of that fault; over 2 048 seeds, both wrap lines
pooled, the standard error is about 0.25 %, under a third of the limit. As
shipped the two sides stand at -0.05 ± 0.24 % and -0.15 ± 0.25 %. With the
lines left over now going to the last tiles (which mends a smaller fault,
the last tile the narrower inside the box, +0.7 % / -0.5 % at 1 600 seeds),
the account of the area beyond taken away again gives +0.70 ± 0.24 % and
-0.87 ± 0.25 % on these seeds, which fails here, though by less than a
standard error beyond the limit: the test is sized for the fault as it
first showed; docs/tiled-fill-design.md has all the figures.

Against the open rectangle: its fill of the same 64 x 64, 3 r or more from
its edges, over 512 seeds of its own, against the periodic box's whole
area over its first 512: points per r^2 within the tiled fill's density
limit (0.1 %), and the nearest-neighbour distances' histogram within the
chi^2 per bin that 50 bins of noise alone exceed once in a thousand, the
periodic box's distances measured across the wrap (on its 3 x 3 copies).
"""

from __future__ import annotations

import functools
import math

import pytest

np = pytest.importorskip("numpy")
quorvel_tiles = pytest.importorskip("quorvel_tiles")

from tiling_statistics import SQRT2, TilingGeometry  # noqa: E402
from tiling_statistics.border_profile import points_per_r2  # noqa: E402
from tiling_statistics.estimates import Estimate, chi2_per_bin, relative_difference  # noqa: E402
from tiling_statistics.measure import DENSITY_LIMIT  # noqa: E402
from tiling_statistics.neighbours import HISTOGRAM_BINS, chi2_limit, histogram, nearest_distances, quantile_edges  # noqa: E402

SIDE = 64.0
R = 1.0
TILE = 4.0
SEEDS = range(1, 2049)
AGAINST_OPEN_SEEDS = 512
BAND = 0.5  # in units of r, either side of the wrap
WRAP_LIMIT = 0.008
RESOLUTION = 3.0


def squares_per_tile(tile: float) -> int:
    return math.ceil(tile * SQRT2)


@functools.cache
def periodic_figures() -> dict:
    """Each seed's wrap bands over the box's density (before the wrap, after
    it), its points per r^2 and, for the first seeds, its nearest-neighbour
    distances on the torus. Only the figures are kept."""
    copies_geometry = TilingGeometry(3 * SIDE, 3 * SIDE, R, squares_per_tile(TILE), margin=SIDE / R)
    figures = {"bands": [], "density": [], "distances": []}
    for seed in SEEDS:
        points = quorvel_tiles.fill(SIDE, SIDE, R, seed, tile_side=TILE, threads=2, periodic=True)
        density = len(points) / SIDE**2
        before = after = 0
        for axis in (0, 1):
            v = points[:, axis]
            before += np.count_nonzero(v >= SIDE - BAND * R)
            after += np.count_nonzero(v < BAND * R)
        band_area = 2 * BAND * R * SIDE  # both lines
        figures["bands"].append(np.array([before, after]) / band_area / density)
        figures["density"].append(density * R**2)
        if seed <= AGAINST_OPEN_SEEDS:
            # The middle copy of 3 x 3: every point's neighbours across the wrap are there.
            shifts = np.array([(i * SIDE, j * SIDE) for j in range(3) for i in range(3)])
            copies = (points[None, :, :] + shifts[:, None, :]).reshape(-1, 2)
            figures["distances"].append(nearest_distances(copies_geometry, copies) / R)
    return figures


@functools.cache
def open_figures() -> dict:
    geometry = TilingGeometry(SIDE, SIDE, R, squares_per_tile(TILE))
    figures = {"density": [], "distances": []}
    for seed in range(1, AGAINST_OPEN_SEEDS + 1):
        points = quorvel_tiles.fill(SIDE, SIDE, R, seed, tile_side=TILE, threads=2)
        figures["density"].append(points_per_r2(geometry, points))
        figures["distances"].append(nearest_distances(geometry, points) / R)
    return figures


def test_no_edge_either_side_of_the_wrap():
    bands = Estimate.over_seeds(periodic_figures()["bands"])
    assert RESOLUTION * np.max(bands.se) <= WRAP_LIMIT, f"standard error {np.max(bands.se):.4f} too large to decide"
    for side, mean, se in zip(("before the wrap", "after it"), bands.mean, bands.se):
        assert abs(mean - 1.0) <= WRAP_LIMIT, f"{side}: {100 * (mean - 1):+.2f} ± {100 * se:.2f} % of the box's density"


def test_points_per_r2_and_neighbour_distances_as_the_open_rectangles_away_from_its_edges():
    periodic, open_rectangle = periodic_figures(), open_figures()
    density = relative_difference(Estimate.over_seeds(periodic["density"][:AGAINST_OPEN_SEEDS]),
                                  Estimate.over_seeds(open_rectangle["density"]))
    assert RESOLUTION * density.se <= DENSITY_LIMIT, f"standard error {100 * density.se:.3f} % too large to decide"
    assert abs(density.mean) <= DENSITY_LIMIT, f"{100 * density.mean:+.3f} ± {100 * density.se:.3f} %"
    edges = quantile_edges(open_rectangle["distances"])
    on_torus, in_open = (Estimate.over_seeds([histogram(d, edges) for d in figures["distances"]])
                         for figures in (periodic, open_rectangle))
    chi2 = chi2_per_bin(on_torus, in_open)
    assert chi2 <= chi2_limit(HISTOGRAM_BINS), f"chi^2 per bin {chi2:.2f}"
