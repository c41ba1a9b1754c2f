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
purpose must fail."""

from __future__ import annotations

import math
import sys
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

from tiling_statistics import SQRT2, TilingGeometry, measure, verdict  # noqa: E402
from tiling_statistics.border_profile import BAND, COLOURS  # noqa: E402
from tiling_statistics.measure import AXIS_SE, CHI2_LIMIT, DENSITY_LIMIT, PROFILE_LIMIT, SEAM_HARMONICS  # noqa: E402
from tiling_statistics.neighbours import HISTOGRAM_BINS, chi2_limit  # noqa: E402
from tiling_statistics.sources import sequential as sequential_sets  # noqa: E402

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


@pytest.fixture(scope="module")
def sequential_points():
    return list(sequential_sets(SIZE, SIZE, R, SEEDS))


@pytest.fixture(scope="module")
def sequential(sequential_points):
    return measure(GEOMETRY, sequential_points)


@pytest.fixture(scope="module")
def tiled():
    quorvel_tiles = pytest.importorskip("quorvel_tiles")
    return measure(GEOMETRY, (quorvel_tiles.fill(SIZE, SIZE, R, seed, tile=TILE) for seed in SEEDS))


def thinned(points, rng):
    column, row = GEOMETRY.tile_of(points)
    near = GEOMETRY.border_distance(points, column, row) < BAND * R
    return points[~(near & (rng.random(len(points)) < THINNED))]


def assert_resolved(name, se, limit):
    assert RESOLUTION * np.max(se) <= limit, f"{name}: standard error {np.max(se):.3g} too large to decide a limit of {limit}"


def test_the_statistics_find_no_seam_in_the_sequential_sampler(sequential):
    for name, estimate in [("all borders", sequential.all_borders)] + [
        (COLOURS[c], type(sequential.by_colour)(sequential.by_colour.mean[c], sequential.by_colour.se[c], 64))
        for c in range(4)
    ]:
        assert_resolved(name, estimate.se, PROFILE_LIMIT)
        worst = int(np.argmax(np.abs(estimate.mean - 1.0)))
        assert abs(estimate.mean[worst] - 1.0) <= PROFILE_LIMIT, (
            f"{name}: {estimate.mean[worst]:.4f} ± {estimate.se[worst]:.4f} of the bulk at {worst * BAND} r"
        )


def test_the_statistics_see_a_border_thinned_on_purpose(sequential, sequential_points):
    rng = np.random.default_rng(29)
    # A quarter of the seeds resolve a seam this large.
    few = sequential_points[: len(sequential_points) // 4]
    seam = verdict(measure(GEOMETRY, (thinned(points, rng) for points in few)), sequential)
    failed = {name for name, ok in seam.passes.items() if not ok}
    assert {"density", "profile, each colour", "axis peaks"} <= failed, seam


def test_points_per_r2_as_the_sequential_sampler(tiled, sequential):
    v = verdict(tiled, sequential)
    assert_resolved("points per r^2", v.density.se, DENSITY_LIMIT)
    assert abs(v.density.mean) <= DENSITY_LIMIT, f"{100 * v.density.mean:+.3f} ± {100 * v.density.se:.3f} %"


@pytest.mark.parametrize("side", ["all borders", *COLOURS])
def test_density_flat_up_to_the_tile_borders(tiled, side):
    if side == "all borders":
        mean, se = tiled.all_borders.mean, tiled.all_borders.se
    else:
        mean, se = tiled.by_colour.mean[COLOURS.index(side)], tiled.by_colour.se[COLOURS.index(side)]
    assert_resolved(side, se, PROFILE_LIMIT)
    bands = ", ".join(f"{100 * (m - 1):+.1f}±{100 * s:.1f}" for m, s in zip(mean, se))
    worst = float(np.max(np.abs(mean - 1.0)))
    assert worst <= PROFILE_LIMIT, f"{side}: density ÷ bulk − 1 in % by band of {BAND} r: {bands}"


def test_no_peaks_on_the_axes_at_the_tile_harmonics(tiled, sequential):
    z = verdict(tiled, sequential).axis_z
    for n in SEAM_HARMONICS:
        assert abs(z[n - 1]) <= AXIS_SE, (
            f"P({n}/T) = {tiled.axis.mean[n - 1]:.4f} ± {tiled.axis.se[n - 1]:.4f}, "
            f"sequential {sequential.axis.mean[n - 1]:.4f} ± {sequential.axis.se[n - 1]:.4f}: {z[n - 1]:+.1f} SE"
        )


def test_radial_spectrum_within_its_noise(tiled, sequential):
    chi2 = verdict(tiled, sequential).radial_chi2
    assert chi2 <= CHI2_LIMIT, f"chi^2 per bin {chi2:.2f}"


def test_nearest_neighbour_distances_distributed_alike(tiled, sequential):
    v = verdict(tiled, sequential)
    assert v.neighbour_chi2 <= chi2_limit(HISTOGRAM_BINS), (
        f"chi^2 per bin {v.neighbour_chi2:.2f}; mean distance {tiled.mean_neighbour.mean:.5f} ± "
        f"{tiled.mean_neighbour.se:.5f} r, sequential {sequential.mean_neighbour.mean:.5f} ± {sequential.mean_neighbour.se:.5f} r"
    )
