#!/usr/bin/env python3
"""A terrazzo pattern as SVG: stones that never overlap, with nothing but the module.

    python examples/terrazzo_svg.py --out out/terrazzo.svg

Every point of the set becomes a stone of random size and colour. Points are
at least r apart, so stones of radius at most r/2 never touch; the set is
maximal, so no gap is wider than about 2r. Points can lie a little beyond
the far edges of the rectangle; the SVG's view box cuts their stones off there,
like a slab sawn to size.
"""

from __future__ import annotations

import argparse
import math
import random
from pathlib import Path

from quorvel_sampling import QuorvelSampler

PALETTE = ("#b5523b", "#d9a441", "#3e6259", "#8c9a8e", "#f2e6d0", "#5a4a42")


def stone(x: float, y: float, radius: float, rng: random.Random) -> str:
    """An irregular polygon around (x, y) that stays within `radius` of it."""
    corners = rng.randint(5, 9)
    turn = rng.random() * 2.0 * math.pi
    outline = []
    for i in range(corners):
        angle = turn + 2.0 * math.pi * (i + 0.3 * rng.random()) / corners
        reach = radius * (0.75 + 0.25 * rng.random())
        outline.append(f"{x + reach * math.cos(angle):.3f},{y + reach * math.sin(angle):.3f}")
    return f'<polygon points="{" ".join(outline)}" fill="{rng.choice(PALETTE)}"/>'


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=Path("out/terrazzo.svg"), help="SVG file to write")
    parser.add_argument("--width", type=float, default=120.0)
    parser.add_argument("--height", type=float, default=80.0)
    parser.add_argument("--r", type=float, default=2.0, help="minimum distance between stone centres")
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args(argv)

    points = QuorvelSampler(args.width, args.height, args.r, seed=args.seed).generate()
    rng = random.Random(args.seed)
    stones = [stone(x, y, args.r / 2 * (0.6 + 0.4 * rng.random()), rng) for x, y in points]
    svg = "\n".join(
        [
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {args.width:g} {args.height:g}" '
            f'width="{args.width * 6:g}" height="{args.height * 6:g}">',
            f'<rect width="{args.width:g}" height="{args.height:g}" fill="#ece4d6"/>',
            *stones,
            "</svg>",
        ]
    )
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(svg + "\n", encoding="utf-8")
    print(f"{len(points)} stones; wrote {args.out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
