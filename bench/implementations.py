"""How each implementation makes one fill of an L x L square at r = 1, and
the versions it reports. Each is imported only in the worker process that runs
it, so a run without the peers needs neither numpy nor scipy."""

from __future__ import annotations

import importlib.metadata
from collections.abc import Callable
from typing import Any

# prepare(L, seed) builds what is needed for one fill; the returned callable
# does the fill and returns its points (any sized sequence).
Prepare = Callable[[int, int], Callable[[], Any]]


def _version(distribution: str) -> str:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def _ours() -> tuple[Prepare, dict[str, Any]]:
    from quorvel_sampling import QuorvelSampler

    def prepare(size: int, seed: int) -> Callable[[], Any]:
        return QuorvelSampler(size, size, 1.0, seed=seed).generate

    return prepare, {"version": _version("quorvel_sampling")}


def _scipy() -> tuple[Prepare, dict[str, Any]]:
    import inspect

    import numpy
    import scipy
    from scipy.stats import qmc

    # scipy 1.15 renamed the generator argument from seed to rng.
    seed_keyword = "rng" if "rng" in inspect.signature(qmc.PoissonDisk).parameters else "seed"

    def prepare(size: int, seed: int) -> Callable[[], Any]:
        # The same density as r = 1 on an L x L square: radius 1/L on the unit square.
        engine = qmc.PoissonDisk(d=2, radius=1.0 / size, **{seed_keyword: seed})
        fill: Callable[[], Any] = engine.fill_space
        return fill

    info: dict[str, Any] = {"version": scipy.__version__, "numpy": numpy.__version__}
    try:
        from threadpoolctl import threadpool_info

        info["blas"] = [
            "%s %s %s, %s threads" % (p.get("internal_api"), p.get("version"), p.get("architecture"), p.get("num_threads"))
            for p in threadpool_info()
        ]
    except ImportError:
        info["blas"] = ["threadpoolctl not installed"]
    return prepare, info


def _bridson() -> tuple[Prepare, dict[str, Any]]:
    import random

    from bridson import poisson_disc_samples

    def prepare(size: int, seed: int) -> Callable[[], Any]:
        draw = random.Random(seed).random
        return lambda: poisson_disc_samples(size, size, 1.0, random=draw)

    return prepare, {"version": _version("bridson")}


IMPLEMENTATIONS: dict[str, Callable[[], tuple[Prepare, dict[str, Any]]]] = {
    "ours": _ours,
    # The same module from another build, imported by another interpreter.
    "baseline": _ours,
    "scipy": _scipy,
    "bridson": _bridson,
}
