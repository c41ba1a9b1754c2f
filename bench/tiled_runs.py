"""The tiled fills that the statistics benchmarks measure, run one way:
bench/cpp/tiled_points once a seed over a range of seeds, with the
rectangle, tile side and seeds declared here once for every script's command
line. bench/tiled_statistics.py (the table of every criterion),
bench/seams.py (the seams of the far edges and the colours) and
bench/tiled_pictures.py (the README's pictures) each take their Fills from
here and report what they measure of them.

Importing this module puts the package of statistics that the tests check
with (tests/python/tiling_statistics) on the path."""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from tiling_statistics import TilingGeometry  # noqa: E402


@dataclass(frozen=True)
class Fills:
    """The tiled fills of one rectangle and tile side (in units of r), one a
    seed, made by `program` (bench/cpp/tiled_points) with `options` of its
    own (a schedule, say) passed on as they are."""

    program: Path
    width: float
    height: float
    tile: float
    seeds: range
    options: tuple[str, ...] = ()
    r: float = 1.0

    def _command(self, *arguments: str) -> list[str]:
        return [str(self.program), "--width", repr(self.width), "--height", repr(self.height), "--r", repr(self.r),
                "--tile", repr(self.tile), *arguments]

    def squares_per_tile(self) -> int:
        """The tiling's own count of lattice squares along a tile side."""
        done = subprocess.run(self._command("--describe"), check=True, capture_output=True, text=True)
        return int(done.stdout)

    def geometry(self, layout: str = "shared", squares: int | None = None) -> TilingGeometry:
        """The tiling laid over the points (`squares` a side, or the
        program's own count)."""
        return TilingGeometry(self.width, self.height, self.r, squares or self.squares_per_tile(), layout=layout)

    def points(self, seed: int, options: Sequence[str] = ()) -> np.ndarray:
        """The fill of `seed`, with `options` after the fills' own, as (N, 2)."""
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "points.bin"
            subprocess.run(self._command("--seed", str(seed), *self.options, *options, "--out", str(path)), check=True)
            return np.fromfile(path, dtype="<f8").reshape(-1, 2)

    def each(self, options: Sequence[str] = ()) -> Iterator[np.ndarray]:
        """The fill of every seed, in order."""
        for seed in self.seeds:
            yield self.points(seed, options)


def add_arguments(parser: argparse.ArgumentParser, *, width: float | None, tile: float, seeds: int) -> None:
    """The options that name the fills: each script's defaults, the same names."""
    parser.add_argument("--program", type=Path, required=True, help="bench/cpp/tiled_points, built")
    parser.add_argument("--width", "--size", dest="width", type=float, default=width, required=width is None,
                        help="the rectangle's width in units of r" + ("" if width is None else f" ({width:g})"))
    parser.add_argument("--height", type=float, help="its height (default: the width)")
    parser.add_argument("--tile", type=float, default=tile, help=f"the tile side in units of r ({tile:g})")
    parser.add_argument("--seeds", type=int, default=seeds, help=f"fills measured, one a seed ({seeds})")
    parser.add_argument("--first-seed", type=int, default=1, help="the first of their seeds (1)")


def from_arguments(arguments: argparse.Namespace, options: Sequence[str] = ()) -> Fills:
    height = arguments.width if arguments.height is None else arguments.height
    seeds = range(arguments.first_seed, arguments.first_seed + arguments.seeds)
    return Fills(arguments.program, arguments.width, height, arguments.tile, seeds, tuple(options))
