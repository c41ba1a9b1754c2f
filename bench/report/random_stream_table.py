"""The random stream's figures from the C++ benchmark: cycles per byte of each
refill form, next_u64's time per value, and uniform's time per draw."""

from __future__ import annotations

from report.measured import Measured
from report.numbers import figure


def section(measured: Measured) -> list[str]:
    core = measured.core
    if core is None:
        return []
    cycles_per_tick = float(core.context.get("core_cycles_per_tsc_tick", "nan"))
    selected = core.context.get("selected_refill", "?")
    forms = sorted({run.split("/", 1)[1] for run in core.runs if run.startswith("refill/")})
    out = ["### Random stream (C++ benchmark core_bench)", ""]
    out.append(
        "| refill form | cycles/byte (median) | cycles/byte (min) | next_u64 cycles/byte (median) | next_u64 ns/value (median) |"
    )
    out.append("|---|---|---|---|---|")
    for form in forms:
        label = form + (" (selected)" if form == selected else "")
        refill = "refill/" + form
        next_u64 = "next_u64/" + form
        out.append(
            "| %s | %s | %s | %s | %s |"
            % (
                label,
                figure(core.median(refill, "tsc_ticks_per_byte") * cycles_per_tick),
                figure(core.minimum(refill, "tsc_ticks_per_byte") * cycles_per_tick),
                figure(core.median(next_u64, "tsc_ticks_per_byte") * cycles_per_tick),
                figure(core.median(next_u64, "time_per_value") * 1e9),
            )
        )
    out.append("")
    repetitions = max((len(fields.get("real_time", [])) for fields in core.runs.values()), default=0)
    notes = [
        f"Cycles: time-stamp-counter ticks × {cycles_per_tick:.3f} core cycles per tick (measured by core_bench); "
        f"median and minimum over {repetitions} repetitions.",
    ]
    if "uniform" in core.runs:
        notes.append("uniform(low, high) over changing bounds: %s ns/draw (median)." % figure(core.median("uniform", "time_per_draw") * 1e9))
    for run in sorted(core.runs):
        if run.startswith("generate/"):
            notes.append(
                "%s in C++, without Python: %s µs/point (median), %s points."
                % (run, figure(core.median(run, "time_per_point") * 1e6), figure(core.median(run, "points")))
            )
    build_type = core.context.get("library_build_type")
    if build_type:
        notes.append(f"Google Benchmark library build type: {build_type}.")
    return out + ["- " + note for note in notes]
