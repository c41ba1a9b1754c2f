"""The pictures of docs/: the tiled fill's mean periodogram beside the
sequential sampler's, with their radial averages, and the border profile of
each colour's side and of all borders, against the 3 % band."""

from __future__ import annotations

import textwrap
from pathlib import Path

import numpy as np

from tiling_statistics.border_profile import BAND, COLOURS
from tiling_statistics.measure import PROFILE_LIMIT, Measured
from tiling_statistics.spectrum import RADIAL_TOP, radial_bin_edges


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def spectra(sequential: Measured, tiled: Measured, label: str, path: Path) -> None:
    plt = _pyplot()
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.8), gridspec_kw={"width_ratios": [1, 1, 1.25]})
    extent = (-RADIAL_TOP, RADIAL_TOP, -RADIAL_TOP, RADIAL_TOP)
    for axis, m, name in ((axes[0], sequential, "sequential sampler"), (axes[1], tiled, f"tiled fill ({label})")):
        shown = axis.imshow(m.image, origin="lower", extent=extent, cmap="magma", vmin=0.0, vmax=2.0)
        axis.set_title("\n".join(textwrap.wrap(f"{name}: mean periodogram, {m.density.seeds} seeds", 36)), fontsize="medium")
        axis.set_xlabel("fx · r")
        axis.set_ylabel("fy · r")
    figure.colorbar(shown, ax=axes[:2], shrink=0.8)
    edges = radial_bin_edges()
    centres = 0.5 * (edges[1:] + edges[:-1])
    for m, name, style in ((sequential, "sequential sampler", "-"), (tiled, f"tiled fill ({label})", "--")):
        axes[2].plot(centres, m.radial.mean, style, label=name)
        axes[2].fill_between(centres, m.radial.mean - 2 * m.radial.se, m.radial.mean + 2 * m.radial.se, alpha=0.3)
    axes[2].set_xlabel("|f| · r")
    axes[2].set_ylabel("radially averaged periodogram (± 2 SE)")
    axes[2].legend()
    axes[2].grid(alpha=0.3)
    figure.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(figure)


def border_profile(sequential: Measured, tiled: dict[str, Measured], path: Path) -> None:
    """One panel a tiled schedule, the sequential sampler's all-border profile in each."""
    plt = _pyplot()
    figure, axes = plt.subplots(1, len(tiled), figsize=(6.5 * len(tiled), 4.6), squeeze=False)
    bands = len(sequential.all_borders.mean)
    centres = (np.arange(bands) + 0.5) * BAND
    for axis, (label, m) in zip(axes[0], tiled.items()):
        axis.axhspan(-100 * PROFILE_LIMIT, 100 * PROFILE_LIMIT, color="0.9", label="± 3 %")
        axis.errorbar(centres, 100 * (sequential.all_borders.mean - 1), 200 * sequential.all_borders.se,
                      color="0.4", linestyle=":", capsize=2, label="sequential sampler, all borders")
        axis.errorbar(centres, 100 * (m.all_borders.mean - 1), 200 * m.all_borders.se, color="black",
                      linewidth=2, capsize=2, label="all borders")
        for c in range(4):
            axis.errorbar(centres + 0.02 * (c - 1.5), 100 * (m.by_colour.mean[c] - 1), 200 * m.by_colour.se[c],
                          capsize=2, label=f"colour {COLOURS[c]}'s side")
        axis.set_title("\n".join(textwrap.wrap(f"{label}, {m.density.seeds} seeds", 48)), fontsize="medium")
        axis.set_xlabel("distance to the nearest tile border (r)")
        axis.grid(alpha=0.3)
    for axis in axes[0]:
        axis.set_ylabel("density ÷ bulk − 1 (%, ± 2 SE)")
    axes[0][-1].legend(fontsize="small")
    figure.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(figure)
