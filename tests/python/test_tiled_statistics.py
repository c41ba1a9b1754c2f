"""The tiled fill's statistics against the sequential sampler's, over 64
fixed seeds, each figure with its standard error (tests/python/tiling_statistics):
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
purpose must fail.

Three fixtures of their own look where the tiled fill once had seams that
the main one could not see: each colour's side of the borders at the
default tile side; the last border of a rectangle whose lattice leaves one
line over a multiple of the tile (once a last tile one square wide, +8 % on
one side of its border and -7 % on the other); and the smallest tile side
accepted, 4 r, whose tiles have no bulk, so that its colours' sides are
measured against the sequential sampler's points at the same places. Each
decides a seam of 3 %: its standard error is at most 1 %, so that a fill
with no seam passes by three standard errors, and a seam planted on
purpose at 3 % + 3 standard errors (6 %) fails by as many. The 1 % that
the colours' sides once differed by at every tile side needs 1 024 seeds
of 260 x 260 to see; bench/seams.py measures it, and
docs/tiled-fill-design.md has the figures. Each statistic is computed once a process, when a test
first asks for it, so that test workers share out the work rather than each
doing all of it."""

from __future__ import annotations

import functools
import math

import pytest

np = pytest.importorskip("numpy")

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


# Each colour's side at the default tile side: 200 x 200 has 6 x 6 tiles of
# 47 or 48 squares (33 r); seeds 1 to 96 bring every band's standard error
# under 1 %, the sequential sampler's first 64 the point sets above with this
# tiling laid over them.
DEFAULT_GEOMETRY = TilingGeometry(SIZE, SIZE, R, squares_per_tile(32.0))
DEFAULT_SEEDS = range(1, 97)
# A seam planted on purpose: the limit and three of the largest standard
# errors the checks accept (a third of the limit each), so that it fails by
# three standard errors as a fill with no seam passes by three.
PLANTED = PROFILE_LIMIT + RESOLUTION * (PROFILE_LIMIT / RESOLUTION)


def thin_colour_side(geometry, points, colour, share, rng):
    """points with `share` of those within BAND r of a border on `colour`'s side taken away."""
    column, row = geometry.tile_of(points)
    near = (geometry.border_distance(points, column, row) < BAND * R) & (geometry.colour_of(column, row) == colour)
    return points[~(near & (rng.random(len(points)) < share))]


@functools.cache
def default_side_profiles(sampler: str) -> dict:
    """Each seed's colour profiles at the default tile side, and for the
    sequential sampler also with colour 3's side thinned on purpose. Only
    the figures are kept, not the fills."""
    if sampler == "sequential":
        fills = point_sets("sequential") + list(sequential_sets(SIZE, SIZE, R, DEFAULT_SEEDS[len(SEEDS):]))
    else:
        quorvel_tiles = pytest.importorskip("quorvel_tiles")
        fills = (quorvel_tiles.fill(SIZE, SIZE, R, seed) for seed in DEFAULT_SEEDS)
    rng = np.random.default_rng(31)
    profiles = {"as filled": [], "thinned": []}
    for points in fills:
        profiles["as filled"].append(profile(DEFAULT_GEOMETRY, points).by_colour)
        if sampler == "sequential":
            profiles["thinned"].append(profile(DEFAULT_GEOMETRY, thin_colour_side(DEFAULT_GEOMETRY, points, 3, PLANTED, rng)).by_colour)
    return profiles


def worst_colour_band(by_colour_over_seeds):
    """(colour, band, deviation from the bulk, its standard error) of the worst band of any colour's side."""
    by_colour = Estimate.over_seeds(by_colour_over_seeds)
    colour, band = np.unravel_index(np.argmax(np.abs(by_colour.mean - 1.0)), by_colour.mean.shape)
    return colour, band, by_colour.mean[colour, band] - 1.0, float(np.max(by_colour.se))


def test_each_colour_side_flat_at_the_default_tile_side():
    colour, band, worst, se = worst_colour_band(default_side_profiles("tiled")["as filled"])
    assert_resolved("colour sides", se, PROFILE_LIMIT)
    assert abs(worst) <= PROFILE_LIMIT, f"{COLOURS[colour]}, band {band}: {100 * worst:+.2f} ± {100 * se:.2f} %"


def test_a_colour_side_thinned_on_purpose_fails_at_the_default_tile_side():
    sequential = default_side_profiles("sequential")
    _, _, worst, se = worst_colour_band(sequential["as filled"])
    assert_resolved("colour sides", se, PROFILE_LIMIT)
    assert abs(worst) <= PROFILE_LIMIT
    colour, band, worst, _ = worst_colour_band(sequential["thinned"])
    assert (colour, band) == (3, 0) and worst < -PROFILE_LIMIT, (colour, band, worst)


# One lattice line over a multiple of the tile: 48.5 r is 69 lines, 4 x 17 + 1
# at tiles of 12 r. Each seed's band beside the last border holds some 15
# points along both axes, so 1 024 seeds bring the standard error of their
# density under 1 %; a fill of 48.5 x 48.5 takes a few milliseconds.
NARROW_SIZE = 48.5
NARROW_SEEDS = range(1, 1025)
NARROW_GEOMETRY = TilingGeometry(NARROW_SIZE, NARROW_SIZE, R, squares_per_tile(TILE))


@functools.cache
def narrow_bands() -> dict:
    """Each seed's bands beside the last border, and the same with the band
    before the last border along x thinned on purpose by twice PLANTED (the
    statistic pools x and y, so that it shows half of it)."""
    quorvel_tiles = pytest.importorskip("quorvel_tiles")
    rng = np.random.default_rng(37)
    bands = {"as filled": [], "thinned": []}
    border = NARROW_GEOMETRY.edges(0)[-2]
    for seed in NARROW_SEEDS:
        points = quorvel_tiles.fill(NARROW_SIZE, NARROW_SIZE, R, seed, tile_side=TILE, threads=1)
        bands["as filled"].append(last_border_bands(NARROW_GEOMETRY, points))
        before = (points[:, 0] >= border - BAND * R) & (points[:, 0] < border)
        bands["thinned"].append(last_border_bands(NARROW_GEOMETRY, points[~(before & (rng.random(len(points)) < 2 * PLANTED))]))
    return bands


def last_border_bands(geometry, points) -> np.ndarray:
    """The density within BAND r before and after the last border along x
    and y together (the other coordinate within the window), over the
    density of the tiles' bulk."""
    x0, x1, y0, y1 = geometry.window
    counts = np.zeros(2)
    length = 0.0
    for axis, (lo, hi) in ((0, (y0, y1)), (1, (x0, x1))):
        border = geometry.edges(axis)[-2]
        other = points[:, 1 - axis]
        along = points[(other >= lo) & (other < hi), axis] - border
        counts += [np.count_nonzero((along >= -BAND * R) & (along < 0)), np.count_nonzero((along >= 0) & (along < BAND * R))]
        length += hi - lo
    inside = points[geometry.in_window(points)]
    column, row = geometry.tile_of(inside)
    bulk_area = geometry.band_areas(np.array([3.0 * R]))[:, 0].sum()
    bulk = np.count_nonzero(geometry.border_distance(inside, column, row) >= 3.0 * R) / bulk_area
    return counts / (length * BAND * R) / bulk


def test_no_seam_at_the_last_border_when_a_line_is_left_over():
    # The lines left over are shared out: no tile is narrower than the others.
    assert np.all(np.diff(NARROW_GEOMETRY.tile_starts(NARROW_SIZE)) >= NARROW_GEOMETRY.squares_per_tile)
    bands = Estimate.over_seeds(narrow_bands()["as filled"])
    assert_resolved("last border", bands.se, PROFILE_LIMIT)
    for side, mean, se in zip(("before", "after"), bands.mean, bands.se):
        assert abs(mean - 1.0) <= PROFILE_LIMIT, f"{side} the last border: {100 * (mean - 1):+.2f} ± {100 * se:.2f} %"


def test_the_last_border_statistic_sees_a_band_thinned_on_purpose():
    bands = Estimate.over_seeds(narrow_bands()["thinned"])
    assert bands.mean[0] - 1.0 < -PROFILE_LIMIT, bands.mean


# The smallest tile side, 4 r (6 squares), on a rectangle of 64 r: 91 lines,
# 15 x 6 + 1. Its tiles have no bulk, so each colour's side is its count
# within BAND r of the borders against the sequential sampler's count in the
# same bands, over seeds of its own: 160 of them bring the standard error
# of the ratio under 1 %.
SMALL_SIZE = 64.0
SMALL_TILE = 4.0
SMALL_SEEDS = range(1, 161)
SMALL_GEOMETRY = TilingGeometry(SMALL_SIZE, SMALL_SIZE, R, squares_per_tile(SMALL_TILE))


def colour_side_counts(geometry, points) -> np.ndarray:
    inside = points[geometry.in_window(points)]
    column, row = geometry.tile_of(inside)
    near = geometry.border_distance(inside, column, row) < BAND * R
    return np.bincount(geometry.colour_of(column, row)[near], minlength=4).astype(float)


@functools.cache
def small_tile_figures(sampler: str) -> dict:
    """Each seed's counts of each colour's side and its nearest-neighbour
    distances at the smallest tile side; for the tiled fill also the counts
    with colour 1's side thinned on purpose."""
    if sampler == "sequential":
        fills = sequential_sets(SMALL_SIZE, SMALL_SIZE, R, SMALL_SEEDS)
    else:
        quorvel_tiles = pytest.importorskip("quorvel_tiles")
        fills = (quorvel_tiles.fill(SMALL_SIZE, SMALL_SIZE, R, seed, tile_side=SMALL_TILE, threads=1) for seed in SMALL_SEEDS)
    rng = np.random.default_rng(41)
    figures = {"counts": [], "thinned": [], "distances": []}
    for points in fills:
        figures["counts"].append(colour_side_counts(SMALL_GEOMETRY, points))
        figures["distances"].append(nearest_distances(SMALL_GEOMETRY, points) / R)
        if sampler != "sequential":
            thinned_points = thin_colour_side(SMALL_GEOMETRY, points, 1, PLANTED, rng)
            figures["thinned"].append(colour_side_counts(SMALL_GEOMETRY, thinned_points))
    return figures


def small_tile_colour_sides(counts) -> Estimate:
    return relative_difference(Estimate.over_seeds(counts), Estimate.over_seeds(small_tile_figures("sequential")["counts"]))


def test_each_colour_side_as_the_sequential_sampler_at_the_smallest_tile_side():
    sides = small_tile_colour_sides(small_tile_figures("tiled")["counts"])
    assert_resolved("colour sides against the sequential sampler", sides.se, PROFILE_LIMIT)
    for colour in range(4):
        assert abs(sides.mean[colour]) <= PROFILE_LIMIT, (
            f"{COLOURS[colour]}: {100 * sides.mean[colour]:+.2f} ± {100 * sides.se[colour]:.2f} %"
        )


def test_the_smallest_tile_side_statistic_sees_a_colour_side_thinned_on_purpose():
    sides = small_tile_colour_sides(small_tile_figures("tiled")["thinned"])
    assert sides.mean[1] < -PROFILE_LIMIT, sides.mean


def test_nearest_neighbour_distances_at_the_smallest_tile_side():
    distances = {sampler: small_tile_figures(sampler)["distances"] for sampler in ("tiled", "sequential")}
    edges = quantile_edges(distances["sequential"])
    tiled, sequential = (Estimate.over_seeds([histogram(d, edges) for d in distances[s]]) for s in ("tiled", "sequential"))
    chi2 = chi2_per_bin(tiled, sequential)
    assert chi2 <= chi2_limit(HISTOGRAM_BINS), f"chi^2 per bin {chi2:.2f}"
