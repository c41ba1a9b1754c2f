#!/usr/bin/env python3
"""Stippling: draw a shaded sphere with dots only.

    python examples/stipple.py --out out/stipple.png

The tiled fill takes a radius map: a 2-D array of radii spanning the square,
read between pixel centres. Here the radius follows the darkness of the
picture, r = r_min / sqrt(darkness), so that the dots are as dense as the
picture is dark and no two are closer than the larger of their radii: blue
noise in every tone, and maximal, so that no light area is left with a gap.
The picture is a formula, so the example needs no image file. Writes a PNG
with matplotlib when it is installed, else an SVG; the same seed gives the
same dots on every machine.
"""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

import quorvel_tiles

R_MIN, R_MAX = 1.0, 8.0  # black and white


def darkness(u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """How dark the picture is at (u, v) of the unit square, 0 (white) to 1
    (black): a sphere lit from the upper left, casting a soft shadow on a
    light floor."""
    dx, dy = (u - 0.45) / 0.3, (v - 0.55) / 0.3
    d2 = dx * dx + dy * dy
    dz = np.sqrt(np.clip(1.0 - d2, 0.0, None))
    lambert = np.clip(-0.5 * dx + 0.6 * dy + 0.62 * dz, 0.0, None)
    sphere = np.clip(1.0 - lambert, 0.0, 1.0) ** 1.4
    sx, sy = (u - 0.59) / 0.345, (v - 0.2) / 0.105
    shadow = np.where(v < 0.45, np.exp(-(sx * sx + sy * sy) * 1.6), 0.0)
    floor = np.clip(0.35 + 0.6 * shadow + 0.2 * (1.0 - v), 0.0, 1.0)
    return np.where(d2 < 1.0, sphere, floor)


def radius_map(pixels: int) -> np.ndarray:
    """The radii at the pixel centres: R_MIN where black, R_MAX where white."""
    centres = (np.arange(pixels) + 0.5) / pixels
    u, v = np.meshgrid(centres, centres)  # row 0 at y = 0
    floor = (R_MIN / R_MAX) ** 2
    return R_MIN / np.sqrt(floor + (1.0 - floor) * darkness(u, v))


def write(points: np.ndarray, size: float, out: Path) -> Path:
    out.parent.mkdir(parents=True, exist_ok=True)
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        out = out.with_suffix(".svg")
        dots = "".join(f'<circle cx="{x:.3f}" cy="{size - y:.3f}" r="0.4"/>' for x, y in points)
        out.write_text(f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size:g} {size:g}">{dots}</svg>\n')
        return out
    fig, ax = plt.subplots(figsize=(6, 6), dpi=120)
    # Dots of diameter 0.8 r_min (the figure is 432 pt wide for `size`), so they never touch.
    ax.scatter(points[:, 0], points[:, 1], s=(0.8 * 432.0 / size) ** 2, c="black", linewidths=0)
    ax.set_xlim(0, size)
    ax.set_ylim(0, size)
    ax.set_aspect("equal")
    ax.set_axis_off()
    fig.subplots_adjust(0, 0, 1, 1)
    fig.savefig(out)
    plt.close(fig)
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=Path("out/stipple.png"), help="picture to write")
    parser.add_argument("--size", type=float, default=200.0, help="side of the square, in units of the smallest r")
    parser.add_argument("--pixels", type=int, default=128, help="rows and columns of the radius map")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args(argv)

    r = radius_map(args.pixels)
    points = quorvel_tiles.fill(args.size, args.size, r=r, seed=args.seed, mask=None)
    out = write(points, args.size, args.out)
    print(f"{len(points)} dots, r from {r.min():.2f} to {r.max():.2f}; wrote {out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
