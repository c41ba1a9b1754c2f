"""One implementation of Poisson-disk sampling, measured in its own process.

    worker.py serve IMPL            answers JSON requests on stdin, one a line:
                                    {"op": "run", "size": L, "seed": s} times one
                                    fill of an L x L square at r = 1;
                                    {"op": "info"} gives versions.
    worker.py peak IMPL L SEED      one fill in this fresh process, with its
                                    peak resident memory; one JSON line.

A persistent worker per implementation lets the driver interleave the
implementations run by run, so that they share the machine's conditions. Only
the fill is timed: building the sampler (or scipy's engine) is not, and
neither are the digest and the freeing of the result.
"""

from __future__ import annotations

import gc
import json
import resource
import sys
import time
from typing import Any

from digests import point_digest
from implementations import IMPLEMENTATIONS, Prepare
from peak_memory import PeakProbe
from plan import ENGINES


def _timed_fill(impl: str, prepare: Prepare, size: int, seed: int) -> dict[str, Any]:
    gc.collect()
    fill = prepare(size, seed)
    start = time.perf_counter_ns()
    points = fill()
    elapsed = time.perf_counter_ns() - start
    reply: dict[str, Any] = {"points": len(points), "seconds": elapsed * 1e-9}
    if impl in ENGINES:
        reply["digest"] = point_digest(points)
    del points, fill
    return reply


def serve(impl: str) -> None:
    prepare, info = IMPLEMENTATIONS[impl]()
    for line in sys.stdin:
        request = json.loads(line)
        try:
            if request["op"] == "info":
                reply = info
            else:
                reply = _timed_fill(impl, prepare, request["size"], request["seed"])
        except Exception as failure:  # reported to the driver, which stops the run
            reply = {"error": "%s: %s" % (type(failure).__name__, failure)}
        print(json.dumps(reply), flush=True)


def peak(impl: str, size: int, seed: int) -> None:
    prepare, _ = IMPLEMENTATIONS[impl]()
    gc.collect()
    probe = PeakProbe()
    probe.start()
    fill = prepare(size, seed)
    start = time.perf_counter_ns()
    points = fill()
    elapsed = time.perf_counter_ns() - start
    reply: dict[str, Any] = probe.stop()
    reply.update(points=len(points), seconds=elapsed * 1e-9)
    if impl in ENGINES:
        reply["digest"] = point_digest(points)
    print(json.dumps(reply), flush=True)


def main(argv: list[str]) -> None:
    if len(argv) >= 2 and argv[0] == "serve":
        serve(argv[1])
    elif len(argv) >= 4 and argv[0] == "peak":
        if len(argv) == 6 and argv[4] == "--address-space-limit":
            # A run too big for the machine then fails on its own, instead of
            # waking the kernel's out-of-memory killer among other processes.
            limit = int(argv[5])
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            # Should the machine still run short, this process goes first.
            try:
                with open("/proc/self/oom_score_adj", "w", encoding="ascii") as adjust:
                    adjust.write("1000")
            except OSError:
                pass
        peak(argv[1], int(argv[2]), int(argv[3]))
    else:
        sys.exit("usage: worker.py serve IMPL | worker.py peak IMPL SIZE SEED [--address-space-limit BYTES]")


if __name__ == "__main__":
    main(sys.argv[1:])
