"""The README's two pictures of the tiled fill, drawn again from fills:
docs/tiled-border-profile.png (one panel a schedule: each tile filled to the
end, rounds stopping at the powers of one area ratio, and the shipped
schedule) and docs/tiled-spectrum.png (the shipped schedule's mean
periodogram beside the sequential sampler's).

    python bench/tiled_pictures.py --program build/bench/bench/tiled_points [--out docs]

The rectangle, tile side, seeds and schedules are declared here once, so that
the pictures and their captions in the README say the same."""

from __future__ import annotations

import argparse
import shlex
import sys
from pathlib import Path

# First: it puts the statistics that the tests check with on the path.
from tiled_runs import Fills
from tiled_statistics import CACHE, sequential_reference

import statistics_pictures as pictures
from tiling_statistics import measure

SIZE = 260.0
TILE = 16.0
SEEDS = 64
# Round k of 16 stopping at 0.1^(k / 15) of a tile's start area, the last to the end.
POWERS_OF_ONE_RATIO = ",".join(repr(0.1 ** (k / 15)) for k in range(1, 16))
# The panels, left to right: label and the options of tiled_points. The last
# is the shipped schedule, whose spectrum is drawn too.
SCHEDULES = (
    ("each tile to the end, one colour after another", "--rounds 1"),
    ("16 rounds at the powers of one area ratio", f"--stops {POWERS_OF_ONE_RATIO}"),
    ("the shipped schedule, 17 rounds", ""),
)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", type=Path, required=True, help="bench/cpp/tiled_points, built")
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[1] / "docs")
    parser.add_argument("--threads", type=int, default=0, help="threads of each fill (default: every core)")
    args = parser.parse_args()

    fills = Fills(args.program, SIZE, SIZE, TILE, range(1, SEEDS + 1))
    geometry = fills.geometry()
    reference = sequential_reference(geometry, fills.seeds, CACHE)
    threads = ["--threads", str(args.threads)] if args.threads else []
    measured = {}
    for label, options in SCHEDULES:
        measured[label] = measure(geometry, fills.each(shlex.split(options) + threads))
        print(f"{label}: measured", file=sys.stderr)
    args.out.mkdir(parents=True, exist_ok=True)
    shipped = SCHEDULES[-1][0]
    pictures.spectra(reference, measured[shipped], shipped, args.out / "tiled-spectrum.png")
    pictures.border_profile(reference, measured, args.out / "tiled-border-profile.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
