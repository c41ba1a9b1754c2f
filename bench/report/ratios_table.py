"""The ratios of one run: how our time per point grows with the square, and
each other implementation's time over ours on the same square."""

from __future__ import annotations

import statistics

from report.measured import Measured
from report.numbers import figure


def section(measured: Measured) -> list[str]:
    measurements, sizes = measured.measurements, measured.sizes
    out = ["### Ratios (same run)", "", "| ratio | value |", "|---|---|"]
    ours_row = measurements["ours"]
    base = sizes[0]
    for size in sizes:
        if size > base:
            value = ours_row[size].median_us / ours_row[base].median_us
            out.append(f"| ours, µs/point at {size} ÷ at {base} | {figure(value)} |")
    for impl in measurements:
        if impl == "ours":
            continue
        for size in sizes:
            measurement = measurements[impl][size]
            if measurement.seconds:
                per_point = measurement.median_us / ours_row[size].median_us
                per_fill = statistics.median(measurement.seconds) / statistics.median(ours_row[size].seconds)
                out.append(
                    f"| {impl} ÷ ours at {size}: µs/point (time per fill) | {figure(per_point)} ({figure(per_fill)}) |"
                )
    return out
