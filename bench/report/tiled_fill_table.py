"""The tiled fill with one thread and with every core beside quorvel::Sampler
and the tuned C++ Bridson, and its targets, as bench/cpp/tiled_vs_sequential.cpp
printed them in the same run of bench.sh (its own turns, in one process)."""

from __future__ import annotations

from report.measured import Measured

SCALE_HEADER = [
    "### From C++: one fill of about 10^8 points, the tiled fill against quorvel::Sampler (bench/cpp/tiled_vs_sequential.cpp --scale)",
    "",
    "| implementation | W = H | points | seconds | µs/point | peak GiB above the start | peak bytes/point beyond the points |",
    "|---|---|---|---|---|---|---|",
]


def section(measured: Measured) -> list[str]:
    if measured.tiled_fill is None:
        return []
    return [
        "### From C++: the tiled fill, 1 thread and every core, against quorvel::Sampler and the tuned Bridson "
        "(bench/cpp/tiled_vs_sequential.cpp)",
        "",
    ] + measured.tiled_fill.rstrip("\n").splitlines()


def scale_section(rows: str) -> str:
    """The rows that each --scale fill printed, in one process each, under their header."""
    return "\n".join(SCALE_HEADER + rows.rstrip("\n").splitlines() + [
        "",
        "- Each fill in a process of its own; peak resident memory (VmHWM, reset through /proc/self/clear_refs) "
        "above the resident memory before the fill, less 16 bytes a point for the points returned.",
    ]) + "\n"
