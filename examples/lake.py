#!/usr/bin/env python3
"""Trees around a lake: a maximal set of trees on a square of land, none in
the water, denser in the valley than on the hills.

    python examples/lake.py --out out/lake.png

Two rasters go to the tiled fill: a radius map (the spacing of the trees,
1.5 in the valley to 4 on the hills) and a mask (true on land). No tree
stands in the lake, and the shore is covered as closely as the rectangle's
own edges are: the mask is not a rejection after the fact, which would leave
a bare band along it. Writes a PNG with matplotlib when it is installed,
else an SVG.
"""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

import quorvel_tiles


def land(size: float, pixels: int):
    """The radius map and the mask at the pixel centres (row 0 at y = 0): a
    lake with a bay and an island, in a valley running along x."""
    centres = (np.arange(pixels) + 0.5) / pixels * size
    x, y = np.meshgrid(centres, centres)
    u, v = x / size, y / size
    valley = np.abs(v - 0.5 - 0.1 * np.sin(6.0 * u))
    r = 1.5 + 2.5 * np.clip(valley / 0.5, 0.0, 1.0)
    shore = 0.22 + 0.04 * np.sin(5.0 * np.arctan2(v - 0.5, u - 0.45))
    lake = np.hypot(u - 0.45, (v - 0.5) * 1.3) < shore
    island = np.hypot(u - 0.5, v - 0.52) < 0.05
    return r, ~lake | island


def write(points: np.ndarray, mask: np.ndarray, size: float, out: Path) -> Path:
    out.parent.mkdir(parents=True, exist_ok=True)
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        out = out.with_suffix(".svg")
        trees = "".join(f'<circle cx="{x:.3f}" cy="{size - y:.3f}" r="0.6" fill="darkgreen"/>' for x, y in points)
        out.write_text(f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {size:g} {size:g}">{trees}</svg>\n')
        return out
    fig, ax = plt.subplots(figsize=(6, 6), dpi=120)
    ax.imshow(~mask, origin="lower", extent=(0, size, 0, size), cmap="Blues", vmin=0, vmax=2)
    ax.scatter(points[:, 0], points[:, 1], s=(1.2 * 432.0 / size) ** 2, c="darkgreen", linewidths=0)
    ax.set_xlim(0, size)
    ax.set_ylim(0, size)
    ax.set_axis_off()
    fig.subplots_adjust(0, 0, 1, 1)
    fig.savefig(out)
    plt.close(fig)
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=Path("out/lake.png"), help="picture to write")
    parser.add_argument("--size", type=float, default=160.0, help="side of the square")
    parser.add_argument("--pixels", type=int, default=256, help="rows and columns of the map and the mask")
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args(argv)

    r, mask = land(args.size, args.pixels)
    trees = quorvel_tiles.fill(args.size, args.size, r=r, seed=args.seed, mask=mask)
    out = write(trees, mask, args.size, args.out)
    print(f"{len(trees)} trees; wrote {out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
