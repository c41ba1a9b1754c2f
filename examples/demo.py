#!/usr/bin/env python3
"""Generate one large point set, print its figures and draw two pictures.

    python examples/demo.py --out out/

By default this fills a 1000 x 1000 square with r = 1 from a fixed seed (about
700 000 points), then reports the count, the time taken, the density, the
smallest pairwise distance, the relative radius and a maximality check on
random probes. It writes `points.png` (a 40 x 40 window, each point drawn as a
disk of radius r/2, so that the disks may touch but never overlap) and
`spectrum.png` (the power spectrum of the point set, averaged over several
seeds). The exit status is 1 if a check fails.
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import EllipseCollection  # noqa: E402

from quorvel_sampling import QuorvelSampler  # noqa: E402

SQRT2 = 1.4142135623730951


def as_array(points: list[tuple[float, float]]) -> np.ndarray:
    """The points as an (N, 2) array of doubles, the values unchanged."""
    return np.array(points, dtype=np.float64).reshape(-1, 2)


class CellIndex:
    """Points hashed into square cells of side `cell`.

    Any two locations closer than `cell` lie in the same or in adjacent cells,
    so scanning the 3 x 3 cells around a location finds every point within
    `cell` of it. The coordinates are kept in two tables, cell by cell, with
    +inf in the unused slots (a distance to +inf is never the smallest), and
    one empty ring of cells around the occupied ones, so that no scan needs a
    bounds check.
    """

    def __init__(self, points: np.ndarray, cell: float) -> None:
        self.cell = cell
        n = len(points)
        ij = np.floor(points / cell).astype(np.int64) + 1
        nx = int(ij[:, 0].max(initial=0)) + 2
        ny = int(ij[:, 1].max(initial=0)) + 2
        key = ij[:, 0] * ny + ij[:, 1]
        order = np.argsort(key, kind="stable")
        sorted_key = key[order]
        # Rank of each point among the points of its cell: its slot in the tables.
        rank = np.arange(n) - np.searchsorted(sorted_key, sorted_key, side="left")
        depth = max(int(rank.max(initial=-1)) + 1, 1)
        xs = np.full((nx * ny, depth), np.inf)
        ys = np.full((nx * ny, depth), np.inf)
        xs[sorted_key, rank] = points[order, 0]
        ys[sorted_key, rank] = points[order, 1]
        self.xs: np.ndarray = xs.reshape(nx, ny, depth)
        self.ys: np.ndarray = ys.reshape(nx, ny, depth)

    def nearest_squared(self, queries: np.ndarray) -> np.ndarray:
        """For each query, the smallest squared distance to an indexed point.

        Exact whenever that distance is below `cell`; otherwise some value of at
        least `cell` squared, or infinity.
        """
        nx, ny, _ = self.xs.shape
        if nx < 3:  # no point at all
            return np.full(len(queries), np.inf)
        qi = np.clip(np.floor(queries[:, 0] / self.cell).astype(np.int64) + 1, 1, nx - 2)
        qj = np.clip(np.floor(queries[:, 1] / self.cell).astype(np.int64) + 1, 1, ny - 2)
        best = np.full(len(queries), np.inf)
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                dx = self.xs[qi + di, qj + dj] - queries[:, 0:1]
                dy = self.ys[qi + di, qj + dj] - queries[:, 1:2]
                np.minimum(best, (dx * dx + dy * dy).min(axis=1), out=best)
        return best

    def smallest_squared(self) -> float:
        """The smallest squared distance between two indexed points, exact
        whenever that distance is below `cell`; otherwise at least `cell`
        squared, or infinity.

        Each pair of neighbouring cells is compared once, slot against slot,
        over all cells at a time. Two empty slots give NaN (inf - inf), which
        `fmin` passes over.
        """
        nx, ny, depth = self.xs.shape
        best = math.inf
        if nx < 3:  # no point at all
            return best
        inner = (slice(1, nx - 1), slice(1, ny - 1))
        with np.errstate(invalid="ignore"):
            for di, dj in ((0, 0), (1, -1), (1, 0), (1, 1), (0, 1)):
                shifted = (slice(1 + di, nx - 1 + di), slice(1 + dj, ny - 1 + dj))
                for a in range(depth):
                    # Within a cell, each pair of slots once; across cells, all of them.
                    for b in range(a + 1 if (di, dj) == (0, 0) else 0, depth):
                        dx = self.xs[inner + (a,)] - self.xs[shifted + (b,)]
                        dy = self.ys[inner + (a,)] - self.ys[shifted + (b,)]
                        found = float(np.fmin.reduce(dx * dx + dy * dy, axis=None))
                        if found < best:
                            best = found
        return best


def smallest_distance(index: CellIndex) -> float:
    """The smallest distance between two indexed points, if it is below the
    index's cell side; infinity otherwise."""
    d = math.sqrt(index.smallest_squared())
    return d if d < index.cell else math.inf


def uncovered_probes(index: CellIndex, r: float, width: float, height: float, count: int, seed: int) -> int:
    """How many of `count` uniform random locations of the rectangle have no
    point closer than r. The index's cell side must be at least r."""
    probes = np.random.default_rng(seed).random((count, 2)) * (width, height)
    return int(np.count_nonzero(~(index.nearest_squared(probes) < r * r)))


def relative_radius(d_min: float, n: int, area: float) -> tuple[float, float]:
    """(rho, d_max): d_max is the radius of the densest (hexagonal) packing of
    n points in `area`, and rho = d_min / d_max."""
    d_max = math.sqrt(2.0 / (math.sqrt(3.0) * n / area))
    return d_min / d_max, d_max


def periodogram(points: np.ndarray, origin: tuple[float, float], side: float, kmax: int) -> np.ndarray:
    """P(f) = |sum_j exp(-2 pi i f . x_j)|^2 / n over the points of a square
    window, at the frequencies f = (kx, ky) / side for |kx|, |ky| <= kmax.
    Rows of the result are kx, columns ky, both from -kmax to kmax.

    At these frequencies the window's own transform vanishes (except at f = 0),
    so the mean density leaks nowhere but into the DC term. The double sum
    factors into a matrix product: sum_j exp(-2 pi i kx x_j / side) *
    exp(-2 pi i ky y_j / side). The points are real, so P(-f) = P(f): only
    ky >= 0 is summed, and the factors for negative k are conjugates.
    """
    x0, y0 = origin
    inside = (points[:, 0] >= x0) & (points[:, 0] < x0 + side) & (points[:, 1] >= y0) & (points[:, 1] < y0 + side)
    w = points[inside] - (x0, y0)
    k = np.arange(kmax + 1, dtype=np.float64)
    ex = np.exp(-2j * np.pi * np.outer(k, w[:, 0] / side))
    ey = np.exp(-2j * np.pi * np.outer(k, w[:, 1] / side))
    s = np.concatenate([ex[:0:-1].conj(), ex]) @ ey.T
    half = (s.real**2 + s.imag**2) / max(len(w), 1)
    power = np.empty((2 * kmax + 1, 2 * kmax + 1))
    power[:, kmax:] = half
    power[:, :kmax] = half[::-1, :0:-1]  # P(kx, -ky) = P(-kx, ky)
    return power


def radial_average(power: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Mean of a centred (2K+1)^2 periodogram over rings of unit width in k.

    Returns (ring radius in units of 1/side, mean power); the DC ring is left
    out and only rings that fit wholly inside the square grid are kept.
    """
    kmax = power.shape[0] // 2
    k = np.arange(-kmax, kmax + 1)
    ring = np.rint(np.hypot(k[:, None], k[None, :])).astype(np.int64)
    sums = np.bincount(ring.ravel(), weights=power.ravel())
    counts = np.bincount(ring.ravel())
    radii = np.arange(1, kmax + 1)
    return radii.astype(np.float64), sums[1 : kmax + 1] / counts[1 : kmax + 1]


def draw_points(points: np.ndarray, r: float, window: tuple[float, float, float], title: str, path: Path) -> None:
    x0, y0, side = window
    near = (
        (points[:, 0] > x0 - r)
        & (points[:, 0] < x0 + side + r)
        & (points[:, 1] > y0 - r)
        & (points[:, 1] < y0 + side + r)
    )
    p = points[near]
    fig, ax = plt.subplots(figsize=(7, 7), dpi=110)
    disks = EllipseCollection(
        widths=r,
        heights=r,
        angles=0.0,
        units="xy",
        offsets=p,
        offset_transform=ax.transData,
        facecolors="#9ecae1",
        edgecolors="#08519c",
        linewidths=0.6,
    )
    ax.add_collection(disks)
    ax.plot(p[:, 0], p[:, 1], ".", color="#08306b", markersize=1.5)
    ax.set_xlim(x0, x0 + side)
    ax.set_ylim(y0, y0 + side)
    ax.set_aspect("equal")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_title(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def draw_spectrum(power: np.ndarray, side_r: float, title: str, path: Path) -> tuple[np.ndarray, np.ndarray]:
    """Draws the averaged periodogram (2D, and radially averaged) with
    frequencies in units of 1/r; returns the radial curve (f r, P)."""
    kmax = power.shape[0] // 2
    fmax = kmax / side_r
    rings, radial = radial_average(power)
    f = rings / side_r
    image = power.T.copy()  # rows ky, columns kx, for imshow
    image[kmax, kmax] = np.nan  # the DC term, n, is off every scale
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5.2), dpi=110, gridspec_kw={"width_ratios": [1, 1.35]})
    shown = left.imshow(
        image,
        origin="lower",
        extent=(-fmax, fmax, -fmax, fmax),
        cmap="magma",
        vmin=0.0,
        vmax=2.0,
        interpolation="nearest",
    )
    left.set_xlabel("$f_x$  [1/r]")
    left.set_ylabel("$f_y$  [1/r]")
    left.set_title("power spectrum P(f)", fontsize=10)
    fig.colorbar(shown, ax=left, fraction=0.046, pad=0.04)
    right.plot(f, radial, color="#08519c", linewidth=1.4, label="radial mean of P(f)")
    right.axhline(1.0, color="0.4", linestyle="--", linewidth=0.9, label="white noise (P = 1)")
    right.axvline(1.0, color="0.6", linestyle=":", linewidth=0.9, label="f = 1/r")
    right.set_xlim(0.0, fmax)
    right.set_ylim(0.0, max(2.0, float(radial.max()) * 1.1))
    right.set_xlabel("|f|  [1/r]")
    right.set_ylabel("P(|f|)")
    right.set_title("radially averaged power spectrum", fontsize=10)
    right.legend(loc="lower right", fontsize=9)
    right.grid(alpha=0.3)
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return f, radial


def format_count(n: int) -> str:
    return f"{n:,}".replace(",", " ")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=Path("out"), help="directory for the pictures (default: out)")
    parser.add_argument("--width", type=float, default=1000.0)
    parser.add_argument("--height", type=float, default=1000.0)
    parser.add_argument("--r", type=float, default=1.0, help="minimum distance between points")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--probes", type=int, default=100_000, help="random locations for the maximality check")
    parser.add_argument("--spectrum-seeds", type=int, default=16, help="point sets averaged in the spectrum")
    parser.add_argument("--spectrum-window", type=float, default=64.0, help="side of the spectrum's window, in r")
    parser.add_argument("--spectrum-fmax", type=float, default=5.0, help="highest frequency shown, in 1/r")
    args = parser.parse_args(argv)
    width, height, r, seed = args.width, args.height, args.r, args.seed
    args.out.mkdir(parents=True, exist_ok=True)

    start = time.perf_counter()
    raw = QuorvelSampler(width, height, r, seed=seed).generate()
    elapsed = time.perf_counter() - start
    points = as_array(raw)
    n = len(points)
    failed: list[str] = []

    print(f"QuorvelSampler({width:g}, {height:g}, {r:g}, seed={seed}).generate()")
    print(f"  points                {format_count(n)}")
    rate = f"  ({format_count(round(n / elapsed))} points/s)" if elapsed > 0 else ""
    print(f"  time                  {elapsed:.3f} s{rate}")
    print(f"  points per r^2        {n * r * r / (width * height):.4f}")

    index = CellIndex(points, 2.0 * r)
    d_min = smallest_distance(index)
    if math.isinf(d_min):
        print("  smallest distance     none below 2 r")
    else:
        # Rounding may let two points fall short of r by a few units in the last place.
        short = (r - d_min) / math.ulp(r)
        if short <= 0:
            closeness = "at least r"
        elif short <= 16:
            closeness = f"short of r by {short:.0f} ulp, within rounding"
        else:
            closeness = "BELOW r"
            failed.append("two points closer than r")
        print(f"  smallest distance     {d_min / r:.9f} r  ({closeness})")
        rho, d_max = relative_radius(d_min, n, width * height)
        print(f"  relative radius       {rho:.4f}  (d_min / d_max, d_max = {d_max / r:.4f} r)")

    uncovered = uncovered_probes(index, r, width, height, args.probes, seed)
    verdict = "yes" if uncovered == 0 else f"NO, {format_count(uncovered)} locations farther than r from every point"
    print(f"  maximal               {verdict}  ({format_count(args.probes)} random probes)")
    if uncovered:
        failed.append("not maximal")

    overshoot = r / SQRT2
    in_bounds = bool(
        n == 0
        or (
            points.min() >= 0.0
            and points[:, 0].max() < width + overshoot
            and points[:, 1].max() < height + overshoot
        )
    )
    beyond = int(np.count_nonzero((points[:, 0] > width) | (points[:, 1] > height)))
    print(
        f"  bounds                {'x, y >= 0, less than r/sqrt(2) past the far edges' if in_bounds else 'OUT OF BOUNDS'}"
        f"  ({format_count(beyond)} points past an edge)"
    )
    if not in_bounds:
        failed.append("points out of bounds")

    again = as_array(QuorvelSampler(width, height, r, seed=seed).generate())
    same = again.shape == points.shape and np.array_equal(again.view(np.uint64), points.view(np.uint64))
    print(f"  same seed again       {'identical, bit for bit' if same else 'DIFFERENT'}")
    if not same:
        failed.append("not reproducible")

    side = min(40.0 * r, width, height)
    window = ((width - side) / 2, (height - side) / 2, side)
    points_png = args.out / "points.png"
    draw_points(
        points,
        r,
        window,
        f"{format_count(n)} points in {width:g} × {height:g}, r = {r:g}, seed {seed}\n"
        f"the window [{window[0]:g}, {window[0] + side:g}] × [{window[1]:g}, {window[1] + side:g}], "
        f"each point a disk of radius r/2",
        points_png,
    )
    print(f"wrote {points_png}")

    # The spectrum's sets: one square per seed with a margin of 4 r around the
    # window, so the window sees none of the rectangle's edges.
    side_r = args.spectrum_window
    margin = 4.0
    kmax = max(2, int(args.spectrum_fmax * side_r))
    total = np.zeros((2 * kmax + 1, 2 * kmax + 1))
    for s in range(args.spectrum_seeds):
        extent = (side_r + 2 * margin) * r
        pts = as_array(QuorvelSampler(extent, extent, r, seed=seed + 1 + s).generate())
        total += periodogram(pts, (margin * r, margin * r), side_r * r, kmax)
    power = total / max(args.spectrum_seeds, 1)
    spectrum_png = args.out / "spectrum.png"
    f, radial = draw_spectrum(
        power,
        side_r,
        f"periodogram |Σ exp(−2πi f·x)|² / N of a {side_r:g} r × {side_r:g} r window, "
        f"mean of {args.spectrum_seeds} seeds",
        spectrum_png,
    )
    peak = int(np.argmax(radial))
    low = radial[f < 0.5]
    tail = radial[f > f[-1] - 1.0]
    print(f"wrote {spectrum_png}")
    print(
        f"  spectrum              mean P below 0.5/r {low.mean() if len(low) else math.nan:.3f}; "
        f"peak P {radial[peak]:.2f} at {f[peak]:.2f}/r; mean P over the last 1/r {tail.mean():.3f}"
    )

    if failed:
        print("FAILED: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
