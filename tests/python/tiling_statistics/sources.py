"""Point sets for the statistics, one array (N, 2) a seed: the sequential
sampler's through quorvel_sampling, and the tiled fill's through the C++
program bench/cpp/tiled_points (which writes them as little-endian doubles
x0, y0, x1, y1, ...), so that a schedule can be measured before any Python
module carries it."""

from __future__ import annotations

import subprocess
import tempfile
from collections.abc import Iterator, Sequence
from pathlib import Path

import numpy as np


def sequential(width: float, height: float, r: float, seeds: Sequence[int]) -> Iterator[np.ndarray]:
    import quorvel_sampling

    for seed in seeds:
        yield np.array(quorvel_sampling.QuorvelSampler(width, height, r, seed).generate(), dtype=float).reshape(-1, 2)


def tiled(
    program: Path,
    width: float,
    height: float,
    r: float,
    seeds: Sequence[int],
    tile: float,
    schedule: Sequence[str] = (),
) -> Iterator[np.ndarray]:
    """`schedule` is passed on to the program as it is (its --rounds, --order)."""
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "points.bin"
        for seed in seeds:
            subprocess.run(
                [str(program), "--width", repr(width), "--height", repr(height), "--r", repr(r),
                 "--seed", str(seed), "--tile", repr(tile), "--out", str(path), *schedule],
                check=True,
            )
            yield np.fromfile(path, dtype="<f8").reshape(-1, 2)
