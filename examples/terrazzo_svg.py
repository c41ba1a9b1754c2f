#!/usr/bin/env python3
"""A terrazzo pattern as SVG: stones that never overlap, with nothing but the module.

    python examples/terrazzo_svg.py [--out PATH] [--width W] [--height H] [--r R] [--seed SEED]

(defaults: out/terrazzo.svg, 120 by 80, r 2, seed 3). Every point of the set
becomes a stone of random size and colour. Points are at least r apart, so
stones of radius at most r/2 never touch; the set is maximal, so no gap is
wider than about 2r. Points can lie a little beyond the far edges of the
rectangle; the SVG's view box cuts their stones off there, like a slab sawn to
size.

examples/terrazzo_svg.cpp takes the same arguments and writes the same bytes:
the same points, the stones drawn from the same small generator in the same
order, with the same arithmetic and the same number formats.
"""

from __future__ import annotations

import argparse
import math
from pathlib import Path

from quorvel_sampling import QuorvelSampler

PALETTE = ("#b5523b", "#d9a441", "#3e6259", "#8c9a8e", "#f2e6d0", "#5a4a42")
MASK = (1 << 64) - 1


class Decor:
    """The stones' sizes, shapes and colours: SplitMix64, as the C++ twin draws
    them, rather than Python's own generator, so that both draw the same stones."""

    def __init__(self, seed: int) -> None:
        self.state = seed & MASK

    def next(self) -> int:
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def unit(self) -> float:
        """A draw from [0, 1), 53 bits."""
        return (self.next() >> 11) * 2.0**-53

    def below(self, n: int) -> int:
        return int(self.unit() * n)


def stone(x: float, y: float, radius: float, decor: Decor) -> str:
    """An irregular polygon around (x, y) that stays within `radius` of it."""
    corners = 5 + decor.below(5)
    turn = decor.unit() * 2.0 * math.pi
    outline = []
    for i in range(corners):
        angle = turn + 2.0 * math.pi * (i + 0.3 * decor.unit()) / corners
        reach = radius * (0.75 + 0.25 * decor.unit())
        outline.append(f"{x + reach * math.cos(angle):.3f},{y + reach * math.sin(angle):.3f}")
    return f'<polygon points="{" ".join(outline)}" fill="{PALETTE[decor.below(len(PALETTE))]}"/>'


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], allow_abbrev=False)
    parser.add_argument("--out", default="out/terrazzo.svg", help="SVG file to write")
    parser.add_argument("--width", type=float, default=120.0)
    parser.add_argument("--height", type=float, default=80.0)
    parser.add_argument("--r", type=float, default=2.0, help="minimum distance between stone centres")
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args(argv)

    points = QuorvelSampler(args.width, args.height, args.r, seed=args.seed).generate()
    decor = Decor(args.seed)
    stones = [stone(x, y, args.r / 2 * (0.6 + 0.4 * decor.unit()), decor) for x, y in points]
    svg = "\n".join(
        [
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {args.width:g} {args.height:g}" '
            f'width="{args.width * 6:g}" height="{args.height * 6:g}">',
            f'<rect width="{args.width:g}" height="{args.height:g}" fill="#ece4d6"/>',
            *stones,
            "</svg>",
        ]
    )
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes((svg + "\n").encode("utf-8"))
    print(f"{len(points)} stones; wrote {args.out}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
