"""The statistics of the tiled fill against the sequential sampler: for each
schedule named, the fills of many seeds and one table of figures with their
standard errors (tests/python/tiling_statistics), beside the sequential sampler's
fills of the same rectangle with the tiling laid over them.

    python bench/tiled_statistics.py --program build/bench/bench/tiled_points \
        [--size 260 | --width W --height H] [--tile 16] [--seeds 64] [--first-seed 1]
        [--schedule '--rounds 8 --last 0.1' ...] [--json OUT]

The fills are bench/tiled_runs.py's, as for bench/seams.py.

Each --schedule is options of the program's own, passed on as they are
(say `--rounds 8 --last 0.1`), with a label before a colon if wanted
(`'plain: --rounds 1'`); none measures the default schedule."""

from __future__ import annotations

import argparse
import hashlib
import json
import pickle
import shlex
import sys
import time
from pathlib import Path

# First: it puts the statistics that the tests check with on the path.
import tiled_runs
from tiled_runs import ROOT

from tiling_statistics import Measured, TilingGeometry, measure
from tiling_statistics.sources import sequential
from statistics_table import HEADER, profile_lines, sequential_row, verdict_row

CACHE = ROOT / "build" / "statistics"
STATISTICS = ROOT / "tests" / "python" / "tiling_statistics"
# The modules whose code the figures depend on.
MEASURING = ("geometry", "border_profile", "spectrum", "neighbours", "estimates", "measure")


def sequential_reference(geometry: TilingGeometry, seeds: range, cache: Path) -> Measured:
    """The sequential sampler's figures over `seeds`, measured once for a
    tiling and a version of the statistics' code, and kept: its points for a
    seed never change."""
    code = hashlib.sha256(b"".join((STATISTICS / f"{m}.py").read_bytes() for m in MEASURING)).hexdigest()[:12]
    # Seeds from 1 by their number alone, as they were named before a first seed could be chosen.
    counted = f"{len(seeds)}" if seeds.start == 1 else f"{seeds.start}-{seeds.stop - 1}"
    name = f"sequential_{geometry.width:g}x{geometry.height:g}_r{geometry.r:g}_n{geometry.squares_per_tile}_{counted}_{code}"
    path = cache / (name + ".pickle")
    if path.exists():
        with path.open("rb") as file:
            return pickle.load(file)
    started = time.monotonic()
    reference = measure(geometry, sequential(geometry.width, geometry.height, geometry.r, seeds))
    print(f"sequential: {time.monotonic() - started:.0f} s", file=sys.stderr)
    cache.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as file:
        pickle.dump(reference, file)
    return reference


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    tiled_runs.add_arguments(parser, width=260.0, tile=16.0, seeds=64)
    parser.add_argument("--squares", type=int, help="lattice squares a tile side (default: from --tile)")
    parser.add_argument("--schedule", action="append", default=[])
    parser.add_argument("--profiles", action="store_true", help="also print every band of every profile")
    parser.add_argument("--json", type=Path)
    parser.add_argument(
        "--cache", type=Path, default=CACHE, help=f"where the sequential sampler's figures are kept between runs ({CACHE})"
    )
    parser.add_argument(
        "--pictures", type=Path, help="draw the spectra of the last schedule and the profiles of every one into this folder"
    )
    args = parser.parse_args()

    fills = tiled_runs.from_arguments(args)
    geometry = fills.geometry(squares=args.squares)
    n = geometry.squares_per_tile
    reference = sequential_reference(geometry, fills.seeds, args.cache)
    extent = f"W = H = {fills.width:g} r" if fills.width == fills.height else f"W = {fills.width:g} r, H = {fills.height:g} r"
    lines = [
        f"{extent}, tiles of {n} squares ({geometry.tile_side:.3f} r), {args.seeds} seeds",
        "",
        HEADER,
        sequential_row(reference),
    ]
    profiles = profile_lines("sequential", reference)
    measured = {}
    raw = {"geometry": vars(geometry) | {"tile_side": geometry.tile_side}, "variants": {}}
    for schedule in args.schedule or [""]:
        # "label: options", or the options alone as their own label.
        label, _, given = schedule.rpartition(":") if ":" in schedule else (schedule, "", schedule)
        options = shlex.split(given)
        schedule = label.strip()
        started = time.monotonic()
        m = measure(geometry, fills.each(options))
        print(f"{schedule or 'default'}: {time.monotonic() - started:.0f} s", file=sys.stderr)
        measured[schedule or "default"] = m
        row, v = verdict_row(schedule or "default", m, reference)
        lines.append(row)
        profiles += [""] + profile_lines(schedule or "default", m)
        raw["variants"][schedule or "default"] = {
            "density_difference": [float(v.density.mean), float(v.density.se)],
            "all_borders": [m.all_borders.mean.tolist(), m.all_borders.se.tolist()],
            "by_colour": [m.by_colour.mean.tolist(), m.by_colour.se.tolist()],
            "axis_z": v.axis_z.tolist(),
            "radial_chi2": v.radial_chi2,
            "neighbour_chi2": v.neighbour_chi2,
            "passes": {name: bool(ok) for name, ok in v.passes.items()},
        }
        print("\n".join(lines[-1:]), file=sys.stderr)
    print("\n".join(lines))
    if args.profiles:
        print("\nProfiles: density ÷ bulk − 1 in % (± SE), by distance to the nearest tile border in r\n")
        print("\n".join(profiles))
    if args.pictures:
        import statistics_pictures as pictures

        args.pictures.mkdir(parents=True, exist_ok=True)
        # What the pictures show, kept so that they can be drawn again without the fills.
        CACHE.mkdir(parents=True, exist_ok=True)
        with (CACHE / "pictures.pickle").open("wb") as file:
            pickle.dump((reference, measured), file)
        label = list(measured)[-1]
        pictures.spectra(reference, measured[label], label, args.pictures / "tiled-spectrum.png")
        pictures.border_profile(reference, measured, args.pictures / "tiled-border-profile.png")
    if args.json:
        args.json.write_text(json.dumps(raw, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
