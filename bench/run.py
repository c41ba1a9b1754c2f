"""Benchmarks of quorvel_sampling from Python, beside scipy's and the bridson
package's Poisson-disk samplers, and the C++ benchmark's refill figures: one
markdown report on standard output, progress on standard error.

    python bench/run.py [--core-bench BINARY] [--no-peers] [--quick] [--json OUT]
    python bench/run.py --scale          one fill of 10^8 points (needs about 21 GiB)
    python bench/run.py --baseline PY    also times the quorvel_sampling that the
                                         interpreter PY imports (an earlier build)

Every fill of ours is checked against the digest recorded for its arguments in
bench/digests.json: the points of a seed are fixed, so a change is a fault and
ends the run with exit status 1 before any figure is printed.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Sequence
from pathlib import Path

from core_bench import parse_core_bench, run_core_bench
from digests import Digests
from failure import BenchFailure
from machine import machine_facts
from plan import BIG_SIZE, PEERS, QUICK_SIZES, SIZES
from report import compose, tiled_fill_table
from report.measured import Measured
from scale import scale
from turns import measure
from worker_processes import Worker, progress

DEFAULT_DIGESTS = Path(__file__).resolve().parent / "digests.json"


def arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smoke run: small squares, one run each")
    parser.add_argument("--no-peers", action="store_true", help="leave out scipy and bridson")
    parser.add_argument("--scale", action="store_true", help="only one fill of about 10^8 points (needs about 21 GiB available)")
    parser.add_argument("--core-bench", type=Path, help="the C++ benchmark executable, for the refill figures")
    parser.add_argument("--cpp-yardstick", type=Path, help="the table library_vs_bridson printed in this run, for the report")
    parser.add_argument("--cpp-figures", type=Path, help="the figures library_vs_bridson wrote in this run (--json), for the report")
    parser.add_argument("--tiled-table", type=Path, help="the table tiled_vs_sequential printed in this run, for the report")
    parser.add_argument(
        "--tiled-scale", type=Path, help="with --scale: the rows tiled_vs_sequential --scale printed in this run"
    )
    parser.add_argument("--runs", type=int, default=5, help="turns per square (default 5)")
    parser.add_argument("--big-runs", type=int, default=5, help=f"turns from {BIG_SIZE} x {BIG_SIZE} on (default 5)")
    parser.add_argument("--peer-limit", type=float, default=60.0, help="seconds a peer's fill may take (default 60)")
    parser.add_argument("--digests", type=Path, default=DEFAULT_DIGESTS, help="recorded digests (default bench/digests.json)")
    parser.add_argument("--record-digests", action="store_true", help="add digests missing from the file; never replaces one")
    parser.add_argument("--json", type=Path, help="also write the raw figures here")
    parser.add_argument(
        "--baseline",
        metavar="PYTHON",
        help="also time the quorvel_sampling that this interpreter imports (an earlier build), taking turns",
    )
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> int:
    args = arguments(argv)
    try:
        digests = Digests(args.digests, args.record_digests)
        if args.scale:
            if args.tiled_scale is not None:
                sys.stdout.write(tiled_fill_table.scale_section(args.tiled_scale.read_text()) + "\n")
                sys.stdout.flush()
            sys.stdout.write(scale(digests))
            return 0
        sizes = QUICK_SIZES if args.quick else SIZES
        runs = 1 if args.quick else args.runs
        big_runs = 1 if args.quick else min(args.big_runs, args.runs)
        impls = ["ours"] + (["baseline"] if args.baseline else []) + ([] if args.no_peers else list(PEERS))
        facts = machine_facts()
        core = None
        raw_core = None
        if args.core_bench is not None:
            raw_core = run_core_bench(args.core_bench, args.quick)
            core = parse_core_bench(raw_core)
        workers = {
            impl: Worker(impl, args.baseline if impl == "baseline" else sys.executable) for impl in impls
        }
        try:
            info = {impl: worker.request(op="info") for impl, worker in workers.items()}
            measurements = measure(workers, sizes, runs, big_runs, args.peer_limit, digests, args.quick)
        finally:
            for worker in workers.values():
                worker.close()
        facts["load_end"] = machine_facts()["load"]
    except BenchFailure as failure:
        print(failure, file=sys.stderr)
        return 1
    yardstick = args.cpp_yardstick.read_text() if args.cpp_yardstick is not None else None
    cpp_figures = json.loads(args.cpp_figures.read_text()) if args.cpp_figures is not None else None
    tiled = args.tiled_table.read_text() if args.tiled_table is not None else None
    if digests.recorded:
        progress("recorded digests: " + ", ".join(digests.recorded))
    measured = Measured(
        measurements, sizes, core, facts, info, runs, big_runs, args.quick, yardstick, cpp_figures=cpp_figures, tiled_fill=tiled
    )
    sys.stdout.write(compose(measured))
    if args.json is not None:
        raw = {
            "machine": facts,
            "versions": info,
            "measurements": {impl: {str(s): vars(c) for s, c in row.items()} for impl, row in measurements.items()},
            "core_bench": raw_core,
        }
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(raw, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
