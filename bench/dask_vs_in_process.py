"""The tiled fill in process against the same fill on a Dask LocalCluster of
worker processes with the same cores: quorvel_tiles.fill(threads=N) beside
quorvel_tiles.dask on N worker processes of one thread each, for each tile
side asked for. Prints a markdown table; each figure is the least of --runs.

    .venv/bin/python bench/dask_vs_in_process.py --width 12000 --tiles 500,1000

Three Dask figures a tile side: the points gathered into this process as one
array (what fill(...).compute() hands back), the points counted where they
were made (the fill alone, nothing gathered), and write() to a directory.
The first fill of each tile side is checked against the in-process points,
bit for bit, and the cluster is started before any clock runs.
"""

from __future__ import annotations

import argparse
import logging
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

import quorvel_tiles
import quorvel_tiles.dask as tiles_dask

try:
    import distributed
except ImportError:  # pragma: no cover - depends on the environment
    sys.exit("bench/dask_vs_in_process.py needs distributed: pip install 'quorvel_sampling[dask]'")

SEED = 42
R = 1.0
# 16 bytes a point in the result, about 0.69 points per r^2: the in-process
# fill, the Dask workers' states and the gathered array each hold some.
BYTES_PER_POINT = 16
POINTS_PER_R2 = 0.69


def least_time(runs: int, call: Callable[[], object]) -> tuple[float, object]:
    best, result = float("inf"), None
    for _ in range(runs):
        result = None  # the last run's result freed before the next is made
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def count_points(array) -> int:
    # Each chunk's length where it was made: the fill without gathering it.
    return int(array.map_blocks(lambda block: np.array([[len(block), 0]]), chunks=(1, 2), dtype=np.int64)
               .sum(axis=0).compute()[0])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--width", type=float, default=12000.0, help="side of the square, in units of r")
    parser.add_argument("--tiles", default="500,1000", help="tile sides in units of r, comma-separated")
    parser.add_argument("--workers", type=int, default=4, help="worker processes, and in-process threads")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--scratch", default=None, help="where write() and spilled tiles go (default: a temp dir)")
    arguments = parser.parse_args()
    width = arguments.width
    tiles = [float(t) for t in arguments.tiles.split(",")]
    points_expected = POINTS_PER_R2 * width * width
    print(f"W = {width:g}, r = {R:g}, seed {SEED}, about {points_expected / 1e6:.0f} M points "
          f"({points_expected * BYTES_PER_POINT / 2**30:.1f} GiB as float64); "
          f"{arguments.workers} threads in process, {arguments.workers} worker processes of 1 thread for Dask",
          file=sys.stderr)

    scratch = Path(arguments.scratch or tempfile.mkdtemp(prefix="quorvel-dask-bench-"))
    rows = []
    import dask

    with dask.config.set({"temporary-directory": str(scratch / "dask")}):
        with distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                                      dashboard_address=":0", silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster) as client:
            client.wait_for_workers(arguments.workers)
            for tile in tiles:
                in_process, expected = least_time(
                    arguments.runs, lambda: quorvel_tiles.fill(width, width, R, SEED, tile_side=tile,
                                                               threads=arguments.workers))
                count = len(expected)
                gathered, points = least_time(arguments.runs,
                                              lambda: tiles_dask.fill(width, width, R, SEED, tile_side=tile).compute())
                same = np.array_equal(np.ascontiguousarray(points).view(np.uint64), expected.view(np.uint64))
                del points, expected
                if not same:
                    sys.exit(f"tile {tile:g}: the Dask fill's points differ from the in-process fill's")
                counted, counted_points = least_time(
                    arguments.runs, lambda: count_points(tiles_dask.fill(width, width, R, SEED, tile_side=tile)))
                if counted_points != count:
                    sys.exit(f"tile {tile:g}: the Dask fill counted {counted_points} points, not {count}")
                directory = scratch / f"tiles-{tile:g}"
                written, _ = least_time(
                    arguments.runs, lambda: (shutil.rmtree(directory, ignore_errors=True),
                                             tiles_dask.write(directory, width, width, R, SEED, tile_side=tile)))
                shutil.rmtree(directory, ignore_errors=True)
                rows.append((tile, count, in_process, gathered, counted, written))
                print(f"tile {tile:g}: in process {in_process:.2f} s, Dask gathered {gathered:.2f} s, "
                      f"counted {counted:.2f} s, written {written:.2f} s", file=sys.stderr)
    if arguments.scratch is None:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"| tile (r) | points | in process, {arguments.workers} threads (s) | "
          f"Dask, gathered (s) | x | Dask, counted where made (s) | x | Dask, write() (s) | x |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for tile, count, in_process, gathered, counted, written in rows:
        print(f"| {tile:g} | {count:,} | {in_process:.2f} | {gathered:.2f} | {gathered / in_process:.2f} | "
              f"{counted:.2f} | {counted / in_process:.2f} | {written:.2f} | {written / in_process:.2f} |")


if __name__ == "__main__":
    main()
