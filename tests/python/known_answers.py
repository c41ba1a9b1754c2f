"""The table of known answers (tests/known_answers/known_answers.txt), shared
with the C++ tests and the cross-build check."""

import hashlib
import struct
from pathlib import Path
from typing import NamedTuple

TABLE = Path(__file__).resolve().parent.parent / "known_answers" / "known_answers.txt"


class KnownRun(NamedTuple):
    arguments: tuple[float, float, float, int]
    draws: int
    count: int
    sha256: str
    points: list[tuple[float, float]] | None  # only for the runs listed in full


def _number(text: str) -> float:
    return float.fromhex(text) if "x" in text else float(text)


def read_known_answers(path: Path = TABLE) -> dict[tuple[float, float, float, int], KnownRun]:
    runs = {}
    lines = iter(path.read_text(encoding="ascii").splitlines())
    for line in lines:
        if not line or line.startswith("#"):
            continue
        if line.startswith("tiledmap "):  # the fills of a radius map: no points listed
            continue
        if line.startswith(("tiled ", "periodic ")):  # the tiled fill's runs, and their listed points
            for _ in range(int(line.split()[6]) if line.endswith(" points") else 0):
                next(lines)
            continue
        kind, width, height, r, seed, draws, count, sha256, *listed = line.split()
        assert kind == "run" and listed in ([], ["points"]), line
        arguments = (_number(width), _number(height), _number(r), int(seed))
        points = None
        if listed:
            points = [tuple(_number(v) for v in next(lines).split()) for _ in range(int(count))]
        runs[arguments] = KnownRun(arguments, int(draws), int(count), sha256, points)
    return runs


KNOWN = read_known_answers()


def points_sha256(points) -> str:
    """sha256 of the points packed as little-endian doubles x0, y0, x1, y1, ..."""
    digest = hashlib.sha256()
    for x, y in points:
        digest.update(struct.pack("<dd", x, y))
    return digest.hexdigest()
