"""The statistics of quorvel_tiles.fill with a radius map and a mask, over
fixed seeds, each figure with its standard error (the seeds' standard
deviation over the square root of their number, tiling_statistics):

- on ramps of rho along x, the points in bins of x against c times the
  integral of 1 / rho^2 over the bin, c the constant map's points per r^2;
- across a step in rho, each side's bulk as the constant map's and the
  profile across the step, the rule kept at the step;
- inside a mask, no point outside, the rule kept inside, and the density
  along the mask's boundary beside the one along the rectangle's edges;
- no trace of the tiles in a ramp's fill: the border profile of each
  colour's side, the points weighted by rho^2 (the ramp's density made
  level), and the axis periodogram at the tile harmonics against the same
  ramp filled with tiles of another side;
- separation and maximality under the rule on fills of 10^6 points and more.

A density limit is 2 %: the density goes as 1 / rho^2, so a fill that
followed a radius 1 % off the map's (a map read a pixel over on a steep
ramp, a bound that drops squares it should fill) moves a bin by 2 %, and
the ramps' own shortfall, about 0.6 x the gradient, stays within it. Each check also
asserts that its own noise decides it: a standard error at most a quarter
of 1 %, so that an effect of 1 % is four standard errors and a fill that is
right passes the 2 % by eight. The seeds are fixed, so the verdict is the
same on every run. Each statistic is computed once a process, when a test
first asks for it, so that test workers share out the work. The figures
measured are in docs/tiled-fill-design.md."""

from __future__ import annotations

import functools
import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")
quorvel_tiles = pytest.importorskip("quorvel_tiles")

from tiling_statistics import SQRT2, TilingGeometry  # noqa: E402
from tiling_statistics.border_profile import BAND, BANDS, COLOURS, band_edges  # noqa: E402
from tiling_statistics.estimates import Estimate, difference  # noqa: E402
from tiling_statistics.measure import AXIS_SE, PROFILE_LIMIT, SEAM_HARMONICS  # noqa: E402
from tiling_statistics.spectrum import axis_periodogram  # noqa: E402
from tiling_statistics.variable_density import (  # noqa: E402
    MaskDistance,
    bin_ratios,
    check_rule,
    expected_counts,
    mask_profile,
    step_profile,
)

DENSITY_LIMIT = 0.02
# The largest standard error a density check accepts: a 1 % effect is four of them.
DECIDES = 0.01 / 4.0


def assert_decides(name, se, limit=DECIDES):
    assert np.max(se) <= limit, f"{name}: standard error {100 * np.max(se):.3f} % too large to decide 1 %"


class Raster:
    """rho at any location from a map and a mask, by the interpolation the
    fill's contract gives (docs/tiled-fill.md), operation for operation in
    binary64, so that the rule is checked with the radii the fill used."""

    def __init__(self, values, width, height, mask=None):
        self.values = np.asarray(values, dtype=float)
        self.mask = None if mask is None else np.asarray(mask, dtype=bool)
        self.width, self.height = width, height

    @staticmethod
    def _axis(coordinate, count, extent):
        u = coordinate * (count / extent) - 0.5
        positive = u > 0
        j = np.where(positive, np.trunc(np.where(positive, u, 0.0)), 0.0)
        t = np.where(positive, u - j, 0.0)
        last = j >= count - 1
        j = np.where(last, count - 1, j).astype(np.int64)
        t = np.where(last, 0.0, t)
        return j, np.where(t == 0.0, j, j + 1), t

    def inside(self, at):
        if self.mask is None:
            return np.ones(len(at), dtype=bool)
        rows, columns = self.mask.shape
        column = np.clip(np.floor(at[:, 0] * (columns / self.width)), 0, columns - 1).astype(np.int64)
        row = np.clip(np.floor(at[:, 1] * (rows / self.height)), 0, rows - 1).astype(np.int64)
        return self.mask[row, column]

    def __call__(self, at):
        at = np.asarray(at, dtype=float).reshape(-1, 2)
        rows, columns = self.values.shape
        j0, j1, t = self._axis(at[:, 0], columns, self.width)
        i0, i1, s = self._axis(at[:, 1], rows, self.height)
        v = self.values

        def lerp(a, b, w):
            with np.errstate(invalid="ignore"):
                mixed = a + w * (b - a)
            return np.where(w == 0.0, a, np.where(np.isinf(a) | np.isinf(b), np.inf, mixed))

        low = lerp(v[i0, j0], v[i0, j1], t)
        rho = np.where(s != 0.0, lerp(low, lerp(v[i1, j0], v[i1, j1], t), s), low)
        return np.where(self.inside(at), rho, np.inf)


def ramp_map(a, b, columns=1024):
    """rho from a at x = 0 to b at x = the width, one row of pixel centres on
    the line: linear between the first and the last centre, level within half
    a pixel of the ends (as the interpolation clamps)."""
    return (a + (b - a) * (np.arange(columns) + 0.5) / columns)[np.newaxis, :]


def rho_along_x(values, width):
    centres = (np.arange(values.shape[1]) + 0.5) * width / values.shape[1]
    return lambda x: np.interp(x, centres, values[0])


def uniform(rng, count, width, height):
    return rng.random((count, 2)) * (width, height)


# The constant map's points per r^2: the scalar fill's (a map of one value is
# that fill, bit for bit), in the bulk of 32 squares of 160 r, 3 r from the
# edges; some 17 000 points a seed there.
C_SIZE, C_MARGIN, C_SEEDS = 160.0, 3.0, range(1, 33)


@functools.cache
def constant_density() -> Estimate:
    inner = C_SIZE - 2 * C_MARGIN
    rows = []
    for seed in C_SEEDS:
        p = quorvel_tiles.fill(C_SIZE, C_SIZE, 1.0, seed)
        inside = np.all((p >= C_MARGIN) & (p < C_SIZE - C_MARGIN), axis=1)
        rows.append(np.count_nonzero(inside) / inner**2)
    return Estimate.over_seeds(rows)


# Ramps across 128 units, on a strip 192 high; counted 3 rho_max from the
# top and bottom edges and 3 local radii from the left and right, where the
# rectangle's own edges raise the density, in 16 bins of x that each expect
# the same count.
RAMP_WIDTH, RAMP_HEIGHT, RAMP_BINS = 128.0, 192.0, 16
RAMPS = {"1 to 2": (1.0, 2.0, range(1, 97)), "1 to 4": (1.0, 4.0, range(1, 161))}


def equal_count_edges(rho_of_x, lo, hi, bins, samples=1 << 16):
    x = np.linspace(lo, hi, samples + 1)
    mid = 0.5 * (x[:-1] + x[1:])
    cumulative = np.concatenate([[0.0], np.cumsum(1.0 / rho_of_x(mid) ** 2)])
    return np.interp(np.linspace(0.0, cumulative[-1], bins + 1), cumulative, x)


@functools.cache
def ramp_ratios(name):
    a, b, seeds = RAMPS[name]
    values = ramp_map(a, b)
    rho = rho_along_x(values, RAMP_WIDTH)
    margin = 3.0 * b
    edges = equal_count_edges(rho, 3.0 * a, RAMP_WIDTH - 3.0 * b, RAMP_BINS)
    sets = []
    for seed in seeds:
        p = quorvel_tiles.fill(RAMP_WIDTH, RAMP_HEIGHT, values, seed)
        sets.append(p[(p[:, 1] >= margin) & (p[:, 1] < RAMP_HEIGHT - margin)])
    c = constant_density()
    expected = expected_counts(rho, edges, RAMP_HEIGHT - 2 * margin, float(c.mean))
    return bin_ratios(sets, edges, expected), edges, c


@pytest.mark.parametrize("name", RAMPS)
def test_a_ramp_holds_the_points_its_radius_predicts_in_every_bin(name):
    """n: 96 seeds at 1 -> 2 (some 7 500 points a seed counted), 160 at
    1 -> 4 (3 300). SE of a bin's ratio from the seeds' counts, with c's own
    relative SE added in quadrature (32 seeds of the scalar fill, about
    0.02 %)."""
    ratios, edges, c = ramp_ratios(name)
    se = np.hypot(ratios.se, float(c.se / c.mean))
    assert_decides(name, se)
    deviation = ratios.ratio - 1.0
    bins = ", ".join(f"{100 * d:+.2f}±{100 * s:.2f}" for d, s in zip(deviation, se))
    assert np.max(np.abs(deviation)) <= DENSITY_LIMIT, f"{name}: count ÷ expected − 1 in % by bin of x: {bins}"


# A step from rho = 1 (x < 48) to 2 (x >= 48) in pixels of 1/8 unit, so that
# rho climbs across one pixel's width about the step; on 96 x 96 over 96 seeds.
STEP_SIZE, STEP_AT, STEP_PIXELS, STEP_SEEDS = 96.0, 48.0, 768, range(1, 97)
STEP_BAND, STEP_REACH, STEP_MARGIN = 0.25, 6.0, 6.0
# Beyond this distance from the step (twice the sparse side's radius) the
# profile is level again: what either side's disks can feel of the other ends
# within a radius, and the order they were placed in within another.
STEP_SETTLED = 4.0


def step_map():
    centres = (np.arange(STEP_PIXELS) + 0.5) * STEP_SIZE / STEP_PIXELS
    return np.where(centres < STEP_AT, 1.0, 2.0)[np.newaxis, :]


@functools.cache
def step_fills():
    return [quorvel_tiles.fill(STEP_SIZE, STEP_SIZE, step_map(), seed) for seed in STEP_SEEDS]


def depleted_band(centres, mean, se):
    """From the step into the dense side (x < step): the width of the bins
    below 1 by more than 4 SE, and the lowest of them."""
    dense = np.flatnonzero(centres < 0)[::-1]
    width, lowest = 0.0, 1.0
    for k in dense:
        if mean[k] >= 1.0 - 4.0 * se[k]:
            break
        width += STEP_BAND
        lowest = min(lowest, mean[k])
    return width, lowest


def test_a_step_keeps_each_sides_density_and_the_rule_across_it():
    """n = 96 seeds of 96 x 96 (some 2 100 points a seed in the dense bulk,
    530 in the sparse); each side's bulk against c / rho^2, the SE of the
    ratio from the seeds' bulks and c's. The profile across the step in
    bands of 0.25, each side's over its own bulk (SE of a band 2 to 3 % on
    the dense side, 4 to 6 % on the sparse): level beyond 4 units. The rule
    near the step: every pair within 6 units of it, 2 x 10^4 probes a seed
    of the first 8 seeds."""
    fills = step_fills()
    profile = step_profile(fills, STEP_SIZE, STEP_SIZE, STEP_AT, STEP_BAND, STEP_REACH, STEP_MARGIN)
    c = constant_density()
    for side, rho in enumerate((1.0, 2.0)):
        ratio = profile.bulk.mean[side] * rho**2 / c.mean
        se = ratio * math.hypot(profile.bulk.se[side] / profile.bulk.mean[side], c.se / c.mean)
        assert_decides(f"bulk at rho = {rho}", se)
        assert abs(ratio - 1.0) <= DENSITY_LIMIT, f"bulk at rho = {rho}: {100 * (ratio - 1):+.2f} ± {100 * se:.2f} %"
    mean, se = profile.profile.mean, profile.profile.se
    far = np.abs(profile.centres) >= STEP_SETTLED
    bands = ", ".join(f"{x:+.3g}: {100 * (m - 1):+.1f}±{100 * s:.1f}" for x, m, s in zip(profile.centres, mean, se))
    width, lowest = depleted_band(profile.centres, mean, se)
    assert np.all(np.abs(mean[far] - 1.0) <= DENSITY_LIMIT + 4.0 * se[far]), f"band {width}, lowest {lowest:.3f}; {bands}"

    rho = Raster(step_map(), STEP_SIZE, STEP_SIZE)
    rng = np.random.default_rng(43)
    for points in fills[:8]:
        near = np.abs(points[:, 0] - STEP_AT) < STEP_REACH
        probes = uniform(rng, 20_000, 2 * STEP_REACH, STEP_SIZE) + (STEP_AT - STEP_REACH, 0.0)
        # Pairs that cross the cut at STEP_REACH are checked from the side within it.
        check = check_rule(points[np.abs(points[:, 0] - STEP_AT) < STEP_REACH + 2.0], rho, probes)
        assert len(check.too_close) == 0 and len(check.uncovered) == 0, (
            np.count_nonzero(near), check.too_close[:4], check.uncovered[:4]
        )


# Masks on 96 x 96 with rho = 1, in pixels of half a unit: a disk, a shape
# of two lobes joined by a neck 1.5 units wide, a hole in one of them, and
# squares whose sides run along the pixels' edges (a moat 8 units wide
# around an island with a hole). Each runs over the rectangle's edges for
# some 40 units or more, so that the same fills measure the profile along
# the rectangle's near edges inside the mask.
MASK_SIZE, MASK_PIXELS, MASK_SEEDS = 96.0, 192, range(1, 65)


def mask_of(name, size=MASK_SIZE, pixels=MASK_PIXELS):
    centres = (np.arange(pixels) + 0.5) * size / pixels
    x, y = np.meshgrid(centres, centres)  # row = y, column = x
    u, v = x / size, y / size  # the shapes on the unit square

    def disk(cx, cy, radius):
        return (u - cx) ** 2 + (v - cy) ** 2 < radius**2

    def square(lo, hi):
        return (u > lo) & (u < hi) & (v > lo) & (v < hi)

    if name == "disk":
        return disk(0.5, 0.5, 0.6)
    if name == "squares":
        return ~square(1 / 6, 5 / 6) | (square(1 / 4, 3 / 4) & ~square(5 / 12, 7 / 12))
    neck = (np.abs(v - 0.5) < 0.75 / 96.0) & (u > 0.3) & (u < 0.7)
    return (disk(0.2, 0.5, 0.3) & ~disk(0.25, 0.5, 0.07)) | disk(0.85, 0.5, 0.25) | neck


# Whether the mask's boundary is a pixel staircase: a curved boundary is,
# and the staircase's inner corners and steps change the first band beside
# it by some 8 % (disk 2.27, lobes 2.35, against 2.47 and 2.52 along the
# rectangle's near edges); a straight one along the pixels' edges is the
# rectangle's edge.
MASKS = {"disk": True, "lobes, a hole and a neck": True, "squares": False}


@functools.cache
def mask_fills(name):
    return [quorvel_tiles.fill(MASK_SIZE, MASK_SIZE, 1.0, seed, mask=mask_of(name)) for seed in MASK_SEEDS]


def mask_first_bands(name):
    fills = mask_fills(name)
    profile = mask_profile(fills, MaskDistance(mask_of(name), MASK_SIZE, MASK_SIZE), 0.25, 3.0, near_edges_only=True)
    at = lambda e: Estimate(e.mean[0], e.se[0], e.seeds)  # noqa: E731
    return at(profile.along_mask), at(profile.along_edges)


@pytest.mark.parametrize("name", MASKS)
def test_a_mask_keeps_the_points_inside_and_the_rule_inside_it(name):
    """Every point of 64 seeds inside the mask; separation and maximality
    under the rule on the first 8, 10^5 probes each. The density in the
    first band of 0.25 inside the mask's boundary and inside the rectangle's
    near edges, over the bulk (64 seeds, SE 1.3 to 5.3 % of the bulk): a fill
    that kept away from the boundary (a mask read a pixel off, a bound too
    cautious to fill the squares the boundary cuts) leaves that band below
    the bulk, where an edge raises it to 2.4 to 2.5 times, so the band must
    lie above the middle of the two by 4 SE; a straight boundary within 4 SE
    of the edges' band."""
    mask = mask_of(name)
    rho = Raster(np.ones((1, 1)), MASK_SIZE, MASK_SIZE, mask)
    fills = mask_fills(name)
    for points in fills:
        assert rho.inside(points).all()
    rng = np.random.default_rng(47)
    for points in fills[:8]:
        check = check_rule(points, rho, uniform(rng, 100_000, MASK_SIZE, MASK_SIZE))
        assert len(check.too_close) == 0 and len(check.outside) == 0 and len(check.uncovered) == 0, (
            check.too_close[:4], check.uncovered[:4]
        )
    along_mask, along_edges = mask_first_bands(name)
    first = difference(along_mask, along_edges)
    bands = f"first band: along the mask {along_mask.mean:.3f} ± {along_mask.se:.3f}, along the edges {along_edges.mean:.3f} ± {along_edges.se:.3f}"
    middle = (1.0 + along_edges.mean) / 2.0
    assert along_mask.mean - middle >= 4.0 * math.hypot(along_mask.se, along_edges.se / 2.0), bands
    if not MASKS[name]:
        assert abs(first.mean) <= 4.0 * first.se, bands


# The tiles: the ramp 1 -> 2 (R = 2) on 256 x 256 in tiles of 12 R (17 squares
# of R / sqrt 2, 24 units; a quarter of a tile is bulk, 3 R or more from its
# borders), 64 seeds; beside it the same ramp in tiles of 13 R, whose
# harmonics lie elsewhere, as the periodogram's reference.
TILE_SIZE, TILE_R, TILE, OTHER_TILE, TILE_SEEDS = 256.0, 2.0, 12.0, 13.0, range(1, 65)
TILE_GEOMETRY = TilingGeometry(TILE_SIZE, TILE_SIZE, TILE_R, math.ceil(TILE * SQRT2))


@functools.cache
def tile_fills(tile_side):
    values = ramp_map(1.0, 2.0)
    return [quorvel_tiles.fill(TILE_SIZE, TILE_SIZE, values, seed, tile_side=tile_side) for seed in TILE_SEEDS]


def weighted_colour_profile(geometry, points, weight):
    """The border profile of each colour's side (border_profile.profile), each
    point counted with its weight, over the weighted bulk."""
    inside = geometry.in_window(points)
    points, weight = points[inside], weight[inside]
    edges = band_edges(geometry)
    areas_at_least = geometry.band_areas(edges)
    band_areas = areas_at_least[:, :-1] - areas_at_least[:, 1:]
    column, row = geometry.tile_of(points)
    colour = geometry.colour_of(column, row)
    band = np.minimum(np.floor(geometry.border_distance(points, column, row) / (BAND * geometry.r)), BANDS).astype(np.int64)
    sums = np.zeros((4, BANDS + 1))
    np.add.at(sums, (colour, band), weight)
    bulk = sums[:, BANDS].sum() / areas_at_least[:, -1].sum()
    return sums[:, :BANDS] / band_areas / bulk


def test_no_trace_of_the_tiles_in_a_ramps_fill():
    """n = 64 seeds, some 23 000 points a seed. Each colour's side of the
    tile borders in bands of 0.25 R out to 3 R, each point weighted by
    rho^2 so that a level density is 1 everywhere: within 3 % of the bulk, the
    standard error at most 1 % (as for the scalar fill), and a side thinned
    on purpose by 6 % seen. The axis
    periodogram at 1 / T and 2 / T within 2 SE of the same ramp's in tiles of
    another side."""
    rho = rho_along_x(ramp_map(1.0, 2.0), TILE_SIZE)
    by_colour = Estimate.over_seeds([weighted_colour_profile(TILE_GEOMETRY, p, rho(p[:, 0]) ** 2) for p in tile_fills(TILE)])
    assert_decides("colour sides", by_colour.se, PROFILE_LIMIT / 3.0)
    colour, band = np.unravel_index(np.argmax(np.abs(by_colour.mean - 1.0)), by_colour.mean.shape)
    worst = by_colour.mean[colour, band] - 1.0
    assert abs(worst) <= PROFILE_LIMIT, f"{COLOURS[colour]}, band {band}: {100 * worst:+.2f} ± {100 * by_colour.se[colour, band]:.2f} %"
    # The weights must not wash out a seam: (odd, odd)'s side thinned within
    # 0.25 R of its borders by the limit and three of the largest standard
    # errors accepted (6 %) fails by as many.
    rng = np.random.default_rng(59)
    planted = PROFILE_LIMIT + 3.0 * (PROFILE_LIMIT / 3.0)
    thinned = []
    for p in tile_fills(TILE):
        column, row = TILE_GEOMETRY.tile_of(p)
        near = (TILE_GEOMETRY.border_distance(p, column, row) < BAND * TILE_R) & (TILE_GEOMETRY.colour_of(column, row) == 3)
        p = p[~(near & (rng.random(len(p)) < planted))]
        thinned.append(weighted_colour_profile(TILE_GEOMETRY, p, rho(p[:, 0]) ** 2))
    seen = Estimate.over_seeds(thinned).mean
    assert np.unravel_index(np.argmax(np.abs(seen - 1.0)), seen.shape) == (3, 0) and seen[3, 0] - 1.0 < -PROFILE_LIMIT, seen[:, 0]

    tiled, other = (Estimate.over_seeds([axis_periodogram(TILE_GEOMETRY, p) for p in tile_fills(t)]) for t in (TILE, OTHER_TILE))
    d = difference(tiled, other)
    for n in SEAM_HARMONICS:
        z = d.mean[n - 1] / d.se[n - 1]
        assert abs(z) <= AXIS_SE, f"P({n}/T) = {tiled.mean[n - 1]:.4f} ± {tiled.se[n - 1]:.4f}, in tiles of {OTHER_TILE} R {other.mean[n - 1]:.4f}: {z:+.1f} SE"


# Fills of 10^6 points and more, every pair and 10^6 probes each under the rule.
LARGE = {
    "ramp 1 to 4": lambda: (2400.0, ramp_map(1.0, 4.0), None),
    "step 1 to 2": lambda: (1536.0, np.where(np.arange(12288) < 6144, 1.0, 2.0)[np.newaxis, :], None),
    "mask": lambda: (1920.0, np.ones((1, 1)), mask_of("lobes, a hole and a neck", 1920.0, 1920)),
}


@pytest.mark.unsanitized("three fills of a million points and their KD-trees, 417 MB at the peak in the release "
                         "build, several times that under the sanitizer: beyond a sanitized worker's share of memory")
def test_the_rule_holds_on_fills_of_a_million_points():
    """Each fill checked whole (a KD-tree over its points, each looking
    within its own radius) with 10^6 uniform probes: no pair closer than the
    larger radius, no point where the mask is false, no probe uncovered."""
    rng = np.random.default_rng(53)
    for name, make in LARGE.items():
        size, values, mask = make()
        points = quorvel_tiles.fill(size, size, values, 1, mask=mask)
        assert len(points) >= 1_000_000, (name, len(points))
        check = check_rule(points, Raster(values, size, size, mask), uniform(rng, 1_000_000, size, size))
        assert len(check.too_close) == 0 and len(check.outside) == 0 and len(check.uncovered) == 0, (
            name, check.too_close[:4], check.outside[:4], check.uncovered[:4]
        )
