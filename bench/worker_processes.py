"""The driver's side of the worker processes (worker.py): a persistent worker
that answers one request at a time, and the fresh process of a peak-memory
fill. A worker that ends or reports an error ends the run."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any

from failure import BenchFailure
from plan import LABELS

WORKER = Path(__file__).resolve().parent / "worker.py"
# Set on some processors for older OpenBLAS builds; they slow a current numpy.
OPENBLAS_OVERRIDES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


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
