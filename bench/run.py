"""Benchmarks of quorvel_sampling from Python, beside scipy's and the bridson
package's Poisson-disk samplers, and the C++ benchmark's refill figures: one
markdown report on standard output, progress on standard error.

    python bench/run.py [--core-bench BINARY] [--no-peers] [--quick] [--json OUT]
    python bench/run.py --scale          one fill of 10^8 points (about 19 GiB)
    python bench/run.py --baseline PY    also times the quorvel_sampling that the
                                         interpreter PY imports (an earlier build)

Every fill of ours is checked against the digest recorded for its arguments in
bench/digests.json: the points of a seed are fixed, so a change is a fault and
ends the run with exit status 1 before any figure is printed.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from harness import machine_facts, mem_available_bytes, run_key

BENCH_DIR = Path(__file__).resolve().parent
WORKER = BENCH_DIR / "worker.py"
DEFAULT_DIGESTS = BENCH_DIR / "digests.json"

SIZES = (100, 300, 1000, 3000)
QUICK_SIZES = (30, 100)
# From this size on, a fill of ours takes long enough that fewer runs do.
BIG_SIZE = 3000
SEED = 1
# A turn of an implementation repeats a fill shorter than this, up to this many times.
TURN_SECONDS = 0.5
MAX_FILLS_PER_TURN = 25
PEERS = ("scipy", "bridson")
# Fills of our engine, checked against the digests: this build's, and the
# baseline's when one is given.
ENGINES = ("ours", "baseline")
LABELS = {
    "ours": "quorvel_sampling",
    "baseline": "quorvel_sampling (baseline)",
    "scipy": "scipy.stats.qmc.PoissonDisk",
    "bridson": "bridson.poisson_disc_samples",
}
# Set on some processors for older OpenBLAS builds; they slow a current numpy.
OPENBLAS_OVERRIDES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")

SCALE_SIZE = 11900  # 0.71 points per r^2 over 11900^2 r^2: about 10^8 points
# Peak resident memory is about 200 bytes a point at 3000 x 3000 (the result
# list alone, list slot, tuple and two floats, is about 130 of them), so 10^8
# points need about 19 GiB; the rest is margin.
SCALE_NEEDS_BYTES = 21 * 2**30
# Left to the rest of the machine when the scale run's address space is capped.
SCALE_HEADROOM_BYTES = 512 * 2**20


class BenchFailure(Exception):
    """A run that must not produce figures: a wrong digest, a failed worker."""


# ---------------------------------------------------------------- digests


class Digests:
    """The recorded (points, sha256) of each sampler's arguments. Entries are
    only ever added (with --record-digests), never replaced: a new value for
    the same seed means the engine changed its output."""

    def __init__(self, path: Path, record: bool) -> None:
        self.path = path
        self.record = record
        self.recorded: list[str] = []
        try:
            self.entries: dict[str, dict[str, Any]] = json.loads(path.read_text())["runs"]
        except FileNotFoundError:
            if not record:
                raise BenchFailure(f"DIGEST FILE MISSING: {path}") from None
            self.entries = {}

    def check(self, key: str, points: int, digest: str) -> None:
        entry = self.entries.get(key)
        if entry is None:
            if not self.record:
                raise BenchFailure(
                    f"DIGEST NOT RECORDED for {key} in {self.path}: record it from a trusted engine with --record-digests"
                )
            self.entries[key] = {"points": points, "sha256": digest}
            self.recorded.append(key)
            self._save()
            return
        if entry["points"] != points or entry["sha256"] != digest:
            raise BenchFailure(
                f"DIGEST MISMATCH for {key}: {points} points with sha256 {digest}, "
                f"recorded {entry['points']} points with sha256 {entry['sha256']}. "
                "The points of a fixed seed have changed: the engine is broken."
            )

    def _save(self) -> None:
        document = {
            "about": "sha256 of the points of QuorvelSampler(W, H, r, seed).generate(), "
            "packed as little-endian doubles x0, y0, x1, y1, ...",
            "runs": dict(sorted(self.entries.items(), key=lambda item: _key_order(item[0]))),
        }
        self.path.write_text(json.dumps(document, indent=2) + "\n")


def _key_order(key: str) -> tuple[int, str]:
    match = re.match(r"(\d+)x", key)
    return (int(match.group(1)) if match else 0, key)


# ---------------------------------------------------------------- workers


def _worker_env(impl: str) -> dict[str, str]:
    env = dict(os.environ)
    if impl == "scipy":
        for name in OPENBLAS_OVERRIDES:
            env.pop(name, None)
    return env


class Worker:
    """A persistent worker process for one implementation (worker.py serve)."""

    def __init__(self, impl: str, python: str = sys.executable) -> None:
        self.impl = impl
        self.python = python
        self._stderr = tempfile.TemporaryFile(mode="w+")
        self._process = subprocess.Popen(
            [python, str(WORKER), "serve", impl],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self._stderr,
            text=True,
            env=_worker_env(impl),
        )

    def request(self, **request: Any) -> dict[str, Any]:
        assert self._process.stdin is not None and self._process.stdout is not None
        try:
            self._process.stdin.write(json.dumps(request) + "\n")
            self._process.stdin.flush()
            line = self._process.stdout.readline()
        except BrokenPipeError:
            line = ""
        if not line:
            self._process.wait()
            self._stderr.seek(0)
            raise BenchFailure(
                f"{LABELS[self.impl]} worker ended (exit status {self._process.returncode}):\n{self._stderr.read()}"
            )
        reply: dict[str, Any] = json.loads(line)
        if "error" in reply:
            raise BenchFailure(f"{LABELS[self.impl]} failed on {request}: {reply['error']}")
        return reply

    def close(self) -> None:
        if self._process.stdin is not None:
            self._process.stdin.close()
        self._process.wait()
        self._stderr.close()


def run_peak(
    impl: str, size: int, seed: int, address_space_limit: int | None = None, python: str = sys.executable
) -> dict[str, Any]:
    """One fill in a fresh process (worker.py peak), with its peak memory."""
    command = [python, str(WORKER), "peak", impl, str(size), str(seed)]
    if address_space_limit is not None:
        command += ["--address-space-limit", str(address_space_limit)]
    done = subprocess.run(command, capture_output=True, text=True, env=_worker_env(impl))
    if done.returncode != 0:
        raise BenchFailure(
            f"{LABELS[impl]} peak-memory run at {size} x {size} failed (exit status {done.returncode}):\n{done.stderr}"
        )
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def progress(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- measuring


@dataclass
class Cell:
    """The measurements of one implementation on one square."""

    size: int
    points: int = 0
    seconds: list[float] = field(default_factory=list)
    peak: dict[str, Any] | None = None
    note: str = ""

    @property
    def per_r2(self) -> float:
        return self.points / (self.size * self.size)

    def us_per_point(self, seconds: float) -> float:
        return seconds * 1e6 / self.points if self.points else float("nan")

    @property
    def median_us(self) -> float:
        return self.us_per_point(statistics.median(self.seconds)) if self.seconds else float("nan")

    @property
    def peak_bytes_per_point(self) -> float:
        if not self.peak or not self.points:
            return float("nan")
        grown_kib = int(self.peak["peak_kib"]) - int(self.peak["rss_before_kib"])
        return grown_kib * 1024 / self.points


def measure(
    workers: dict[str, Worker],
    sizes: Sequence[int],
    runs: int,
    big_runs: int,
    peer_limit: float,
    digests: Digests,
    quick: bool,
) -> dict[str, dict[int, Cell]]:
    """Times every implementation on every square, taking turns, so that each
    ratio compares fills made under the same load; then measures each one's
    peak memory in a fresh process. A turn is one fill, or several where one
    takes well under TURN_SECONDS (never in a quick run). A peer is left out of
    a square whose fill takes, or is predicted from the square before to take,
    more than peer_limit seconds."""
    impls = list(workers)
    cells: dict[str, dict[int, Cell]] = {impl: {} for impl in impls}
    predicted: dict[str, float] = {}
    for size in sizes:
        key = run_key(size, size, 1, SEED)
        active = []
        for impl in impls:
            cell = cells[impl][size] = Cell(size)
            if impl not in ENGINES and predicted.get(impl, 0.0) > peer_limit:
                cell.note = "not run: about %.0f s a fill predicted" % predicted[impl]
            else:
                active.append(impl)
        count = big_runs if size >= BIG_SIZE else runs
        for turn in range(count):
            for impl in list(active):
                cell = cells[impl][size]
                # Short fills are repeated within a turn, so that a moment of
                # interference weighs less in the median.
                fills = 1
                if cell.seconds and not quick:
                    fills = max(1, min(MAX_FILLS_PER_TURN, int(TURN_SECONDS / max(cell.seconds[-1], 1e-6))))
                for _ in range(fills):
                    reply = workers[impl].request(op="run", size=size, seed=SEED)
                    if impl in ENGINES:
                        digests.check(key, reply["points"], reply["digest"])
                    cell.points = reply["points"]
                    cell.seconds.append(reply["seconds"])
                progress(
                    f"{impl:8} {size:5} x {size:<5} turn {turn + 1}/{count}: {fills} x {reply['seconds']:.3f} s, "
                    f"{reply['points']} points"
                )
                if impl not in ENGINES and reply["seconds"] > peer_limit:
                    cell.note = "stopped: a fill took %.0f s" % reply["seconds"]
                    active.remove(impl)
        for impl in active:
            cell = cells[impl][size]
            cell.peak = run_peak(impl, size, SEED, python=workers[impl].python)
            if impl in ENGINES:
                digests.check(key, cell.peak["points"], cell.peak["digest"])
            progress(f"{impl:8} {size:5} x {size:<5} peak: {cell.peak_bytes_per_point:.0f} bytes/point")
        for impl in impls:
            cell = cells[impl][size]
            if cell.note.startswith("stopped"):
                predicted[impl] = float("inf")
            elif cell.seconds:
                predicted[impl] = statistics.median(cell.seconds)
            if impl in predicted:
                # Each peer's cost grows with the area; the next square's is
                # extrapolated from this one's.
                next_size = next((s for s in sizes if s > size), size)
                predicted[impl] *= (next_size / size) ** 2
    return cells


# ---------------------------------------------------------------- C++ benchmark


def run_core_bench(binary: Path, quick: bool) -> dict[str, Any]:
    command = [str(binary), "--benchmark_format=json", "--benchmark_enable_random_interleaving=true"]
    if quick:
        command += ["--benchmark_repetitions=1", "--benchmark_min_time=0.05", "--benchmark_filter=refill|next_u64|uniform"]
    else:
        command += ["--benchmark_repetitions=5"]
    progress("core_bench: " + " ".join(command[1:]))
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchFailure(f"{binary} failed (exit status {done.returncode}):\n{done.stderr}")
    document: dict[str, Any] = json.loads(done.stdout)
    return document


@dataclass
class CoreFigures:
    context: dict[str, Any]
    # run name -> field -> values over the repetitions
    runs: dict[str, dict[str, list[float]]]

    def values(self, run: str, name: str) -> list[float]:
        return self.runs.get(run, {}).get(name, [])

    def median(self, run: str, name: str) -> float:
        values = self.values(run, name)
        return statistics.median(values) if values else float("nan")

    def minimum(self, run: str, name: str) -> float:
        values = self.values(run, name)
        return min(values) if values else float("nan")


def parse_core_bench(document: dict[str, Any]) -> CoreFigures:
    """Groups the per-repetition entries by benchmark; the medians and minima
    are taken here, so that any number of repetitions (even one) works."""
    runs: dict[str, dict[str, list[float]]] = {}
    for entry in document.get("benchmarks", []):
        if entry.get("run_type", "iteration") != "iteration":
            continue
        # Options set in the code (min_time) are appended to the name.
        name = re.sub(r"/min_time:[0-9.]+s?$", "", entry.get("run_name", entry["name"]))
        fields = runs.setdefault(name, {})
        for key, value in entry.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                fields.setdefault(key, []).append(float(value))
    return CoreFigures(document.get("context", {}), runs)


def draws_by_size(core: CoreFigures | None) -> dict[int, float]:
    """Stream values taken by generate, where the C++ benchmark counts them."""
    if core is None:
        return {}
    found = {}
    for run, fields in core.runs.items():
        match = re.fullmatch(r"generate/(\d+)x(\d+)_r1_seed(\d+)", run)
        if match and match.group(1) == match.group(2) and int(match.group(3)) == SEED and fields.get("draws"):
            found[int(match.group(1))] = statistics.median(fields["draws"])
    return found


# ---------------------------------------------------------------- report


def _num(value: float, digits: int = 3) -> str:
    if value != value:  # NaN
        return "—"
    if value >= 10 ** digits:
        return "%.0f" % value
    return "%.*g" % (digits, value)


def _spread(cell: Cell) -> str:
    if len(cell.seconds) < 2:
        return "—"
    return "%s–%s" % (_num(cell.us_per_point(min(cell.seconds))), _num(cell.us_per_point(max(cell.seconds))))


def report(
    cells: dict[str, dict[int, Cell]],
    sizes: Sequence[int],
    core: CoreFigures | None,
    facts: dict[str, str],
    info: dict[str, dict[str, Any]],
    runs: int,
    big_runs: int,
    quick: bool,
) -> str:
    out: list[str] = []
    if quick:
        turns = "a quick run: one fill a square"
    else:
        turns = "%d turns a square (%d from %d on), a turn repeating a fill shorter than %g s up to %d times" % (
            runs,
            big_runs,
            BIG_SIZE,
            TURN_SECONDS,
            MAX_FILLS_PER_TURN,
        )
    draws = draws_by_size(core)
    peak_methods = sorted({c.peak["method"] for row in cells.values() for c in row.values() if c.peak})

    out.append("### Poisson-disk fills of a W × W square, r = 1, seed %d" % SEED)
    out.append("")
    header = ["implementation", "W = H", "runs", "points", "points/r²"]
    if draws:
        header.append("draws")
    header += ["µs/point (median)", "µs/point (min–max)", "peak bytes/point", "µs/point ÷ ours"]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for impl, row in cells.items():
        for size in sizes:
            cell = row[size]
            ours = cells["ours"][size]
            if not cell.seconds:
                values = [LABELS[impl], str(size), "0", "—", "—"] + (["—"] if draws else [])
                values += [cell.note, "—", "—", "—"]
            else:
                values = [LABELS[impl], str(size), str(len(cell.seconds)), str(cell.points), "%.4f" % cell.per_r2]
                if draws:
                    values.append("%.0f" % draws[size] if impl == "ours" and size in draws else "—")
                median = _num(cell.median_us) + (" (%s)" % cell.note if cell.note else "")
                ratio = "1" if impl == "ours" else _num(cell.median_us / ours.median_us)
                values += [median, _spread(cell), _num(cell.peak_bytes_per_point), ratio]
            out.append("| " + " | ".join(values) + " |")
    out.append("")
    notes = [
        "Times: one `generate()` (scipy: `fill_space()`; bridson: `poisson_disc_samples`) from Python, "
        "on a fresh sampler each run, construction not timed. The implementations, each in its own process, "
        "take turns: %s; runs counts the fills. Median, and the range, over the runs." % turns,
        "Peak: resident memory from before the sampler is built to the end of the fill with its result held, "
        "in a fresh process per cell, minus the resident memory before; measured by %s."
        % (" and ".join(peak_methods) if peak_methods else "—"),
        "Every fill of ours matched the sha256 recorded in bench/digests.json for its arguments.",
    ]
    if "baseline" in cells:
        notes.append(
            "quorvel_sampling (baseline): the module of an earlier build, imported by another interpreter "
            "(--baseline), taking its turns with this build's; its fills matched the same digests."
        )
    if any(impl in cells for impl in PEERS):
        notes.append(
            "scipy: radius 1/W on its unit square (the same density), `ncandidates` 30; bridson: its default k = 5. "
            "Neither is maximal, hence their lower points/r²."
        )
    if not draws:
        notes.append(
            "No draws column: the stream values a fill takes are not visible from Python, "
            "and the C++ benchmark reports no count of them."
        )
    out += ["- " + note for note in notes]
    out.append("")

    out.append("### Ratios (same run)")
    out.append("")
    out.append("| ratio | value |")
    out.append("|---|---|")
    ours_row = cells["ours"]
    base = sizes[0]
    for size in sizes:
        if size > base:
            value = ours_row[size].median_us / ours_row[base].median_us
            out.append(f"| ours, µs/point at {size} ÷ at {base} | {_num(value)} |")
    for impl in cells:
        if impl == "ours":
            continue
        for size in sizes:
            cell = cells[impl][size]
            if cell.seconds:
                per_point = cell.median_us / ours_row[size].median_us
                per_fill = statistics.median(cell.seconds) / statistics.median(ours_row[size].seconds)
                out.append(
                    f"| {impl} ÷ ours at {size}: µs/point (time per fill) | {_num(per_point)} ({_num(per_fill)}) |"
                )
    out.append("")

    if core is not None:
        out += core_report(core)

    out.append("### Machine")
    out.append("")
    out.append(
        f"- {facts['cpu']}, {facts['cpus']} logical CPUs (shared with other work), L2 {facts['l2']} per core, "
        f"L3 {facts['l3']}; {facts['python']}, Linux {facts['kernel']}."
    )
    out.append(f"- Load average at start {facts['load']}, at end {facts['load_end']}; memory available at start {facts['mem_available']}.")
    for impl, data in info.items():
        extra = ""
        if "numpy" in data:
            extra = f", numpy {data['numpy']}; BLAS: {'; '.join(data.get('blas', [])) or 'none loaded'}"
        out.append(f"- {LABELS[impl]} {data.get('version', '?')}{extra}.")
    overridden = [name for name in OPENBLAS_OVERRIDES if name in os.environ]
    if overridden:
        out.append(f"- {' and '.join(overridden)} set in this environment; unset for the scipy worker.")
    return "\n".join(out) + "\n"


def core_report(core: CoreFigures) -> list[str]:
    cycles_per_tick = float(core.context.get("core_cycles_per_tsc_tick", "nan"))
    selected = core.context.get("selected_refill", "?")
    forms = sorted({run.split("/", 1)[1] for run in core.runs if run.startswith("refill/")})
    out = ["### Random stream (C++ benchmark core_bench)", ""]
    out.append(
        "| refill form | cycles/byte (median) | cycles/byte (min) | next_u64 cycles/byte (median) | next_u64 ns/value (median) |"
    )
    out.append("|---|---|---|---|---|")
    for form in forms:
        label = form + (" (selected)" if form == selected else "")
        refill = "refill/" + form
        next_u64 = "next_u64/" + form
        out.append(
            "| %s | %s | %s | %s | %s |"
            % (
                label,
                _num(core.median(refill, "tsc_ticks_per_byte") * cycles_per_tick),
                _num(core.minimum(refill, "tsc_ticks_per_byte") * cycles_per_tick),
                _num(core.median(next_u64, "tsc_ticks_per_byte") * cycles_per_tick),
                _num(core.median(next_u64, "time_per_value") * 1e9),
            )
        )
    out.append("")
    repetitions = max((len(fields.get("real_time", [])) for fields in core.runs.values()), default=0)
    notes = [
        f"Cycles: time-stamp-counter ticks × {cycles_per_tick:.3f} core cycles per tick (measured by core_bench); "
        f"median and minimum over {repetitions} repetitions.",
    ]
    if "uniform" in core.runs:
        notes.append("uniform(low, high) over changing bounds: %s ns/draw (median)." % _num(core.median("uniform", "time_per_draw") * 1e9))
    for run in sorted(core.runs):
        if run.startswith("generate/"):
            notes.append(
                "%s in C++, without Python: %s µs/point (median), %s points."
                % (run, _num(core.median(run, "time_per_point") * 1e6), _num(core.median(run, "points")))
            )
    build_type = core.context.get("library_build_type")
    if build_type:
        notes.append(f"Google Benchmark library build type: {build_type}.")
    return out + ["- " + note for note in notes] + [""]


# ---------------------------------------------------------------- scale


def scale(digests: Digests) -> str:
    available = mem_available_bytes()
    if available is None or available < SCALE_NEEDS_BYTES:
        have = "unknown" if available is None else "%.1f GiB" % (available / 2**30)
        raise BenchFailure(
            f"--scale needs about {SCALE_NEEDS_BYTES / 2**30:.0f} GiB of available memory "
            f"for {SCALE_SIZE} x {SCALE_SIZE} (about 10^8 points); available: {have}. Not run."
        )
    key = run_key(SCALE_SIZE, SCALE_SIZE, 1, SEED)
    if key not in digests.entries and not digests.record:
        # Said before the fill, not after it: the fill takes many minutes.
        raise BenchFailure(
            f"DIGEST NOT RECORDED for {key} in {digests.path}: record it from a trusted engine with --scale --record-digests"
        )
    progress(f"scale: one fill of {SCALE_SIZE} x {SCALE_SIZE}, r = 1, seed {SEED}")
    result = run_peak("ours", SCALE_SIZE, SEED, address_space_limit=available - SCALE_HEADROOM_BYTES)
    digests.check(key, result["points"], result["digest"])
    cell = Cell(SCALE_SIZE, points=result["points"], seconds=[result["seconds"]], peak=result)
    peak_bytes = (result["peak_kib"] - result["rss_before_kib"]) * 1024
    lines = [
        f"### One fill of about 10^8 points: {SCALE_SIZE} × {SCALE_SIZE}, r = 1, seed {SEED}",
        "",
        "| points | points/r² | seconds | µs/point | peak GiB | peak bytes/point |",
        "|---|---|---|---|---|---|",
        f"| {cell.points} | {cell.per_r2:.4f} | {result['seconds']:.1f} | {_num(cell.median_us)} | "
        f"{peak_bytes / 2**30:.2f} | {_num(cell.peak_bytes_per_point)} |",
        "",
        f"- Peak measured by {result['method']}, from before the sampler is built to the end of the fill; "
        "the digest matched bench/digests.json.",
    ]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- main


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smoke run: small squares, one run each")
    parser.add_argument("--no-peers", action="store_true", help="leave out scipy and bridson")
    parser.add_argument("--scale", action="store_true", help="only one fill of about 10^8 points (needs about 21 GiB available)")
    parser.add_argument("--core-bench", type=Path, help="the C++ benchmark executable, for the refill figures")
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
    args = parser.parse_args(argv)

    try:
        digests = Digests(args.digests, args.record_digests)
        if args.scale:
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
            cells = measure(workers, sizes, runs, big_runs, args.peer_limit, digests, args.quick)
        finally:
            for worker in workers.values():
                worker.close()
        facts["load_end"] = machine_facts()["load"]
    except BenchFailure as failure:
        print(failure, file=sys.stderr)
        return 1
    if digests.recorded:
        progress("recorded digests: " + ", ".join(digests.recorded))
    sys.stdout.write(report(cells, sizes, core, facts, info, runs, big_runs, args.quick))
    if args.json is not None:
        raw = {
            "machine": facts,
            "versions": info,
            "cells": {impl: {str(s): vars(c) for s, c in row.items()} for impl, row in cells.items()},
            "core_bench": raw_core,
        }
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(raw, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
