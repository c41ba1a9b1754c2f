"""The seams that a rectangle's far edges and the schedule's colours can
leave, measured over many seeds against the sequential sampler at the same
positions (the tiled fill's points through bench/tiled_runs.py, the
sequential sampler's through quorvel_sampling), each figure with its
standard error and z:

- the last border along each axis: the density in bands of 0.25 r on both
  sides of the last interior tile border (the border next to a narrow last
  tile, when the layout leaves one), each band's count over the tiled fill's
  seeds against the sequential sampler's over its own;
- each colour's side of every border: the first band of 0.25 r into a tile,
  by the tile's colour, against the sequential sampler's points in the same
  band (the tiling laid over them), which any tile side allows; and, where
  the tiles have a bulk (points 3 r or more from every border, tiles wider
  than 6 r), against the bulk of the same fills, as tests/python/tiling_statistics
  measures it, the same for the sequential sampler;
- the nearest-neighbour distances (chi^2 per bin of their histogram in 50
  bins of equal shares of the sequential sampler's first seeds, against the
  limit that independent normal deviates exceed once in a thousand) and the
  axis periodogram at 1 / T and 2 / T (z against the sequential sampler's).

    python bench/seams.py --program build/b/bench/tiled_points --width 260.5 [--height H]
        [--tile 32] [--seeds 256] [--first-seed 1] [--jobs 6] [--layout shared|blocks] [--option ARG ...]
        [--json OUT]

--option passes its argument on to the program (a schedule of its own, say
`--option=--stops --option=0.9,0.5`); --layout names the cut of the program
measured, for a build from before the remainder was shared out."""

from __future__ import annotations

import argparse
import json
import os
import sys
from multiprocessing import Pool
from pathlib import Path

import numpy as np

# First: it puts the statistics that the tests check with on the path.
import tiled_runs

from tiling_statistics import TilingGeometry  # noqa: E402
from tiling_statistics.border_profile import BAND, COLOURS, profile  # noqa: E402
from tiling_statistics.estimates import Estimate, chi2_per_bin  # noqa: E402
from tiling_statistics.neighbours import HISTOGRAM_BINS, chi2_limit, histogram, nearest_distances, quantile_edges  # noqa: E402
from tiling_statistics.spectrum import axis_periodogram  # noqa: E402

# Bands on each side of the last border, in units of BAND r: -2 is [-0.5, -0.25) r.
STRIP_BANDS = (-2, -1, 0, 1)
MARGIN = 3.0


def strip_counts(geometry: TilingGeometry, points: np.ndarray) -> np.ndarray:
    """(2, len(STRIP_BANDS)): the points in each band beside the last
    interior border along x and along y, within MARGIN r of neither end of
    the other axis. Zero where an axis has one tile."""
    counts = np.zeros((2, len(STRIP_BANDS)))
    for axis in (0, 1):
        edges = geometry.edges(axis)
        if len(edges) < 3:
            continue
        border = edges[-2]
        other = points[:, 1 - axis]
        extent = geometry.height if axis == 0 else geometry.width
        along = points[(other >= MARGIN) & (other < extent - MARGIN), axis]
        band = np.floor((along - border) / BAND)
        for k, b in enumerate(STRIP_BANDS):
            counts[axis, k] = np.count_nonzero(band == b)
    return counts


def colour_band_counts(geometry: TilingGeometry, points: np.ndarray) -> np.ndarray:
    """(4,): the window's points within BAND r of their tile's shared sides, by colour."""
    inside = points[geometry.in_window(points)]
    column, row = geometry.tile_of(inside)
    near = geometry.border_distance(inside, column, row) < BAND * geometry.r
    return np.bincount(geometry.colour_of(column, row)[near], minlength=4).astype(float)


def statistics(geometry: TilingGeometry, points: np.ndarray, edges: np.ndarray | None):
    try:
        p = profile(geometry, points)
        by_bulk, all_borders = p.by_colour[:, 0], float(p.all_borders[0])
    except ValueError:  # no bulk: tiles of 6 r or less
        by_bulk, all_borders = np.full(4, np.nan), np.nan
    nn = None if edges is None else histogram(nearest_distances(geometry, points) / geometry.r, edges)
    return (strip_counts(geometry, points), by_bulk, all_borders, colour_band_counts(geometry, points), nn,
            axis_periodogram(geometry, points)[:2])


def tiled_seed(task):
    fills, geometry, edges, seed = task
    # One thread a fill: the pool runs the seeds side by side.
    return statistics(geometry, fills.points(seed, ("--threads", "1")), edges)


def sequential_seed(task):
    import quorvel_sampling

    geometry, edges, seed = task
    points = quorvel_sampling.QuorvelSampler(geometry.width, geometry.height, 1.0, seed).generate()
    points = np.array(points, dtype=float).reshape(-1, 2)
    if edges is None:  # the distances themselves, for the histogram's edges
        return nearest_distances(geometry, points) / geometry.r
    return statistics(geometry, points, edges)


def mean_se(values: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    return values.mean(axis=0), values.std(axis=0, ddof=1) / np.sqrt(len(values))


def ratio(a: np.ndarray, b: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """mean(a) / mean(b) - 1 and its standard error, a and b independent samples over seeds."""
    ma, sa = mean_se(a)
    mb, sb = mean_se(b)
    with np.errstate(divide="ignore", invalid="ignore"):
        q = ma / mb
        return q - 1.0, q * np.sqrt((sa / ma) ** 2 + (sb / mb) ** 2)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    tiled_runs.add_arguments(parser, width=None, tile=32.0, seeds=256)
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--layout", default="shared", choices=("shared", "blocks"))
    parser.add_argument("--option", action="append", default=[])
    parser.add_argument("--no-sequential", action="store_true", help="the colour sides alone")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    fills = tiled_runs.from_arguments(args, args.option)
    height, seeds = fills.height, fills.seeds
    geometry = fills.geometry(layout=args.layout)
    n = geometry.squares_per_tile
    with Pool(args.jobs) as pool:
        edges = None
        if not args.no_sequential:
            # Edges from seeds of their own, so that no seed measured sets its own bins.
            edges = quantile_edges(pool.map(sequential_seed, [(geometry, None, 1_000_000_000 + s) for s in range(8)]))
        tiled = pool.map(tiled_seed, [(fills, geometry, edges, s) for s in seeds], chunksize=4)
        sequential = [] if args.no_sequential else pool.map(sequential_seed, [(geometry, edges, s) for s in seeds],
                                                            chunksize=4)

    label = " ".join(args.option) or "default"
    print(f"W = {args.width:g}, H = {height:g}, tile {args.tile:g} r ({n} squares), layout {args.layout}, "
          f"{args.seeds} seeds from {args.first_seed}, schedule: {label}")
    print(f"tile edges along x (squares): {geometry.tile_starts(args.width).tolist()}")
    result = {"width": args.width, "height": height, "tile": args.tile, "squares": n, "seeds": args.seeds,
              "first_seed": args.first_seed, "layout": args.layout, "schedule": label}
    if sequential:
        d, se = ratio(np.array([t[0] for t in tiled]), np.array([s[0] for s in sequential]))
        for axis, name in ((0, "x"), (1, "y")):
            cells = [f"[{b * BAND:+.2f}, {(b + 1) * BAND:+.2f}) r: {100 * d[axis, k]:+.2f} ± {100 * se[axis, k]:.2f} % "
                     f"(z {d[axis, k] / se[axis, k]:+.1f})" for k, b in enumerate(STRIP_BANDS)]
            print(f"last border along {name}, tiled ÷ sequential − 1: " + "; ".join(cells))
        result["last_border"] = {"bands": [b * BAND for b in STRIP_BANDS], "difference": d.tolist(), "se": se.tolist()}
    if sequential:
        d, se = ratio(np.array([t[3] for t in tiled]), np.array([s[3] for s in sequential]))
        cells = [f"{COLOURS[c]} {100 * d[c]:+.2f} ± {100 * se[c]:.2f} % (z {d[c] / se[c]:+.1f})" for c in range(4)]
        print("first 0.25 r by colour, tiled ÷ sequential − 1: " + "; ".join(cells))
        result["colour_sides_against_sequential"] = {"difference": d.tolist(), "se": se.tolist()}
        chi2 = chi2_per_bin(Estimate.over_seeds([t[4] for t in tiled]), Estimate.over_seeds([s[4] for s in sequential]))
        axis_t, axis_s = (Estimate.over_seeds([t[5] for t in runs]) for runs in (tiled, sequential))
        z = (axis_t.mean - axis_s.mean) / np.hypot(axis_t.se, axis_s.se)
        print(f"nearest neighbours: chi^2 per bin {chi2:.2f} (limit {chi2_limit(HISTOGRAM_BINS):.2f}); "
              f"axis periodogram at 1/T, 2/T: z {z[0]:+.1f} / {z[1]:+.1f}")
        result["neighbour_chi2"] = chi2
        result["axis_z"] = z.tolist()
    for name, runs in (("tiled", tiled), ("sequential", sequential)):
        if not runs or np.isnan(runs[0][2]):
            continue
        m, se = mean_se(np.array([t[1] for t in runs]) - 1.0)
        am, ase = mean_se(np.array([t[2] for t in runs]) - 1.0)
        cells = [f"{COLOURS[c]} {100 * m[c]:+.2f} ± {100 * se[c]:.2f} % (z {m[c] / se[c]:+.1f})" for c in range(4)]
        print(f"{name}, first 0.25 r ÷ bulk − 1 by colour: " + "; ".join(cells) +
              f"; all borders {100 * am:+.2f} ± {100 * ase:.2f} %")
        result[f"{name}_colour_sides"] = {"mean": m.tolist(), "se": se.tolist(), "all": [float(am), float(ase)]}
    if args.json:
        args.json.write_text(json.dumps(result, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
