"""The README's pictures of the tiled fill, drawn again from fills:
docs/tiled-border-profile.png (one panel a schedule: each tile filled to the
end, rounds stopping at the powers of one area ratio, and the shipped
schedule), docs/tiled-spectrum.png (the shipped schedule's mean
periodogram beside the sequential sampler's) and docs/tileable-pattern.png
(a periodic box's points laid out as 2 x 2 copies, the copies' edges marked,
with nothing else to show where one ends).

    python bench/tiled_pictures.py --program build/bench/bench/tiled_points [--out docs] [--tileable-only]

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
# The tileable pattern: one periodic box, its copies 2 x 2.
TILEABLE = {"width": 24.0, "height": 16.0, "r": 1.0, "seed": 7, "tile": 4.0}

# The panels, left to right: label and the options of tiled_points. The last
# is the shipped schedule, whose spectrum is drawn too.
SCHEDULES = (
    ("each tile to the end, one colour after another", "--rounds 1"),
    ("16 rounds at the powers of one area ratio", f"--stops {POWERS_OF_ONE_RATIO}"),
    ("the shipped schedule, 17 rounds", ""),
)


def tileable_pattern(program: Path, path: Path) -> None:
    """The periodic box's points as 2 x 2 copies: each point a disk of radius
    r / 2, so that no two disks overlap across a join either, and the copies'
    edges as thin lines."""
    box = TILEABLE
    fills = Fills(program, box["width"], box["height"], box["tile"], range(box["seed"], box["seed"] + 1),
                  ("--periodic", "1"), box["r"])
    points = fills.points(box["seed"])
    plt = pictures._pyplot()
    w, h, r = box["width"], box["height"], box["r"]
    figure, axes = plt.subplots(figsize=(8, 8 * h / w))
    for i in range(2):
        for j in range(2):
            for x, y in points:
                axes.add_patch(plt.Circle((x + i * w, y + j * h), r / 2, color="#1f4e79", linewidth=0))
    for k in range(3):
        axes.axvline(k * w, color="#c0504d", linewidth=0.6, linestyle="--")
        axes.axhline(k * h, color="#c0504d", linewidth=0.6, linestyle="--")
    axes.set_xlim(0, 2 * w)
    axes.set_ylim(0, 2 * h)
    axes.set_aspect("equal")
    axes.set_xticks([])
    axes.set_yticks([])
    axes.set_title(f"one periodic box of {w:g} x {h:g} (r = {r:g}, {len(points)} points) as 2 x 2 copies; dashed: the copies' edges")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", type=Path, required=True, help="bench/cpp/tiled_points, built")
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[1] / "docs")
    parser.add_argument("--threads", type=int, default=0, help="threads of each fill (default: every core)")
    parser.add_argument("--tileable-only", action="store_true", help="draw only docs/tileable-pattern.png (seconds)")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    tileable_pattern(args.program, args.out / "tileable-pattern.png")
    if args.tileable_only:
        return 0

    fills = Fills(args.program, SIZE, SIZE, TILE, range(1, SEEDS + 1))
    geometry = fills.geometry()
    reference = sequential_reference(geometry, fills.seeds, CACHE)
    threads = ["--threads", str(args.threads)] if args.threads else []
    measured = {}
    for label, options in SCHEDULES:
        measured[label] = measure(geometry, fills.each(shlex.split(options) + threads))
        print(f"{label}: measured", file=sys.stderr)
    shipped = SCHEDULES[-1][0]
    pictures.spectra(reference, measured[shipped], shipped, args.out / "tiled-spectrum.png")
    pictures.border_profile(reference, measured, args.out / "tiled-border-profile.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
