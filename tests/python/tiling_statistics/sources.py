"""Point sets for the statistics, one array (N, 2) a seed: the sequential
sampler's through quorvel_sampling. (The benchmarks' tiled fills, of any
schedule, come from bench/tiled_runs.py; the tests' from quorvel_tiles.)"""

from __future__ import annotations

from collections.abc import Iterator, Sequence

import numpy as np


def sequential(width: float, height: float, r: float, seeds: Sequence[int]) -> Iterator[np.ndarray]:
    import quorvel_sampling

    for seed in seeds:
        yield np.array(quorvel_sampling.QuorvelSampler(width, height, r, seed).generate(), dtype=float).reshape(-1, 2)
