"""The C++ benchmark (cpp/core_bench.cpp): one run of it, and its JSON
grouped by benchmark, for the random stream's figures and, where it counts
them, the draws a fill takes."""

from __future__ import annotations

import json
import re
import statistics
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from failure import BenchFailure
from plan import SEED
from worker_processes import progress


def run_core_bench(binary: Path, quick: bool) -> dict[str, Any]:
    command = [str(binary), "--benchmark_format=json", "--benchmark_enable_random_interleaving=true"]
    if quick:
        command += ["--benchmark_repetitions=1", "--benchmark_min_time=0.05", "--benchmark_filter=refill|next_u64|uniform"]
    else:
        command += ["--benchmark_repetitions=5"]
    progress("core_bench: " + " ".join(command[1:]))
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchFailure(f"{binary} failed (exit status {done.returncode}):\n{done.stderr}")
    document: dict[str, Any] = json.loads(done.stdout)
    return document


@dataclass
class CoreFigures:
    context: dict[str, Any]
    # run name -> field -> values over the repetitions
    runs: dict[str, dict[str, list[float]]]

    def values(self, run: str, name: str) -> list[float]:
        return self.runs.get(run, {}).get(name, [])

    def median(self, run: str, name: str) -> float:
        values = self.values(run, name)
        return statistics.median(values) if values else float("nan")

    def minimum(self, run: str, name: str) -> float:
        values = self.values(run, name)
        return min(values) if values else float("nan")


def parse_core_bench(document: dict[str, Any]) -> CoreFigures:
    """Groups the per-repetition entries by benchmark; the medians and minima
    are taken here, so that any number of repetitions (even one) works."""
    runs: dict[str, dict[str, list[float]]] = {}
    for entry in document.get("benchmarks", []):
        if entry.get("run_type", "iteration") != "iteration":
            continue
        # Options set in the code (min_time) are appended to the name.
        name = re.sub(r"/min_time:[0-9.]+s?$", "", entry.get("run_name", entry["name"]))
        fields = runs.setdefault(name, {})
        for key, value in entry.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                fields.setdefault(key, []).append(float(value))
    return CoreFigures(document.get("context", {}), runs)


def draws_by_size(core: CoreFigures | None) -> dict[int, float]:
    """Stream values taken by generate, where the C++ benchmark counts them."""
    if core is None:
        return {}
    found = {}
    for run, fields in core.runs.items():
        match = re.fullmatch(r"generate/(\d+)x(\d+)_r1_seed(\d+)", run)
        if match and match.group(1) == match.group(2) and int(match.group(3)) == SEED and fields.get("draws"):
            found[int(match.group(1))] = statistics.median(fields["draws"])
    return found
