"""The variable-density statistics (tiling_statistics/variable_density.py) on
point sets whose answer is known: Poisson processes of a known intensity
c / rho^2, where every ratio and profile is 1 in expectation and a count's
variance is its mean, and small sets with a planted close pair or hole.

Every limit is Z standard errors of the figure it judges, the standard error
computed from the same seeds; with Z = 4 a figure that is right passes in all
but about 6 in 10^5 bins, and since the seeds are fixed the verdict is the
same on every run. Each planted fault is made large enough that it lies
beyond Z standard errors plus the limit: the statistic must see it."""

from __future__ import annotations

import math

import numpy as np
import pytest

pytest.importorskip("scipy")

from tiling_statistics.variable_density import (  # noqa: E402
    MaskDistance,
    bin_ratios,
    check_rule,
    expected_counts,
    mask_profile,
    step_profile,
)

Z = 4.0
C = 0.7  # points per r^2 of the constant map, as a fill's
SEEDS = 64


def poisson(rng, intensity, width, height, most):
    """A Poisson process of `intensity(points)` (at most `most`) on the
    rectangle, by thinning one of intensity `most`."""
    n = rng.poisson(most * width * height)
    points = rng.random((n, 2)) * (width, height)
    return points[rng.random(n) * most < intensity(points)]


def ramp(a, b, width):
    return lambda x: a + (b - a) * np.asarray(x) / width


RAMPS = {"1 to 2": (1.0, 2.0), "1 to 4": (1.0, 4.0)}


@pytest.mark.parametrize(("a", "b"), RAMPS.values(), ids=RAMPS.keys())
def test_expected_counts_are_the_integral_of_c_over_rho_squared(a, b):
    width, height = 128.0, 10.0
    edges = np.linspace(0.0, width, 17)
    # The closed form for a linear ramp: c h W / (b - a) (1 / rho(x0) - 1 / rho(x1)).
    rho = ramp(a, b, width)
    exact = C * height * width / (b - a) * (1.0 / rho(edges[:-1]) - 1.0 / rho(edges[1:]))
    np.testing.assert_allclose(expected_counts(rho, edges, height, C), exact, rtol=1e-10)


@pytest.mark.parametrize(("a", "b"), RAMPS.values(), ids=RAMPS.keys())
def test_bin_ratios_of_a_poisson_process_are_one_within_their_se(a, b):
    width, height = 128.0, 1024.0
    edges = np.linspace(0.0, width, 17)
    rho = ramp(a, b, width)
    rng = np.random.default_rng(36)
    intensity = lambda p: C / rho(p[:, 0]) ** 2  # noqa: E731
    sets = [poisson(rng, intensity, width, height, C / a**2) for _ in range(SEEDS)]
    expected = expected_counts(rho, edges, height, C)
    found = bin_ratios(sets, edges, expected)
    assert found.seeds == SEEDS
    assert np.all(np.abs(found.ratio - 1.0) <= Z * found.se), (found.ratio, found.se)
    # A Poisson count's variance is its mean: the seeds' SE is the Poisson one
    # within the noise of a standard deviation over 64 seeds, 1 / sqrt(2 x 63) = 8.9 %.
    noise = 1.0 / math.sqrt(2 * (SEEDS - 1))
    assert np.all(np.abs(found.se / found.poisson_se - 1.0) <= Z * noise)
    # A process 5 % too dense is seen in every bin: the SE is under 1 %.
    assert np.max(found.se) < 0.05 / (Z + 1)
    denser = bin_ratios(sets, edges, expected / 1.05)
    assert np.all(denser.ratio - 1.0 > Z * denser.se)
    assert np.all(np.abs(denser.ratio - 1.05) <= Z * denser.se)


def step_sets(rng, thin_band=0.0):
    """Poisson processes with rho = 1 left of x = 64 and 2 right of it; with
    `thin_band`, the points within that distance left of the step halved."""
    width, height, step = 128.0, 256.0, 64.0
    intensity = lambda p: np.where(p[:, 0] < step, C, C / 4.0)  # noqa: E731
    sets = []
    for _ in range(SEEDS):
        points = poisson(rng, intensity, width, height, C)
        if thin_band:
            near = (points[:, 0] < step) & (points[:, 0] >= step - thin_band)
            points = points[~(near & (rng.random(len(points)) < 0.5))]
        sets.append(points)
    return width, height, step, sets


def test_the_step_profile_is_flat_on_a_poisson_process_and_sees_a_depleted_band():
    width, height, step, sets = step_sets(np.random.default_rng(7))
    found = step_profile(sets, width, height, step, band=0.25, reach=4.0, margin=2.0)
    assert np.all(np.abs(found.profile.mean - 1.0) <= Z * found.profile.se)
    # Each side's bulk is its own intensity, c and c / 4.
    np.testing.assert_array_less(np.abs(found.bulk.mean - (C, C / 4.0)), Z * found.bulk.se)

    # Half the points in the dense side's last unit before the step taken out:
    # 0.5 below the bulk there, and the profile's SE in a bin is about 5 % here.
    *_, thinned = step_sets(np.random.default_rng(7), thin_band=1.0)
    seen = step_profile(thinned, width, height, step, band=0.25, reach=4.0, margin=2.0)
    band = (seen.centres < 0) & (seen.centres > -1.0)
    assert np.all(0.5 + Z * seen.profile.se[band] < 1.0 - Z * seen.profile.se[band])
    assert np.all(np.abs(seen.profile.mean[band] - 0.5) <= Z * seen.profile.se[band])
    assert np.all(np.abs(seen.profile.mean[~band] - 1.0) <= Z * seen.profile.se[~band])


def disk_mask(pixels, width, height, centre, radius):
    y, x = (np.mgrid[0:pixels, 0:pixels] + 0.5) / pixels
    return (x * width - centre[0]) ** 2 + (y * height - centre[1]) ** 2 < radius**2


MASKS = {
    # The left half: the distance is to the line x = 24, exactly.
    "half-plane": (np.repeat(np.arange(48)[None, :] < 24, 48, axis=0), lambda p: 24.0 - p[:, 0]),
    # A disk of 16 pixels a unit: within one pixel's diagonal of the circle's distance.
    "disk": (disk_mask(768, 48.0, 48.0, (24.0, 24.0), 15.0), lambda p: 15.0 - np.hypot(p[:, 0] - 24, p[:, 1] - 24)),
}


@pytest.mark.parametrize(("mask", "truth"), MASKS.values(), ids=MASKS.keys())
def test_mask_distance_is_the_distance_to_the_pixel_boundary(mask, truth):
    distance = MaskDistance(mask, 48.0, 48.0)
    at = np.random.default_rng(3).random((4000, 2)) * 48.0
    pixel = 48.0 / mask.shape[0]
    np.testing.assert_allclose(distance(at), truth(at), atol=math.sqrt(2) * pixel + 1e-12)
    assert np.array_equal(distance(at) > 0, distance.inside(at))


def mask_sets(rng, mask, extra=0.0):
    """Poisson processes of intensity c inside the mask; with `extra`, that
    share more points in the first quarter unit inside its boundary."""
    distance = MaskDistance(mask, 96.0, 96.0)
    sets = []
    for _ in range(SEEDS):
        points = poisson(rng, lambda p: np.where(distance.inside(p), C, 0.0), 96.0, 96.0, C)
        if extra:
            more = poisson(rng, lambda p: np.where((distance(p) > 0) & (distance(p) < 0.25), extra * C, 0.0),
                           96.0, 96.0, extra * C)
            points = np.concatenate([points, more])
        sets.append(points)
    return distance, sets


def test_the_mask_profile_is_flat_on_a_poisson_process_and_sees_a_packed_boundary():
    mask = disk_mask(384, 96.0, 96.0, (48.0, 48.0), 36.0) | (np.arange(384)[None, :] < 48)
    distance, sets = mask_sets(np.random.default_rng(11), mask)
    found = mask_profile(sets, distance, band=0.25, reach=3.0)
    for profile in (found.along_mask, found.along_edges):
        assert np.all(np.abs(profile.mean - 1.0) <= Z * profile.se)
    # Nine times the points in the first band inside the far edges (x or y >=
    # 95.75; the mask meets only the top one, for 6 units of the 114 that the
    # edges' profile bins, about +40 %): the profile of all four edges sees
    # it, the near edges' does not.
    rng = np.random.default_rng(13)
    far = [np.concatenate([p, poisson(rng, lambda q: np.where(distance.inside(q) & (np.max(q, axis=1) >= 95.75), 8 * C, 0.0),
                                      96.0, 96.0, 8 * C)]) for p in sets]
    every, near = (mask_profile(far, distance, band=0.25, reach=3.0, near_edges_only=only).along_edges for only in (False, True))
    assert every.mean[0] - 1.0 > Z * every.se[0]
    assert np.all(np.abs(near.mean - 1.0) <= Z * near.se)
    # 60 % more points in the first band along the mask (a bin's SE about 7 %).
    distance, packed = mask_sets(np.random.default_rng(11), mask, extra=0.6)
    seen = mask_profile(packed, distance, band=0.25, reach=3.0)
    first = seen.along_mask
    assert first.mean[0] - 1.0 > Z * first.se[0] and abs(first.mean[0] - 1.6) <= Z * first.se[0]
    assert np.all(np.abs(first.mean[1:] - 1.0) <= Z * first.se[1:])
    assert np.all(np.abs(seen.along_edges.mean - 1.0) <= Z * seen.along_edges.se)


LATTICE = np.array([(i + 0.5, j + 0.5) for i in range(20) for j in range(20)], dtype=float)
CONSTANT = lambda p: np.ones(len(np.asarray(p).reshape(-1, 2)))  # noqa: E731


def big_left(p):
    """rho = 3 left of x = 5, 1 elsewhere."""
    p = np.asarray(p).reshape(-1, 2)
    return np.where(p[:, 0] < 5.0, 3.0, 1.0)


RULE_CASES = {
    # A unit lattice under rho = 1: every pair at 1 (not closer), every place within 0.71.
    "lattice": (LATTICE, CONSTANT, [], False),
    "a planted close pair": (np.vstack([LATTICE, [(10.5 + 0.99, 30.0)], [(10.5, 30.0)]]), CONSTANT, [(400, 401)], False),
    "a point at a square's centre": (np.vstack([LATTICE, [(10.0, 10.0)]]), CONSTANT,
                                     [(189, 400), (190, 400), (209, 400), (210, 400)], False),
    # The larger disk keeps the other point out: 2 apart, radii 3 and 1.
    "the larger radius decides": (np.array([(4.0, 10.0), (6.0, 10.0)]), big_left, [(0, 1)], True),
    "a hole of 3 x 3 points taken out": (LATTICE[[k for k, (x, y) in enumerate(LATTICE)
                                                  if not (8 < x < 12 and 8 < y < 12)]], CONSTANT, [], True),
}


@pytest.mark.parametrize(("points", "rho", "pairs", "holes"), RULE_CASES.values(), ids=RULE_CASES.keys())
def test_check_rule_finds_close_pairs_and_holes(points, rho, pairs, holes):
    probes = np.random.default_rng(5).random((20000, 2)) * 20.0
    found = check_rule(points, rho, probes)
    assert [tuple(p) for p in found.too_close] == pairs
    assert len(found.outside) == 0
    assert (found.gap > 0) == holes
    if holes:
        # Every uncovered probe is farther than the rule allows from every point.
        for y in found.uncovered:
            d = np.hypot(*(points - y).T)
            assert np.all(d >= np.maximum(rho(y[None])[0], rho(points)))


def test_a_large_disk_covers_what_the_small_radius_would_not():
    # One point of radius 3: a probe 2.5 away where rho is 1 is covered by the point's disk.
    points = np.array([(4.0, 10.0)])
    covered = check_rule(points, big_left, np.array([(6.5, 10.0)]))
    assert len(covered.uncovered) == 0 and covered.probes == 1
    # 3.5 away it is not, and a probe where rho is +inf is not counted.
    mask = lambda p: np.where(np.asarray(p).reshape(-1, 2)[:, 1] > 15.0, np.inf, big_left(p))  # noqa: E731
    left = check_rule(points, mask, np.array([(7.5, 10.0), (4.0, 16.0)]))
    assert left.probes == 1 and len(left.uncovered) == 1
    assert left.gap == 1.0 and left.gap_se == 0.0
    outside = check_rule(np.array([(4.0, 16.0)]), mask, np.empty((0, 2)))
    assert list(outside.outside) == [0]
