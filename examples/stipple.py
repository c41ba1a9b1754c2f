#!/usr/bin/env python3
"""Stippling: draw a shaded sphere with dots only.

    python examples/stipple.py --out out/stipple.png

A maximal point set at the finest spacing is thinned by rejection: each point
is kept with probability equal to the darkness of the picture at that place.
Where the picture is black every point stays, so the dots keep the blue-noise
spacing of the set; lighter areas keep a random share of them. The picture is
a formula, so the example needs no image file. Runs with the module and
matplotlib; the rejection draws come from Python's `random` with a fixed seed,
so the picture is the same on every run.
"""

from __future__ import annotations

import argparse
import math
import random
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402

from quorvel_sampling import QuorvelSampler  # noqa: E402


def darkness(x: float, y: float, size: float) -> float:
    """How dark the picture is at (x, y), from 0 (white) to 1 (black): a sphere
    lit from the upper left, casting a soft shadow on a light floor."""
    u, v = x / size, y / size
    cx, cy, radius = 0.45, 0.55, 0.3
    dx, dy = (u - cx) / radius, (v - cy) / radius
    d2 = dx * dx + dy * dy
    if d2 < 1.0:
        dz = math.sqrt(1.0 - d2)
        light = (-0.5, 0.6, 0.62)  # unit vector towards the light
        lambert = max(0.0, dx * light[0] + dy * light[1] + dz * light[2])
        return min(1.0, (1.0 - lambert) ** 1.4)
    sx, sy = (u - cx - 0.14) / (radius * 1.15), (v - 0.2) / (radius * 0.35)
    shadow = math.exp(-(sx * sx + sy * sy) * 1.6) if v < 0.45 else 0.0
    return min(1.0, 0.35 + 0.6 * shadow + 0.2 * (1.0 - v))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=Path("out/stipple.png"), help="picture to write")
    parser.add_argument("--size", type=float, default=200.0, help="side of the square, in units of r")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args(argv)

    size = args.size
    candidates = QuorvelSampler(size, size, 1.0, seed=args.seed).generate()
    keep = random.Random(args.seed)
    dots = [(x, y) for x, y in candidates if x < size and y < size and keep.random() < darkness(x, y, size)]

    fig, ax = plt.subplots(figsize=(6, 6), dpi=120)
    # Dots of diameter 0.8 r (in points: the figure is 432 pt wide for `size` r), so they never touch.
    ax.scatter([p[0] for p in dots], [p[1] for p in dots], s=(0.8 * 432.0 / size) ** 2, c="black", linewidths=0)
    ax.set_xlim(0, size)
    ax.set_ylim(0, size)
    ax.set_aspect("equal")
    ax.set_axis_off()
    fig.subplots_adjust(0, 0, 1, 1)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(args.out)
    plt.close(fig)
    print(f"kept {len(dots)} of {len(candidates)} points; wrote {args.out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
