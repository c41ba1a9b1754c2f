"""The markdown table of a schedule's verdict against the sequential sampler."""

from __future__ import annotations

import numpy as np

from tiling_statistics.border_profile import BAND, COLOURS
from tiling_statistics.measure import Measured, Verdict, verdict


def _pct(value: float, se: float | None = None) -> str:
    text = f"{100.0 * value:+.2f} %"
    return text if se is None else f"{100.0 * value:+.3f} ± {100.0 * se:.3f} %"


def verdict_row(label: str, tiled: Measured, sequential: Measured) -> tuple[str, Verdict]:
    v = verdict(tiled, sequential)
    worst_band = int(np.argmax(np.abs(tiled.all_borders.mean - 1.0)))
    c, b = np.unravel_index(np.argmax(np.abs(tiled.by_colour.mean - 1.0)), tiled.by_colour.mean.shape)
    cells = [
        label,
        _pct(float(v.density.mean), float(v.density.se)),
        f"{_pct(tiled.all_borders.mean[worst_band] - 1.0)} ± {100 * tiled.all_borders.se[worst_band]:.2f} "
        f"({worst_band * BAND:g}–{(worst_band + 1) * BAND:g} r)",
        f"{_pct(tiled.by_colour.mean[c, b] - 1.0)} ± {100 * tiled.by_colour.se[c, b]:.2f} "
        f"({COLOURS[c]}, {b * BAND:g}–{(b + 1) * BAND:g} r)",
        f"{tiled.axis.mean[0]:.3f} / {tiled.axis.mean[1]:.3f} (z {v.axis_z[0]:+.1f} / {v.axis_z[1]:+.1f})",
        f"{np.count_nonzero(np.abs(v.axis_z) > 2)} of {len(v.axis_z)}, the largest {np.max(np.abs(v.axis_z)):.1f} SE",
        f"{v.radial_chi2:.2f}",
        f"{v.neighbour_chi2:.2f}",
        "yes" if v.passed else "no: " + ", ".join(k for k, ok in v.passes.items() if not ok),
    ]
    return "| " + " | ".join(cells) + " |", v


HEADER = (
    "| schedule | points/r² − sequential | worst band, all borders | worst band, one colour's side "
    "| P(1/T) / P(2/T) (z against sequential) | harmonics n/T ≤ 2/r beyond 2 SE | radial χ²/bin | NN χ²/bin | passes |\n"
    "|---|---|---|---|---|---|---|---|---|"
)


def sequential_row(sequential: Measured) -> str:
    worst = float(np.max(np.abs(sequential.all_borders.mean - 1.0)))
    worst_colour = float(np.max(np.abs(sequential.by_colour.mean - 1.0)))
    return (
        f"| sequential sampler (tiling laid over) | {sequential.density.mean:.5f} ± {sequential.density.se:.5f} /r² "
        f"| {_pct(worst)} | {_pct(worst_colour)} | {sequential.axis.mean[0]:.3f} / {sequential.axis.mean[1]:.3f} "
        f"| – | – | – | reference |"
    )


def profile_lines(label: str, m: Measured) -> list[str]:
    """Every band of one schedule's profile, all borders and each colour."""
    bands = len(m.all_borders.mean)
    head = "| " + label + " | " + " | ".join(f"{i * BAND:g}–{(i + 1) * BAND:g}" for i in range(bands)) + " |"
    lines = [head, "|---" * (bands + 1) + "|"]
    rows = [("all borders", m.all_borders.mean, m.all_borders.se)] + [
        (COLOURS[c], m.by_colour.mean[c], m.by_colour.se[c]) for c in range(4)
    ]
    for name, mean, se in rows:
        lines.append("| " + name + " | " + " | ".join(f"{100 * (x - 1):+.1f}±{100 * s:.1f}" for x, s in zip(mean, se)) + " |")
    return lines
