"""The tiled fill's statistics against the sequential sampler's, over 64
fixed seeds, each figure with its standard error (bench/tiling_statistics):
points per r^2, the density against the distance to the nearest tile border
for all borders and for each colour's side, the periodogram on the axes at
the tile harmonics, the radially averaged spectrum and the nearest-neighbour
distances. A seam shows in all of them: a tile filled to the end against an
empty border packs it and its later neighbour starves (in a four-phase
schedule, +29 % and -20 % in the first bands, +0.56 % points per r^2 at
tiles of 16 r, the axis peak at 1 / T at 3.7 times the sequential level).

The limits are the tiled fill's criteria. Each check also asserts that its
own noise is small enough to decide it: a standard error at most a third of
its limit, so that a sampler with no seam passes by a margin of three
standard errors and a seam of the size above fails by many.

The statistics are checked first on the sequential sampler itself, with the
tiling laid over it: its profile must be flat, and a border thinned on
purpose must fail. Each statistic is computed once a process, when a test
first asks for it, so that test workers share out the work rather than each
doing all of it."""

from __future__ import annotations

import functools
import math
import sys
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

from tiling_statistics import SQRT2, TilingGeometry  # noqa: E402
from tiling_statistics.border_profile import BAND, COLOURS, points_per_r2, profile  # noqa: E402
from tiling_statistics.estimates import Estimate, chi2_per_bin, difference, relative_difference  # noqa: E402
from tiling_statistics.measure import AXIS_SE, CHI2_LIMIT, DENSITY_LIMIT, PROFILE_LIMIT, SEAM_HARMONICS  # noqa: E402
from tiling_statistics.neighbours import (  # noqa: E402
    HISTOGRAM_BINS,
    chi2_limit,
    histogram,
    nearest_distances,
    quantile_edges,
)
from tiling_statistics.sources import sequential as sequential_sets  # noqa: E402
from tiling_statistics.spectrum import axis_periodogram, spectrum  # noqa: E402

SIZE = 200.0
R = 1.0
# Tiles of 12 r: 4 / 12 of the area is within 1 r of a border, and 1 / 4 of it
# is bulk, 3 r or more from every border.
TILE = 12.0
SEEDS = range(1, 65)
# A check's standard error stays under its limit over this.
RESOLUTION = 3.0
# A seam put in on purpose: this share of the points within 0.25 r of a
# tile border taken away.
THINNED = 0.1


def squares_per_tile(tile: float) -> int:
    """The lattice squares of side r / sqrt 2 along a tile's side of `tile` r,
    as the tiled fill counts them (docs/tiled-fill.md)."""
    return math.ceil(tile * SQRT2)


GEOMETRY = TilingGeometry(SIZE, SIZE, R, squares_per_tile(TILE))


@functools.cache
def point_sets(sampler: str) -> list:
    if sampler == "sequential":
        return list(sequential_sets(SIZE, SIZE, R, SEEDS))
    quorvel_tiles = pytest.importorskip("quorvel_tiles")
    return [quorvel_tiles.fill(SIZE, SIZE, R, seed, tile_side=TILE) for seed in SEEDS]


STATISTICS = {
    "density": lambda points: points_per_r2(GEOMETRY, points),
    "all borders": lambda points: profile(GEOMETRY, points).all_borders,
    "by colour": lambda points: profile(GEOMETRY, points).by_colour,
    "axis": lambda points: axis_periodogram(GEOMETRY, points),
    "radial": lambda points: spectrum(GEOMETRY, points).radial,
}


@functools.cache
def estimate(sampler: str, statistic: str) -> Estimate:
    return Estimate.over_seeds([STATISTICS[statistic](points) for points in point_sets(sampler)])


@functools.cache
def neighbour_distances(sampler: str) -> list:
    return [nearest_distances(GEOMETRY, points) / R for points in point_sets(sampler)]


def thinned(points, rng):
    column, row = GEOMETRY.tile_of(points)
    near = GEOMETRY.border_distance(points, column, row) < BAND * R
    return points[~(near & (rng.random(len(points)) < THINNED))]


def assert_resolved(name, se, limit):
    assert RESOLUTION * np.max(se) <= limit, f"{name}: standard error {np.max(se):.3g} too large to decide a limit of {limit}"


def sides(sampler: str):
    """(name, mean, se) of the profile of all borders and of each colour's side."""
    by_colour = estimate(sampler, "by colour")
    all_borders = estimate(sampler, "all borders")
    return [("all borders", all_borders.mean, all_borders.se)] + [
        (COLOURS[c], by_colour.mean[c], by_colour.se[c]) for c in range(4)
    ]


def test_the_statistics_find_no_seam_in_the_sequential_sampler():
    for name, mean, se in sides("sequential"):
        assert_resolved(name, se, PROFILE_LIMIT)
        worst = int(np.argmax(np.abs(mean - 1.0)))
        assert abs(mean[worst] - 1.0) <= PROFILE_LIMIT, f"{name}: {mean[worst]:.4f} ± {se[worst]:.4f} of the bulk at {worst * BAND} r"


def test_the_statistics_see_a_border_thinned_on_purpose():
    rng = np.random.default_rng(29)
    # A quarter of the seeds resolve a seam this large; only what it must show is measured.
    few = [thinned(points, rng) for points in point_sets("sequential")[: len(SEEDS) // 4]]
    density = relative_difference(Estimate.over_seeds([points_per_r2(GEOMETRY, p) for p in few]), estimate("sequential", "density"))
    by_colour = Estimate.over_seeds([profile(GEOMETRY, p).by_colour for p in few])
    axis = difference(Estimate.over_seeds([axis_periodogram(GEOMETRY, p) for p in few]), estimate("sequential", "axis"))
    z = axis.mean / axis.se
    assert density.mean < -DENSITY_LIMIT, f"{100 * density.mean:+.3f} ± {100 * density.se:.3f} %"
    assert np.max(np.abs(by_colour.mean - 1.0)) > PROFILE_LIMIT, by_colour.mean
    assert max(abs(z[n - 1]) for n in SEAM_HARMONICS) > AXIS_SE, z[: max(SEAM_HARMONICS)]


def test_points_per_r2_as_the_sequential_sampler():
    d = relative_difference(estimate("tiled", "density"), estimate("sequential", "density"))
    assert_resolved("points per r^2", d.se, DENSITY_LIMIT)
    assert abs(d.mean) <= DENSITY_LIMIT, f"{100 * d.mean:+.3f} ± {100 * d.se:.3f} %"


@pytest.mark.parametrize("side", ["all borders", *COLOURS])
def test_density_flat_up_to_the_tile_borders(side):
    name, mean, se = next(entry for entry in sides("tiled") if entry[0] == side)
    assert_resolved(name, se, PROFILE_LIMIT)
    bands = ", ".join(f"{100 * (m - 1):+.1f}±{100 * s:.1f}" for m, s in zip(mean, se))
    worst = float(np.max(np.abs(mean - 1.0)))
    assert worst <= PROFILE_LIMIT, f"{side}: density ÷ bulk − 1 in % by band of {BAND} r: {bands}"


def test_no_peaks_on_the_axes_at_the_tile_harmonics():
    tiled, sequential = estimate("tiled", "axis"), estimate("sequential", "axis")
    d = difference(tiled, sequential)
    for n in SEAM_HARMONICS:
        z = d.mean[n - 1] / d.se[n - 1]
        assert abs(z) <= AXIS_SE, (
            f"P({n}/T) = {tiled.mean[n - 1]:.4f} ± {tiled.se[n - 1]:.4f}, "
            f"sequential {sequential.mean[n - 1]:.4f} ± {sequential.se[n - 1]:.4f}: {z:+.1f} SE"
        )


def test_radial_spectrum_within_its_noise():
    chi2 = chi2_per_bin(estimate("tiled", "radial"), estimate("sequential", "radial"))
    assert chi2 <= CHI2_LIMIT, f"chi^2 per bin {chi2:.2f}"


def test_nearest_neighbour_distances_distributed_alike():
    # The tiled fill's first: without quorvel_tiles the test is skipped before any work.
    neighbour_distances("tiled")
    edges = quantile_edges(neighbour_distances("sequential"))
    tiled, sequential = (
        Estimate.over_seeds([histogram(d, edges) for d in neighbour_distances(sampler)]) for sampler in ("tiled", "sequential")
    )
    chi2 = chi2_per_bin(tiled, sequential)
    means = {sampler: np.mean([d.mean() for d in neighbour_distances(sampler)]) for sampler in ("tiled", "sequential")}
    assert chi2 <= chi2_limit(HISTOGRAM_BINS), f"chi^2 per bin {chi2:.2f}; mean distances {means}"
