"""How long the files of quorvel_tiles.dask.write take to write and to read
back, beside the same files without their checks (npy-unchecked: np.save in
place and np.load, as write() and read() did before), the same tiles as
Parquet (through dask.dataframe and pyarrow: columns x, y and the tile's
column and row, one file a tile) and as zarr (one array, which needs chunks
of one size, so the tiles are rechunked first).

    .venv/bin/python bench/dask_format.py --points 1e7 --tile 500
    # needs: pip install 'dask[dataframe]' pyarrow zarr

The tiles are filled once, on the threaded scheduler, and kept in memory;
the clocks time only the writing and the reading (into one numpy array of
the points), each on the threaded scheduler with --threads threads, the
least of --runs. The page cache is left as it is: the reads are of files
that were just written.
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import subprocess
import tempfile
import time
from collections.abc import Callable

import dask
import dask.array as da
import numpy as np

import quorvel_tiles.dask as tiles_dask

R, SEED, POINTS_PER_R2 = 1.0, 42, 0.699


def least_time(runs: int, call: Callable[[], object], before: Callable[[], object] = lambda: None) -> float:
    best = math.inf
    for _ in range(runs):
        before()
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def write_npy(tiles: da.Array, plan, directory: str) -> None:
    # write()'s own tasks after the fill: the claim, a file a tile, the index.
    header = tiles_dask._fill_header(plan)
    tag = tiles_dask._claim(directory, header)
    columns = plan.tiling.columns
    files = [tiles_dask._tile_file(i % columns, i // columns) for i in range(tiles.numblocks[0])]
    written = [dask.delayed(tiles_dask._write_points)(directory, file, tag, block)
               for file, block in zip(files, tiles.to_delayed()[:, 0])]
    dask.delayed(tiles_dask._write_index)(directory, header, tag, files, written).compute()


def write_npy_unchecked(tiles: da.Array, plan, directory: str) -> None:
    # The files as write() wrote them before: np.save in place, no SHA-256.
    files = [os.path.join(directory, f"tile-{i}.npy") for i in range(tiles.numblocks[0])]
    dask.compute([dask.delayed(np.save)(file, block) for file, block in zip(files, tiles.to_delayed()[:, 0])])


def read_npy_unchecked(directory: str) -> np.ndarray:
    files = sorted(os.listdir(directory), key=lambda name: int(name[5:-4]))
    return da.concatenate([da.from_delayed(dask.delayed(np.load)(os.path.join(directory, file)), (math.nan, 2),
                                           np.float64) for file in files]).compute()


def write_parquet(tiles: da.Array, plan, directory: str) -> None:
    import dask.dataframe as dd
    import pandas as pd

    def frame(block: np.ndarray, column: int, row: int) -> pd.DataFrame:
        return pd.DataFrame({"x": block[:, 0], "y": block[:, 1], "column": np.full(len(block), column, np.int32),
                             "row": np.full(len(block), row, np.int32)})

    parts = [dask.delayed(frame)(block, i % plan.tiling.columns, i // plan.tiling.columns)
             for i, block in enumerate(tiles.to_delayed()[:, 0])]
    meta = frame(np.empty((0, 2)), 0, 0)
    dd.from_delayed(parts, meta=meta, verify_meta=False).to_parquet(directory, write_index=False)


def read_parquet(directory: str) -> np.ndarray:
    import dask.dataframe as dd
    return dd.read_parquet(directory, columns=["x", "y"]).to_dask_array().compute()


def write_zarr(tiles: da.Array, plan, directory: str) -> None:
    # zarr's chunks are of one size: the tiles' sizes are learnt, then rechunked.
    tiles.compute_chunk_sizes().rechunk((1 << 20, 2)).to_zarr(directory)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--points", type=float, default=1e7, help="about this many points (1e7)")
    parser.add_argument("--tile", type=float, default=500.0, help="tile side in r (500)")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--formats", default="npy,npy-unchecked,parquet,zarr")
    arguments = parser.parse_args()
    width = math.ceil(math.sqrt(arguments.points / POINTS_PER_R2))
    dask.config.set(scheduler="threads", num_workers=arguments.threads)
    plan = tiles_dask._plan(width, width, R, SEED, arguments.tile)
    start = time.perf_counter()
    tiles = tiles_dask.fill(width, width, R, SEED, tile_side=arguments.tile).persist()
    expected = tiles.compute()
    print(f"{len(expected)} points, {width} x {width}, {plan.tiling.columns * plan.tiling.rows} tiles of {arguments.tile:g} r "
          f"(filled in {time.perf_counter() - start:.1f} s); {arguments.threads} threads, least of {arguments.runs}")
    readers = {"npy": lambda d: tiles_dask.read(d).compute(), "npy-unchecked": read_npy_unchecked,
               "parquet": read_parquet,
               "zarr": lambda d: da.from_zarr(d).compute()}
    writers = {"npy": write_npy, "npy-unchecked": write_npy_unchecked, "parquet": write_parquet,
               "zarr": write_zarr}
    print("| format | write (s) | read (s) | on disk (MiB) | files |\n|---|---|---|---|---|")
    scratch = tempfile.mkdtemp(prefix="dask-format-", dir=os.environ.get("TMPDIR"))
    try:
        for name in arguments.formats.split(","):
            directory = os.path.join(scratch, name)
            clear = lambda: shutil.rmtree(directory, ignore_errors=True) or os.makedirs(directory)  # noqa: E731
            write_time = least_time(arguments.runs, lambda: writers[name](tiles, plan, directory), clear)
            points = readers[name](directory)
            assert np.array_equal(points.view(np.uint64), expected.view(np.uint64)), name
            del points
            read_time = least_time(arguments.runs, lambda: readers[name](directory))
            size = int(subprocess.run(["du", "-sk", directory], capture_output=True, text=True).stdout.split()[0])
            files = sum(len(found) for _, _, found in os.walk(directory))
            print(f"| {name} | {write_time:.2f} | {read_time:.2f} | {size / 1024:.0f} | {files} |", flush=True)
            shutil.rmtree(directory)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
