"""The statistics of fills whose radius varies over the rectangle, under the
rule "no two points p, q closer than max(rho(p), rho(q))": the points in bins
of x against the count a map's radius predicts, the density across a step in
the radius and along a mask's boundary, and separation and maximality under
the rule (numpy and scipy's KD-tree).

A figure over seeds is the mean of one value a seed with its standard error,
the seeds' standard deviation over the square root of their number
(estimates.Estimate); a point set of the samplers is one seed's."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

import numpy as np
from scipy.spatial import cKDTree

from .estimates import Estimate

# rho at locations: an (n, 2) array of (x, y) in, n radii out (+inf where
# there is no point and nothing to cover).
RadiusField = Callable[[np.ndarray], np.ndarray]

# The points a query of the rule check asks the KD-tree about at once.
CHUNK = 1 << 16


def expected_counts(rho_of_x: Callable[[np.ndarray], np.ndarray], edges: np.ndarray, height: float, c: float,
                    steps: int = 4096) -> np.ndarray:
    """The points a maximal fill holds in each bin [edges[i], edges[i+1]) of x
    on a strip of `height`, for a map that varies along x alone: c times the
    integral over the bin of 1 / rho(x)^2, times the height, where c is the
    constant map's points per r^2. The integral is by the composite Simpson
    rule on `steps` intervals a bin (even), whose error for a smooth ramp is
    far below any count's noise. The bin's width over its mean rho^2 in its
    place falls short of it by Jensen's inequality, the more the wider the
    bin and the steeper the ramp."""
    steps += steps % 2
    expected = np.empty(len(edges) - 1)
    for i, (a, b) in enumerate(zip(edges[:-1], edges[1:])):
        x = np.linspace(a, b, steps + 1)
        f = 1.0 / np.asarray(rho_of_x(x), dtype=float) ** 2
        weights = np.ones(steps + 1)
        weights[1:-1:2] = 4.0
        weights[2:-1:2] = 2.0
        expected[i] = c * height * (b - a) / (3.0 * steps) * float(np.dot(weights, f))
    return expected


@dataclass(frozen=True)
class BinRatios:
    """Each bin's mean count over the seeds divided by its expected count."""

    ratio: np.ndarray
    # The standard error of the ratio from the seeds' counts: s_n / (sqrt(S) E),
    # s_n the standard deviation of a bin's count over the S seeds, E its
    # expected count. A fill's counts vary less than a Poisson process's, so
    # this is the one to judge by.
    se: np.ndarray
    # The Poisson-like standard error sqrt(mean n / S) / E: what the counts'
    # spread would be were the points independent. For a Poisson process the
    # two agree within the noise of s_n (relative SE 1 / sqrt(2 (S - 1))).
    poisson_se: np.ndarray
    seeds: int


def bin_ratios(point_sets: Sequence[np.ndarray], edges: np.ndarray, expected: np.ndarray) -> BinRatios:
    """The points of each seed's set counted in the bins of x given by
    `edges`, against `expected` (expected_counts): the ratio of the mean count
    to the expected one in every bin, with its standard errors."""
    counts = np.array([np.histogram(points[:, 0], bins=edges)[0] for points in point_sets], dtype=float)
    seeds = counts.shape[0]
    if seeds < 2:
        raise ValueError("a standard error needs at least two seeds")
    mean = counts.mean(axis=0)
    return BinRatios(
        ratio=mean / expected,
        se=counts.std(axis=0, ddof=1) / np.sqrt(seeds) / expected,
        poisson_se=np.sqrt(mean / seeds) / expected,
        seeds=seeds,
    )


@dataclass(frozen=True)
class StepProfile:
    """Density in bins of the signed distance to a step line x = step (negative
    on the left), each side's bins divided by that side's bulk density."""

    centres: np.ndarray  # the bins' middles, left side first
    profile: Estimate  # over seeds: density / own side's bulk density
    bulk: Estimate  # (2,) over seeds: each side's bulk points per unit area, left then right


def step_profile(point_sets: Sequence[np.ndarray], width: float, height: float, step: float, band: float,
                 reach: float, margin: float) -> StepProfile:
    """The profile across a vertical step in rho at x = step: bins of width
    `band` out to `reach` on each side, over the strip margin <= y <
    height - margin (the rectangle's own edges left out). Each side's bulk is
    its part of the strip farther than `reach` from the step and than
    `margin` from the rectangle's left and right edges. A fill whose bulk
    density on each side is the constant map's of that side's rho, and whose
    profile is 1 at every bin, shows no trace of the step; a band on the dense
    side below 1 is the larger disk of the sparse side keeping points out."""
    bins = int(round(reach / band))
    edges = np.arange(-bins, bins + 1) * band
    strip = height - 2.0 * margin
    left_bulk_area = (step - reach - margin) * strip
    right_bulk_area = (width - margin - step - reach) * strip
    if min(left_bulk_area, right_bulk_area, strip) <= 0:
        raise ValueError("the rectangle holds no bulk on one side of the step")
    rows, bulks = [], []
    for points in point_sets:
        inside = points[(points[:, 1] >= margin) & (points[:, 1] < height - margin)]
        d = inside[:, 0] - step
        counts = np.histogram(d, bins=edges)[0].astype(float)
        left = np.count_nonzero((inside[:, 0] >= margin) & (d < -reach)) / left_bulk_area
        right = np.count_nonzero((inside[:, 0] < width - margin) & (d >= reach)) / right_bulk_area
        density = counts / (band * strip)
        own_bulk = np.where(edges[:-1] < 0, left, right)
        rows.append(density / own_bulk)
        bulks.append((left, right))
    return StepProfile(0.5 * (edges[:-1] + edges[1:]), Estimate.over_seeds(rows), Estimate.over_seeds(bulks))


class MaskDistance:
    """Signed distance to the boundary of a boolean raster spanning the
    rectangle (row 0 at y = 0, column 0 at x = 0; true = inside, each pixel a
    closed square of its own): positive inside, the distance to the nearest
    pixel outside; negative outside, minus the distance to the nearest pixel
    inside. Only the pixels along the boundary are searched (a KD-tree over
    their centres, then the exact distance to the squares of the `candidates`
    nearest centres), so a curved mask's pixel staircase is measured as the
    fill sees it."""

    def __init__(self, mask: np.ndarray, width: float, height: float, candidates: int = 16):
        mask = np.asarray(mask, dtype=bool)
        if mask.ndim != 2 or mask.size == 0:
            raise ValueError("a mask is a non-empty 2-D raster")
        self.mask, self.width, self.height = mask, width, height
        self.pixel = np.array([width / mask.shape[1], height / mask.shape[0]])
        padded = np.pad(mask, 1, mode="edge")
        differs = np.zeros(mask.shape, dtype=bool)
        for dy, dx in ((0, 1), (2, 1), (1, 0), (1, 2)):
            differs |= padded[dy : dy + mask.shape[0], dx : dx + mask.shape[1]] != mask
        self._trees = {}
        for side in (True, False):
            rows, columns = np.nonzero(differs & (mask == side))
            centres = (np.column_stack([columns, rows]) + 0.5) * self.pixel
            self._trees[side] = (cKDTree(centres), centres) if len(centres) else None
        self.candidates = candidates

    def inside(self, at: np.ndarray) -> np.ndarray:
        column = np.clip((at[:, 0] / self.pixel[0]).astype(np.int64), 0, self.mask.shape[1] - 1)
        row = np.clip((at[:, 1] / self.pixel[1]).astype(np.int64), 0, self.mask.shape[0] - 1)
        return self.mask[row, column]

    def _to(self, side: bool, at: np.ndarray) -> np.ndarray:
        """The distance from each location to the nearest boundary pixel of `side`."""
        found = self._trees[side]
        if found is None:
            return np.full(len(at), np.inf)
        tree, centres = found
        k = min(self.candidates, len(centres))
        _, index = tree.query(at, k=k)
        index = index.reshape(len(at), k)
        gap = np.maximum(np.abs(centres[index] - at[:, None, :]) - 0.5 * self.pixel, 0.0)
        return np.sqrt((gap**2).sum(axis=2)).min(axis=1)

    def __call__(self, at: np.ndarray) -> np.ndarray:
        at = np.asarray(at, dtype=float).reshape(-1, 2)
        inside = self.inside(at)
        distance = np.empty(len(at))
        if inside.any():
            distance[inside] = self._to(False, at[inside])
        if (~inside).any():
            distance[~inside] = -self._to(True, at[~inside])
        return distance


@dataclass(frozen=True)
class MaskProfile:
    """Density inside a mask in bands of distance, divided by the bulk density:
    along the mask's boundary and, beside it, along the rectangle's edges."""

    centres: np.ndarray
    along_mask: Estimate
    along_edges: Estimate


def mask_profile(point_sets: Sequence[np.ndarray], distance: MaskDistance, band: float, reach: float,
                 quadrature: int = 1024, near_edges_only: bool = False) -> MaskProfile:
    """The two profiles of fills inside a mask, in bands of width `band` out to
    `reach`: by the signed distance to the mask's boundary for the places
    farther than `reach` from the rectangle's edges, and by the distance to
    the rectangle's edges for the places inside the mask farther than `reach`
    from its boundary. The bulk is the mask's inside farther than `reach`
    from both. Each band's area comes from `quadrature` x `quadrature`
    places, one uniform in each cell of a grid (fixed seed): a plain grid's
    places fall 2 or 3 to a band of 0.25 and alias the areas by 10 %, while
    jittered ones leave an error of about 0.5 % a band (the places in the
    cells a band's edges cross, about sqrt(n / 4) of them) for a boundary of a
    few hundred units on a square of 96, under a band's count noise of 1.5 %
    and more over 64 seeds.

    With `near_edges_only`, the profile along the rectangle's edges bins the
    distance to its near edges (x = 0 and y = 0) alone, and leaves out the
    places within `reach` of its far edges: the fills' darts are not clipped
    to the rectangle, so points lie beyond the far edges too, and the band
    inside a far edge holds fewer of them than a near edge's (the bulk and
    the profile along the mask are the same either way)."""
    bins = int(round(reach / band))
    edges = np.arange(bins + 1) * band
    w, h = distance.width, distance.height
    jitter = np.random.default_rng(0).random((quadrature * quadrature, 2))
    cells = np.column_stack([np.repeat(np.arange(quadrature), quadrature), np.tile(np.arange(quadrature), quadrature)])
    grid = (cells + jitter) / quadrature * (w, h)

    def classify(at: np.ndarray):
        to_mask = distance(at)
        to_near = np.minimum(at[:, 0], at[:, 1])
        to_far = np.minimum(w - at[:, 0], h - at[:, 1])
        to_edges = np.minimum(to_near, to_far)
        # The places the profile along the edges bins: all, or those far from the far edges.
        binned = to_far >= reach if near_edges_only else np.ones(len(at), dtype=bool)
        return to_mask, to_edges, np.where(binned, to_near if near_edges_only else to_edges, -np.inf)

    to_mask, to_edges, along = classify(grid)
    cell = w * h / len(grid)
    mask_bands = np.histogram(to_mask[to_edges >= reach], bins=edges)[0] * cell
    edge_bands = np.histogram(along[to_mask >= reach], bins=edges)[0] * cell
    bulk_area = np.count_nonzero((to_mask >= reach) & (to_edges >= reach)) * cell
    if bulk_area <= 0 or np.any(mask_bands <= 0) or np.any(edge_bands <= 0):
        raise ValueError("the mask holds no bulk or no band: use a larger mask or a smaller reach")
    along_mask, along_edges = [], []
    for points in point_sets:
        pm, pe, pa = classify(np.asarray(points, dtype=float))
        bulk = np.count_nonzero((pm >= reach) & (pe >= reach)) / bulk_area
        along_mask.append(np.histogram(pm[pe >= reach], bins=edges)[0] / mask_bands / bulk)
        along_edges.append(np.histogram(pa[pm >= reach], bins=edges)[0] / edge_bands / bulk)
    return MaskProfile(0.5 * (edges[:-1] + edges[1:]), Estimate.over_seeds(along_mask),
                       Estimate.over_seeds(along_edges))


@dataclass(frozen=True)
class RuleCheck:
    """A point set under the rule."""

    too_close: np.ndarray  # (k, 2) index pairs i < j closer than max(rho_i, rho_j)
    outside: np.ndarray  # indices of points where rho is +inf (no point may lie there)
    uncovered: np.ndarray  # (m, 2) probes with no point p closer than max(rho(y), rho(p))
    probes: int  # the probes where rho is finite, the ones that had to be covered

    @property
    def gap(self) -> float:
        """The maximality gap: the share of the probes left uncovered."""
        return len(self.uncovered) / self.probes if self.probes else 0.0

    @property
    def gap_se(self) -> float:
        """Its binomial standard error, sqrt(p (1 - p) / n)."""
        p = self.gap
        return float(np.sqrt(p * (1.0 - p) / self.probes)) if self.probes else 0.0


def check_rule(points: np.ndarray, rho: RadiusField, probes: np.ndarray) -> RuleCheck:
    """Separation and maximality of `points` under the rule, with rho read at
    every point and probe. A pair breaks the rule when it is closer than the
    larger of its radii, that is than one of its points' own: each point
    looks within its own radius (KD-tree, then the strict test), so that no
    pair of a sparse point and its dense neighbours is missed and none is
    tested twice over. A probe y is covered by a point within rho(y) (its
    nearest), or else by one whose own disk reaches it, searched within the
    largest radius of the points."""
    points = np.asarray(points, dtype=float).reshape(-1, 2)
    probes = np.asarray(probes, dtype=float).reshape(-1, 2)
    radius = np.asarray(rho(points), dtype=float)
    finite = np.isfinite(radius)
    outside = np.flatnonzero(~finite)
    tree = cKDTree(points)
    pairs = set()
    where = np.flatnonzero(finite)
    # A chunk at a time: the lists of neighbours of 10^6 points at once
    # would hold some 100 MB.
    for start in range(0, len(where), CHUNK):
        chunk = where[start : start + CHUNK]
        for i, near in zip(chunk, tree.query_ball_point(points[chunk], radius[chunk])):
            for j in near:
                if j == i:
                    continue
                d2 = float(np.sum((points[i] - points[j]) ** 2))
                if d2 < max(radius[i], radius[j]) ** 2:
                    pairs.add((min(i, j), max(i, j)))
    too_close = np.array(sorted(pairs), dtype=np.int64).reshape(-1, 2)

    probe_radius = np.asarray(rho(probes), dtype=float)
    counted = np.isfinite(probe_radius)
    probes, probe_radius = probes[counted], probe_radius[counted]
    if len(points) == 0:
        return RuleCheck(too_close, outside, probes, len(probes))
    nearest, _ = tree.query(probes)
    open_ = np.flatnonzero(~(nearest < probe_radius))
    largest = float(np.max(radius[finite])) if finite.any() else 0.0
    uncovered = []
    for k, near in zip(open_, tree.query_ball_point(probes[open_], largest)):
        near = np.asarray(near, dtype=np.int64)
        d2 = np.sum((points[near] - probes[k]) ** 2, axis=1)
        if not np.any(d2 < np.maximum(probe_radius[k], radius[near]) ** 2):
            uncovered.append(k)
    return RuleCheck(too_close, outside, probes[np.asarray(uncovered, dtype=np.int64)], len(probes))
