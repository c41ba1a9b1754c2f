"""The periodic box's statistics over fixed seeds, each figure with its
standard error (tests/python/tiling_statistics): no edge at the wrap; the
same points per r^2 and nearest-neighbour distances as the open
rectangle's fill away from its edges; and, on a box whose tiles have a
bulk, each colour's side of the tile borders (those across the wrap too)
as dense as the bulk, no power on the axes of the torus periodogram at the
tile harmonics, and the same spectrum with the wrap in the middle of the
window as at its edges (below, by the tests).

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
from tiling_statistics.border_profile import BAND as PROFILE_BAND  # noqa: E402
from tiling_statistics.border_profile import COLOURS, points_per_r2, profile  # noqa: E402
from tiling_statistics.estimates import Estimate, chi2_per_bin, relative_difference  # noqa: E402
from tiling_statistics.measure import DENSITY_LIMIT, PROFILE_LIMIT  # noqa: E402
from tiling_statistics.neighbours import HISTOGRAM_BINS, chi2_limit, histogram, nearest_distances, quantile_edges  # noqa: E402
from tiling_statistics.spectrum import radial_bin_edges, spectrum, torus_periodogram  # noqa: E402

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


# The tiles' own statistics on a box of 96 x 96 with tiles of 12 r: 136 lines
# a side, 8 tiles of 17 squares (12.02 r; the last ends at the box's edge,
# 11.85 r), so every tile has a bulk 3 r or more from its borders and every
# border, those that meet across the wrap too, lies between an even and an
# odd column or row. The whole box is the window: it has no edges to keep
# away from.
TORUS_SIDE = 96.0
TORUS_TILE = 12.0
TORUS_SEEDS = range(1, 257)
TORUS_GEOMETRY = TilingGeometry(TORUS_SIDE, TORUS_SIDE, R, squares_per_tile(TORUS_TILE), margin=0.0, layout="periodic")
# A seam put in on purpose, as the open fill's are: the profile's limit and
# three of the largest standard errors its checks accept (6 %), taken from
# the points within BAND r of every border.
PLANTED = PROFILE_LIMIT + RESOLUTION * (PROFILE_LIMIT / RESOLUTION)


@functools.cache
def torus_fills() -> list:
    return [quorvel_tiles.fill(TORUS_SIDE, TORUS_SIDE, R, seed, tile_side=TORUS_TILE, threads=1, periodic=True)
            for seed in TORUS_SEEDS]


def near_a_border(geometry, points) -> np.ndarray:
    column, row = geometry.tile_of(points)
    return geometry.border_distance(points, column, row) < PROFILE_BAND * R


def colour_sides(by_colour_over_seeds):
    """(name, mean, se) of each colour's side over the seeds, in bands of PROFILE_BAND r."""
    by_colour = Estimate.over_seeds(by_colour_over_seeds)
    return [(COLOURS[c], by_colour.mean[c], by_colour.se[c]) for c in range(4)]


@functools.cache
def torus_profiles() -> dict:
    """Each seed's profile by colour as filled, and with the first tiles'
    side of the wrap emptied within PROFILE_BAND r of it on colour 0's side
    (the tiles of column 0 or row 0 with both indices even)."""
    profiles = {"as filled": [], "wrap emptied": []}
    for points in torus_fills():
        profiles["as filled"].append(profile(TORUS_GEOMETRY, points).by_colour)
        column, row = TORUS_GEOMETRY.tile_of(points)
        after_the_wrap = ((points[:, 0] < PROFILE_BAND * R) | (points[:, 1] < PROFILE_BAND * R)) & (
            TORUS_GEOMETRY.colour_of(column, row) == 0)
        profiles["wrap emptied"].append(profile(TORUS_GEOMETRY, points[~after_the_wrap]).by_colour)
    return profiles


def test_each_colour_side_flat_up_to_the_tile_borders_across_the_wrap_too():
    """The border profile of each colour's side, the borders across the
    wrap among them, over the bulk of the tiles, in bands of 0.25 r out to
    3 r, n = 256 seeds: within the tiled fill's limit of 3 % (a seam of the
    four-phase schedule's size is +29 % / -20 %), with every band's standard
    error under a third of it (at most 0.70 %; measured, the worst band
    +1.26 ± 0.48 %, (odd, even)'s first)."""
    # The profile's tiles are the fill's: as many, of as many squares.
    tiling = quorvel_tiles._native.Tiling(TORUS_SIDE, TORUS_SIDE, R, TORUS_TILE, True)
    assert (tiling.columns, tiling.rows, tiling.squares_per_tile) == (
        TORUS_GEOMETRY.columns, TORUS_GEOMETRY.rows, TORUS_GEOMETRY.squares_per_tile)
    for name, mean, se in colour_sides(torus_profiles()["as filled"]):
        assert RESOLUTION * np.max(se) <= PROFILE_LIMIT, f"{name}: standard error {np.max(se):.4f} too large to decide"
        bands = ", ".join(f"{100 * (m - 1):+.1f}±{100 * s:.1f}" for m, s in zip(mean, se))
        assert np.max(np.abs(mean - 1.0)) <= PROFILE_LIMIT, f"{name}: density ÷ bulk − 1 in % by band: {bands}"


def test_the_profile_counts_the_borders_across_the_wrap():
    """Colour 0's side of the wrap emptied in its first band: 8 of the 64
    sides its tiles share, so its first band falls by 1/8 (measured -12.8
    ± 0.4 %, n = 256), past the 3 % limit; a profile that took the wrap for an edge
    would count those places as bulk and not see it."""
    name, mean, se = colour_sides(torus_profiles()["wrap emptied"])[0]
    assert mean[0] - 1.0 < -PROFILE_LIMIT, f"{name}: first band {100 * (mean[0] - 1):+.2f} ± {100 * se[0]:.2f} %"


# The torus periodogram at the tile harmonics h = 4, 8, 12, 16 (half of 8
# tiles' frequency and its multiples up to 2 / T, T = 12 r), on the axes,
# against the mean over the frequencies of the same length off the axes
# (|k| within 1/2 of h, kx and ky both non-zero): a seam between tiles
# runs along x or y and puts its power on the axes only, while the fill is
# isotropic, so that the ring is the level the axes must have. A border
# seam of the size planted (6 % of the points within 0.25 r of every border)
# raises the axes at 8 and 16 by +0.51 ± 0.06 and +0.58 ± 0.07 of the ring's
# level (256 seeds); the limit is half of that, and the fill's standard
# error, 0.045 of the ring's level, a third of it at most. The harmonics 4
# and 12 are where a seam that packs one colour's side puts its power, that
# side alternating from border to border.
AXIS_HARMONICS = (4, 8, 12, 16)
TORUS_AXIS_LIMIT = 0.25


def axis_and_ring(h: int) -> tuple[np.ndarray, np.ndarray]:
    axes = np.array([(h, 0), (0, h)])
    k = np.arange(-h - 1, h + 2)
    kx, ky = (grid.ravel() for grid in np.meshgrid(k, k))
    length = np.hypot(kx, ky)
    # P(-k) = P(k): the half plane ky > 0 holds each once.
    ring = (kx != 0) & (ky > 0) & (length >= h - 0.5) & (length < h + 0.5)
    return axes, np.column_stack([kx[ring], ky[ring]])


def axis_excess_figures(point_sets) -> tuple[Estimate, np.ndarray]:
    """Per seed, each harmonic's axes less its ring; and the ring's mean level."""
    sets = [k for h in AXIS_HARMONICS for k in axis_and_ring(h)]  # axes, ring, axes, ring, ...
    every = np.concatenate(sets)
    which = np.repeat(np.arange(len(sets)), [len(k) for k in sets])
    rows = []
    for points in point_sets:
        power = torus_periodogram(points, TORUS_SIDE, TORUS_SIDE, every)
        means = np.bincount(which, weights=power) / np.bincount(which)
        rows.append(np.concatenate([means[0::2], means[1::2]]))
    rows = np.array(rows)
    n = len(AXIS_HARMONICS)
    return Estimate.over_seeds(rows[:, :n] - rows[:, n:]), rows[:, n:].mean(axis=0)


@functools.cache
def torus_axis(variant: str) -> Estimate:
    """The axes' excess over the ring at each harmonic, in units of the ring's level."""
    rng = np.random.default_rng(43)
    point_sets = torus_fills()
    if variant == "thinned":
        point_sets = [p[~(near_a_border(TORUS_GEOMETRY, p) & (rng.random(len(p)) < PLANTED))] for p in point_sets]
    excess, ring = axis_excess_figures(point_sets)
    return Estimate(excess.mean / ring, excess.se / ring, excess.seeds)


def test_no_peaks_on_the_axes_at_the_tile_harmonics_on_the_torus():
    """n = 256 seeds; the limit and its derivation above; measured, the
    excess at 4, 8, 12, 16 is -0.06, -0.03, -0.06, -0.02, each ± 0.045."""
    excess = torus_axis("as filled")
    assert RESOLUTION * np.max(excess.se) <= TORUS_AXIS_LIMIT, f"standard error {np.max(excess.se):.3f} too large to decide"
    for h, mean, se in zip(AXIS_HARMONICS, excess.mean, excess.se):
        assert abs(mean) <= TORUS_AXIS_LIMIT, f"P on the axes at k = {h}: {mean:+.3f} ± {se:.3f} of the ring's level"


def test_the_torus_periodogram_sees_a_border_thinned_on_purpose():
    """Measured +0.52 ± 0.06 and +0.58 ± 0.07 at 8 and 16, n = 256."""
    excess = torus_axis("thinned")
    seam = [AXIS_HARMONICS.index(h) for h in (8, 16)]
    assert np.all(excess.mean[seam] > TORUS_AXIS_LIMIT), excess.mean


# The same at every wrap: the Hann-tapered spectrum of the whole box
# (tiling_statistics.spectrum) as filled, where the wrap lies under the
# taper's zeros, and with the origin moved to the box's middle, x -> (x +
# W / 2) mod W and the same for y, where both wrap lines cross the window's
# middle at the taper's full weight. (The untapered torus periodogram is
# the same for every origin by construction, so it cannot tell; the tapered
# one weighs the wrap or not.) Their difference, seed by seed (the same
# points), radial bin by bin, n = 128 seeds, chi^2 per bin within what
# noise alone exceeds once in a thousand (1.50 over 98 bins). A fill that
# does not wrap, the open rectangle's of the same box moved so, gives
# chi^2 per bin 42 at 128 seeds: it is checked over 32 (about 10).
SPECTRUM_SEEDS = 128
OPEN_WRAPPED_SEEDS = 32


def wrap_in_the_middle(points: np.ndarray) -> np.ndarray:
    return np.mod(points + np.array([TORUS_SIDE, TORUS_SIDE]) / 2.0, TORUS_SIDE)


def paired_chi2_per_bin(point_sets) -> float:
    d = Estimate.over_seeds([spectrum(TORUS_GEOMETRY, wrap_in_the_middle(p)).radial - spectrum(TORUS_GEOMETRY, p).radial
                             for p in point_sets])
    return float(np.mean((d.mean / d.se) ** 2))


def test_radial_spectrum_the_same_with_the_wrap_in_the_middle():
    """Measured chi^2 per bin 1.05 over the 98 bins, n = 128."""
    chi2 = paired_chi2_per_bin(torus_fills()[:SPECTRUM_SEEDS])
    assert chi2 <= chi2_limit(len(radial_bin_edges()) - 1), f"chi^2 per bin {chi2:.2f}"


def test_the_wrap_statistic_sees_a_fill_that_does_not_wrap():
    """Measured chi^2 per bin 10.6, n = 32."""
    open_fills = []
    for seed in TORUS_SEEDS[:OPEN_WRAPPED_SEEDS]:
        points = quorvel_tiles.fill(TORUS_SIDE, TORUS_SIDE, R, seed, tile_side=TORUS_TILE, threads=1)
        # The open rectangle's points beyond its far edges (up to r / sqrt 2) are not in the box.
        open_fills.append(points[(points[:, 0] < TORUS_SIDE) & (points[:, 1] < TORUS_SIDE)])
    chi2 = paired_chi2_per_bin(open_fills)
    assert chi2 > chi2_limit(len(radial_bin_edges()) - 1), f"chi^2 per bin {chi2:.2f}"
