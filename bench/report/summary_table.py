"""The one table a reader wants first: every implementation, from Python and
from C++, at every square, as time a point and as time per unit of area. Per
point favours a sampler that places fewer points; per area (µs per r², time
a point times points per r²) compares the cost of filling the same square."""

from __future__ import annotations

from plan import LABELS
from report.measured import Measured
from report.numbers import figure

# The C++ program's rows, by the names its JSON gives them, in this order, with
# the labels its own table gives them.
CPP_IMPLEMENTATIONS = {
    "quorvel::Sampler": "quorvel::Sampler",
    "bridson_cpp_k30": "textbook Bridson, k = 30",
    "tuned_bridson_cpp_k30": "tuned Bridson, k = 30",
}


def _rows(measured: Measured) -> list[tuple[str, dict[int, tuple[float, float]]]]:
    """(label, size -> (µs a point, points per r²)) for each implementation measured."""
    rows = []
    for impl, squares in measured.measurements.items():
        rows.append((
            f"{LABELS[impl]} (Python)",
            {size: (m.median_us, m.per_r2) for size, m in squares.items() if m.seconds},
        ))
    if measured.cpp_figures is not None:
        for impl, label in CPP_IMPLEMENTATIONS.items():
            figures = [row for row in measured.cpp_figures["rows"] if row["implementation"] == impl]
            if figures:
                rows.append((
                    f"{label} (C++)",
                    {row["size"]: (row["us_per_point_median"], row["points_per_r2"]) for row in figures},
                ))
    return rows


def section(measured: Measured) -> list[str]:
    sizes = measured.sizes
    out = [
        "### Time a point and time per unit of area, r = 1 (medians)",
        "",
        "| implementation | points/r² | per | " + " | ".join(f"W = {size}" for size in sizes) + " |",
        "|---|---|---|" + "---|" * len(sizes),
    ]
    for label, figures in _rows(measured):
        densities = [figures[size][1] for size in sizes if size in figures]
        density = "%.2f" % densities[-1] if densities else "—"
        per_point = [figure(figures[size][0]) if size in figures else "—" for size in sizes]
        per_area = [figure(figures[size][0] * figures[size][1]) if size in figures else "—" for size in sizes]
        out.append(f"| {label} | {density} | µs a point | " + " | ".join(per_point) + " |")
        out.append(f"| | | µs per r² | " + " | ".join(per_area) + " |")
    out += [
        "",
        "- µs per r²: the time a point times the points per r² of the same fill, the cost of filling a unit of area;"
        " points/r² as at the largest square measured. A dash: not measured (a peer left out of the larger squares).",
    ]
    return out
