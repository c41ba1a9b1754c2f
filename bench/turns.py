"""The turns: every implementation fills every square, one fill (or a few
short ones) a turn, so that each ratio compares fills made under the same load
on a shared machine; then each one's peak memory in a fresh process."""

from __future__ import annotations

import statistics
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from digests import Digests, run_key
from plan import BIG_SIZE, ENGINES, MAX_FILLS_PER_TURN, SEED, TURN_SECONDS
from worker_processes import Worker, progress, run_peak


@dataclass
class SquareMeasurement:
    """The measurements of one implementation on one square."""

    size: int
    points: int = 0
    seconds: list[float] = field(default_factory=list)
    peak: dict[str, Any] | None = None
    note: str = ""

    @property
    def per_r2(self) -> float:
        return self.points / (self.size * self.size)

    def us_per_point(self, seconds: float) -> float:
        return seconds * 1e6 / self.points if self.points else float("nan")

    @property
    def median_us(self) -> float:
        return self.us_per_point(statistics.median(self.seconds)) if self.seconds else float("nan")

    @property
    def peak_bytes_per_point(self) -> float:
        if not self.peak or not self.points:
            return float("nan")
        grown_kib = int(self.peak["peak_kib"]) - int(self.peak["rss_before_kib"])
        return grown_kib * 1024 / self.points


def measure(
    workers: dict[str, Worker],
    sizes: Sequence[int],
    runs: int,
    big_runs: int,
    peer_limit: float,
    digests: Digests,
    quick: bool,
) -> dict[str, dict[int, SquareMeasurement]]:
    """Times every implementation on every square, taking turns, so that each
    ratio compares fills made under the same load; then measures each one's
    peak memory in a fresh process. A turn is one fill, or several where one
    takes well under TURN_SECONDS (never in a quick run). A peer is left out of
    a square whose fill takes, or is predicted from the square before to take,
    more than peer_limit seconds."""
    impls = list(workers)
    measurements: dict[str, dict[int, SquareMeasurement]] = {impl: {} for impl in impls}
    predicted: dict[str, float] = {}
    for size in sizes:
        key = run_key(size, size, 1, SEED)
        active = []
        for impl in impls:
            measurement = measurements[impl][size] = SquareMeasurement(size)
            if impl not in ENGINES and predicted.get(impl, 0.0) > peer_limit:
                measurement.note = "not run: about %.0f s a fill predicted" % predicted[impl]
            else:
                active.append(impl)
        count = big_runs if size >= BIG_SIZE else runs
        for turn in range(count):
            for impl in list(active):
                measurement = measurements[impl][size]
                # Short fills are repeated within a turn, so that a moment of
                # interference weighs less in the median.
                fills = 1
                if measurement.seconds and not quick:
                    fills = max(1, min(MAX_FILLS_PER_TURN, int(TURN_SECONDS / max(measurement.seconds[-1], 1e-6))))
                for _ in range(fills):
                    reply = workers[impl].request(op="run", size=size, seed=SEED)
                    if impl in ENGINES:
                        digests.check(key, reply["points"], reply["digest"])
                    measurement.points = reply["points"]
                    measurement.seconds.append(reply["seconds"])
                progress(
                    f"{impl:8} {size:5} x {size:<5} turn {turn + 1}/{count}: {fills} x {reply['seconds']:.3f} s, "
                    f"{reply['points']} points"
                )
                if impl not in ENGINES and reply["seconds"] > peer_limit:
                    measurement.note = "stopped: a fill took %.0f s" % reply["seconds"]
                    active.remove(impl)
        for impl in active:
            measurement = measurements[impl][size]
            measurement.peak = run_peak(impl, size, SEED, python=workers[impl].python)
            if impl in ENGINES:
                digests.check(key, measurement.peak["points"], measurement.peak["digest"])
            progress(f"{impl:8} {size:5} x {size:<5} peak: {measurement.peak_bytes_per_point:.0f} bytes/point")
        for impl in impls:
            measurement = measurements[impl][size]
            if measurement.note.startswith("stopped"):
                predicted[impl] = float("inf")
            elif measurement.seconds:
                predicted[impl] = statistics.median(measurement.seconds)
            if impl in predicted:
                # Each peer's cost grows with the area; the next square's is
                # extrapolated from this one's.
                next_size = next((s for s in sizes if s > size), size)
                predicted[impl] *= (next_size / size) ** 2
    return measurements
