"""Smoke run of the benchmark driver (bench/run.py --quick --no-peers): the
report has its shape, and the digest check that guards every timed fill both
passes on this engine and stops the run when a recorded digest disagrees.

Without the peers the driver needs only the module and the standard library,
so this runs wherever the module is installed; the figures themselves are not
judged here."""

from __future__ import annotations

import json
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
RUN = ROOT / "bench" / "run.py"
DIGESTS = ROOT / "bench" / "digests.json"
QUICK_SIZES = (30, 100)

pytest.importorskip("quorvel_sampling")


def run_quick(*extra: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(RUN), "--quick", "--no-peers", *extra],
        capture_output=True,
        text=True,
        timeout=120,
    )


def table_after(report: str, heading: str) -> list[list[str]]:
    """The cells of the first markdown table after `heading`, header first,
    without the separator line."""
    lines = report.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(heading))
    rows = []
    for line in lines[start + 1 :]:
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
        elif rows:
            break
    assert rows and set("".join(rows[1])) <= set("-"), f"no table under {heading!r}"
    return [rows[0]] + rows[2:]


def test_quick_run_reports_every_square_and_passes_the_digest_check() -> None:
    done = run_quick()
    assert done.returncode == 0, done.stderr
    fills = table_after(done.stdout, "### Poisson-disk fills")
    header, rows = fills[0], fills[1:]
    assert all(len(row) == len(header) for row in rows)
    cell = [dict(zip(header, row)) for row in rows]

    assert [int(row["W = H"]) for row in cell] == list(QUICK_SIZES)
    assert {row["implementation"] for row in cell} == {"quorvel_sampling"}
    recorded = json.loads(DIGESTS.read_text())["runs"]
    for row in cell:
        size = int(row["W = H"])
        assert int(row["points"]) == recorded[f"{size}x{size}_r1_seed1"]["points"]
        assert float(row["points/r²"]) == pytest.approx(int(row["points"]) / size**2, abs=1e-4)
        assert float(row["µs/point (median)"]) > 0
        assert float(row["peak bytes/point"]) > 0
    assert "matched the sha256 recorded" in done.stdout

    ratios = table_after(done.stdout, "### Ratios")
    assert ratios[1][0] == f"ours, µs/point at {QUICK_SIZES[1]} ÷ at {QUICK_SIZES[0]}"
    assert float(ratios[1][1]) > 0


def test_a_baseline_build_takes_turns_and_is_compared_per_square() -> None:
    # This interpreter's module stands in for an earlier build.
    done = run_quick("--baseline", sys.executable)
    assert done.returncode == 0, done.stderr
    fills = table_after(done.stdout, "### Poisson-disk fills")
    header, rows = fills[0], fills[1:]
    cell = [dict(zip(header, row)) for row in rows]
    assert [(row["implementation"], int(row["W = H"])) for row in cell] == [
        ("quorvel_sampling", size) for size in QUICK_SIZES
    ] + [("quorvel_sampling (baseline)", size) for size in QUICK_SIZES]
    # The same engine: the same points for the same arguments.
    assert [row["points"] for row in cell[:2]] == [row["points"] for row in cell[2:]]
    ratios = {row[0]: row[1] for row in table_after(done.stdout, "### Ratios")[1:]}
    for size in QUICK_SIZES:
        assert float(ratios[f"baseline ÷ ours at {size}: µs/point (time per fill)"].split()[0]) > 0
    assert "Neither is maximal" not in done.stdout


def _wrong_sha(entry: dict[str, object]) -> None:
    sha = str(entry["sha256"])
    entry["sha256"] = sha[:-1] + ("0" if sha[-1] != "0" else "1")


def _wrong_count(entry: dict[str, object]) -> None:
    entry["points"] = int(str(entry["points"])) + 1


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (_wrong_sha, "DIGEST MISMATCH for 30x30_r1_seed1"),
        (_wrong_count, "DIGEST MISMATCH for 30x30_r1_seed1"),
        (None, "DIGEST NOT RECORDED for 30x30_r1_seed1"),
    ],
    ids=["sha256", "point count", "missing"],
)
def test_a_digest_that_disagrees_stops_the_run_without_figures(
    tmp_path: Path, change: Callable[[dict[str, object]], None] | None, message: str
) -> None:
    document = json.loads(DIGESTS.read_text())
    if change is None:
        del document["runs"]["30x30_r1_seed1"]
    else:
        change(document["runs"]["30x30_r1_seed1"])
    altered = tmp_path / "digests.json"
    altered.write_text(json.dumps(document))

    done = run_quick("--digests", str(altered))
    assert done.returncode == 1
    assert message in done.stderr
    assert done.stdout == ""
    # Without --record-digests the file is left as it was.
    assert json.loads(altered.read_text()) == document
