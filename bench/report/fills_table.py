"""The fills of every implementation on every square: points, times, peak
memory and time per point over ours, with the notes on how they were taken."""

from __future__ import annotations

from core_bench import draws_by_size
from plan import BIG_SIZE, LABELS, MAX_FILLS_PER_TURN, PEERS, SEED, TURN_SECONDS
from report.measured import Measured
from report.numbers import figure, spread


def section(measured: Measured) -> list[str]:
    measurements = measured.measurements
    draws = draws_by_size(measured.core)
    out = ["### Poisson-disk fills of a W × W square, r = 1, seed %d" % SEED, ""]
    header = ["implementation", "W = H", "runs", "points", "points/r²"]
    if draws:
        header.append("draws")
    header += ["µs/point (median)", "µs/point (min–max)", "peak bytes/point", "µs/point ÷ ours"]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for impl, row in measurements.items():
        for size in measured.sizes:
            measurement = row[size]
            ours = measurements["ours"][size]
            if not measurement.seconds:
                values = [LABELS[impl], str(size), "0", "—", "—"] + (["—"] if draws else [])
                values += [measurement.note, "—", "—", "—"]
            else:
                values = [LABELS[impl], str(size), str(len(measurement.seconds)), str(measurement.points)]
                values.append("%.4f" % measurement.per_r2)
                if draws:
                    values.append("%.0f" % draws[size] if impl == "ours" and size in draws else "—")
                median = figure(measurement.median_us) + (" (%s)" % measurement.note if measurement.note else "")
                ratio = "1" if impl == "ours" else figure(measurement.median_us / ours.median_us)
                values += [median, spread(measurement), figure(measurement.peak_bytes_per_point), ratio]
            out.append("| " + " | ".join(values) + " |")
    out.append("")
    out += ["- " + note for note in _notes(measured, bool(draws))]
    return out


def _notes(measured: Measured, draws: bool) -> list[str]:
    measurements = measured.measurements
    if measured.quick:
        turns = "a quick run: one fill a square"
    else:
        turns = "%d turns a square (%d from %d on), a turn repeating a fill shorter than %g s up to %d times" % (
            measured.runs,
            measured.big_runs,
            BIG_SIZE,
            TURN_SECONDS,
            MAX_FILLS_PER_TURN,
        )
    peak_methods = sorted({c.peak["method"] for row in measurements.values() for c in row.values() if c.peak})
    notes = [
        "Times: one `generate()` (scipy: `fill_space()`; bridson: `poisson_disc_samples`) from Python, "
        "on a fresh sampler each run, construction not timed. The implementations, each in its own process, "
        "take turns: %s; runs counts the fills. Median, and the range, over the runs." % turns,
        "Peak: resident memory from before the sampler is built to the end of the fill with its result held, "
        "in a fresh process per implementation and square, minus the resident memory before; measured by %s."
        % (" and ".join(peak_methods) if peak_methods else "—"),
        "Every fill of ours matched the sha256 recorded in bench/digests.json for its arguments.",
    ]
    if "baseline" in measurements:
        notes.append(
            "quorvel_sampling (baseline): the module of an earlier build, imported by another interpreter "
            "(--baseline), taking its turns with this build's; its fills matched the same digests."
        )
    if any(impl in measurements for impl in PEERS):
        notes.append(
            "scipy: radius 1/W on its unit square (the same density), `ncandidates` 30; bridson: its default k = 5. "
            "Neither is maximal, hence their lower points/r²."
        )
    if not draws:
        notes.append(
            "No draws column: the stream values a fill takes are not visible from Python, "
            "and the C++ benchmark reports no count of them."
        )
    return notes
