"""The digest of a point set, and the file of recorded digests that every fill
of ours is checked against. Standard library only: the worker processes hash
their own fills."""

from __future__ import annotations

import hashlib
import itertools
import json
import re
import struct
from collections.abc import Iterable, Sequence
from pathlib import Path
from typing import Any

from failure import BenchFailure

# Points hashed per struct.pack call: bounds the extra memory of a digest to a
# few tens of megabytes whatever the size of the point set.
_DIGEST_CHUNK = 1 << 20


def point_digest(points: Sequence[tuple[float, float]]) -> str:
    """sha256 of the points packed as little-endian doubles x0, y0, x1, y1, ...

    The same value as hashing struct.pack('<%dd' % (2 * n), *flat) at once,
    computed chunk by chunk."""
    digest = hashlib.sha256()
    for start in range(0, len(points), _DIGEST_CHUNK):
        chunk = points[start : start + _DIGEST_CHUNK]
        flat: Iterable[float] = itertools.chain.from_iterable(chunk)
        digest.update(struct.pack("<%dd" % (2 * len(chunk)), *flat))
    return digest.hexdigest()


def run_key(width: int, height: int, r: float, seed: int) -> str:
    """The name of one sampler's arguments in digests.json."""
    return f"{width}x{height}_r{r:g}_seed{seed}"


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



def check_point_files(directory: Path, digests: Digests, r: float = 1, seed: int = 1) -> list[str]:
    """Checks each points_W.bin in `directory` (little-endian doubles x0, y0,
    x1, y1, ..., as bench/cpp/library_vs_bridson.cpp writes the library's fill
    of W x W with this r and seed) against its recorded digest; returns the
    keys checked. Raises BenchFailure on a mismatch or a square not recorded."""
    checked = []
    for path in sorted(directory.glob("points_*.bin"), key=lambda p: int(p.stem.split("_")[1])):
        side = int(path.stem.split("_")[1])
        data = path.read_bytes()
        key = run_key(side, side, r, seed)
        digests.check(key, len(data) // 16, hashlib.sha256(data).hexdigest())
        checked.append(key)
    return checked


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 3 or sys.argv[1] != "--check-points":
        sys.exit("usage: digests.py --check-points DIR  (the C++ program's fills against bench/digests.json)")
    try:
        keys = check_point_files(Path(sys.argv[2]), Digests(Path(__file__).with_name("digests.json"), record=False))
    except BenchFailure as failure:
        sys.exit(str(failure))
    if not keys:
        sys.exit(f"no points_W.bin in {sys.argv[2]}")
    print("the C++ library's fills matched bench/digests.json: " + ", ".join(keys), file=sys.stderr)
