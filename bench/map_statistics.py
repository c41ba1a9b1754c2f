"""The statistics table of the radius map's fill, from the same fills and
figures that tests/python/test_tiles_map_statistics.py checks: each ramp's
bins against c times the integral of 1 / rho^2, the step's bulks and its
profile across the step, each mask's first bands along its boundary and
along the rectangle's edges, and the tiles' trace on the ramp 1 -> 2. Every
figure a mean over the test's seeds with its standard error. Run as
`.venv/bin/python bench/map_statistics.py`; the figures are in
docs/tiled-fill-design.md."""

from __future__ import annotations

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))

import numpy as np  # noqa: E402

import test_tiles_map_statistics as t  # noqa: E402


def pct(value: float, se: float) -> str:
    return f"{100 * value:+.2f} ± {100 * se:.2f} %"


def main() -> None:
    c = t.constant_density()
    print(f"c (scalar fill, {c.seeds} seeds of {t.C_SIZE:g}²): {c.mean:.5f} ± {c.se:.5f} points per r²")
    for name, (_, _, seeds) in t.RAMPS.items():
        ratios, edges, _ = t.ramp_ratios(name)
        se = np.hypot(ratios.se, float(c.se / c.mean))
        d = ratios.ratio - 1.0
        print(f"ramp {name}, {len(seeds)} seeds: bins {pct(d.min(), se[np.argmin(d)])} to {pct(d.max(), se[np.argmax(d)])}, "
              f"mean {100 * d.mean():+.2f} %, SE {100 * se.min():.2f} to {100 * se.max():.2f} %, "
              f"Poisson SE {100 * ratios.poisson_se.min():.2f} to {100 * ratios.poisson_se.max():.2f} %")
        print("  by bin:", ", ".join(f"{100 * v:+.2f}" for v in d))
    fills = t.step_fills()
    profile = t.step_profile(fills, t.STEP_SIZE, t.STEP_SIZE, t.STEP_AT, t.STEP_BAND, t.STEP_REACH, t.STEP_MARGIN)
    for side, rho in enumerate((1.0, 2.0)):
        ratio = profile.bulk.mean[side] * rho**2 / c.mean
        se = ratio * math.hypot(profile.bulk.se[side] / profile.bulk.mean[side], c.se / c.mean)
        print(f"step, bulk at rho = {rho:g} over c / rho²: {pct(ratio - 1, se)}")
    mean, se = profile.profile.mean, profile.profile.se
    width, lowest = t.depleted_band(profile.centres, mean, se)
    print(f"step: depleted band on the dense side {width:g} units, lowest {lowest * profile.bulk.mean[0] / c.mean:.3f} c")
    sparse = profile.centres > 0
    k = np.flatnonzero(sparse)[np.argmax(mean[sparse])]
    print(f"step: sparse side's largest band {pct(mean[k] - 1, se[k])} at {profile.centres[k]:+.3f}")
    print("  profile:", ", ".join(f"{x:+.3g}:{100 * (m - 1):+.1f}±{100 * s:.1f}" for x, m, s in zip(profile.centres, mean, se)))
    for name in t.MASKS:
        fills = t.mask_fills(name)
        p = t.mask_profile(fills, t.MaskDistance(t.mask_of(name), t.MASK_SIZE, t.MASK_SIZE), 0.25, 3.0, near_edges_only=True)
        print(f"mask {name} ({len(fills)} seeds, {np.mean([len(f) for f in fills]):.0f} points):",
              " | ".join(f"{p.centres[k]:.3f}: mask {p.along_mask.mean[k]:.3f}±{p.along_mask.se[k]:.3f}, "
                         f"edges {p.along_edges.mean[k]:.3f}±{p.along_edges.se[k]:.3f}" for k in range(4)))
    rho = t.rho_along_x(t.ramp_map(1.0, 2.0), t.TILE_SIZE)
    by_colour = t.Estimate.over_seeds([t.weighted_colour_profile(t.TILE_GEOMETRY, p, rho(p[:, 0]) ** 2) for p in t.tile_fills(t.TILE)])
    worst = np.unravel_index(np.argmax(np.abs(by_colour.mean - 1.0)), by_colour.mean.shape)
    print(f"tiles: worst colour band {pct(by_colour.mean[worst] - 1, by_colour.se[worst])} "
          f"({t.COLOURS[worst[0]]}, band {worst[1]}), SE at most {100 * by_colour.se.max():.2f} %")
    tiled, other = (t.Estimate.over_seeds([t.axis_periodogram(t.TILE_GEOMETRY, p) for p in t.tile_fills(s)]) for s in (t.TILE, t.OTHER_TILE))
    d = t.difference(tiled, other)
    for n in t.SEAM_HARMONICS:
        print(f"tiles: P({n}/T) {tiled.mean[n - 1]:.4f} ± {tiled.se[n - 1]:.4f} against {other.mean[n - 1]:.4f} ± "
              f"{other.se[n - 1]:.4f}: {d.mean[n - 1] / d.se[n - 1]:+.2f} SE")


if __name__ == "__main__":
    main()
