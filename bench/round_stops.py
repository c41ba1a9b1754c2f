"""The stops of a schedule of K rounds that each place the same share of a
tile's points: the fractions of a tile's squares' area at which a lone tile
has placed 1/K, 2/K, ... (K-1)/K of its points, interpolated in the log of
the fraction between the shares that bench/cpp/round_shares measures.

    python bench/round_stops.py --program build/bench/bench/round_shares 16
"""

from __future__ import annotations

import argparse
import subprocess

import numpy as np

# Fractions of the squares' area to measure, from nearly all of it down to
# where almost every point is placed.
FRACTIONS = np.concatenate([1.0 - np.geomspace(0.005, 0.5, 24), np.geomspace(0.45, 1e-5, 32)])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--side", type=float, default=160.0)
    parser.add_argument("rounds", type=int)
    args = parser.parse_args()
    done = subprocess.run(
        [args.program, repr(args.side), *(repr(float(f)) for f in FRACTIONS)], check=True, capture_output=True, text=True
    )
    table = np.array([[float(v) for v in line.split()[:2]] for line in done.stdout.splitlines()])
    fractions = np.concatenate([[1.0], table[:, 0]])
    shares = np.maximum.accumulate(np.concatenate([[0.0], table[:, 1]]))
    stops = np.exp(np.interp(np.arange(1, args.rounds) / args.rounds, shares, np.log(fractions)))
    print(",".join(f"{s:.6g}" for s in stops))


if __name__ == "__main__":
    main()
