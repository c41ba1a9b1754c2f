"""One fill of about 10^8 points (--scale): its time and peak memory, taken in
a process whose address space is capped at what the machine has available."""

from __future__ import annotations

from digests import Digests, run_key
from failure import BenchFailure
from peak_memory import mem_available_bytes
from plan import SEED
from report.numbers import figure
from turns import SquareMeasurement
from worker_processes import progress, run_peak

SCALE_SIZE = 11900  # 0.70 points per r^2 over 11900^2 r^2: about 10^8 points
# The fill's peak was 16.3 GiB, 178 bytes a point above the memory before it
# (the result list alone, list slot, tuple and two floats, is about 130 of
# them); the rest is margin for the interpreter and for a build that needs more.
SCALE_NEEDS_BYTES = 21 * 2**30
# Left to the rest of the machine when the scale run's address space is capped.
SCALE_HEADROOM_BYTES = 512 * 2**20


def scale(digests: Digests) -> str:
    available = mem_available_bytes()
    if available is None or available < SCALE_NEEDS_BYTES:
        have = "unknown" if available is None else "%.1f GiB" % (available / 2**30)
        raise BenchFailure(
            f"--scale needs about {SCALE_NEEDS_BYTES / 2**30:.0f} GiB of available memory "
            f"for {SCALE_SIZE} x {SCALE_SIZE} (about 10^8 points); available: {have}. Not run."
        )
    key = run_key(SCALE_SIZE, SCALE_SIZE, 1, SEED)
    if key not in digests.entries and not digests.record:
        # Said before the fill, not after it: the fill takes many minutes.
        raise BenchFailure(
            f"DIGEST NOT RECORDED for {key} in {digests.path}: record it from a trusted engine with --scale --record-digests"
        )
    progress(f"scale: one fill of {SCALE_SIZE} x {SCALE_SIZE}, r = 1, seed {SEED}")
    result = run_peak("ours", SCALE_SIZE, SEED, address_space_limit=available - SCALE_HEADROOM_BYTES)
    digests.check(key, result["points"], result["digest"])
    measurement = SquareMeasurement(SCALE_SIZE, points=result["points"], seconds=[result["seconds"]], peak=result)
    peak_bytes = (result["peak_kib"] - result["rss_before_kib"]) * 1024
    lines = [
        f"### One fill of about 10^8 points: {SCALE_SIZE} × {SCALE_SIZE}, r = 1, seed {SEED}",
        "",
        "| points | points/r² | seconds | µs/point | peak GiB | peak bytes/point |",
        "|---|---|---|---|---|---|",
        f"| {measurement.points} | {measurement.per_r2:.4f} | {result['seconds']:.1f} | {figure(measurement.median_us)} | "
        f"{peak_bytes / 2**30:.2f} | {figure(measurement.peak_bytes_per_point)} |",
        "",
        f"- Peak measured by {result['method']}, from before the sampler is built to the end of the fill; "
        "the digest matched bench/digests.json.",
    ]
    return "\n".join(lines) + "\n"
