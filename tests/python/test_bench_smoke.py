"""Smoke run of the benchmark driver (bench/run.py --quick --no-peers): the
report has its shape, and the digest check that guards every timed fill both
passes on this engine and stops the run when a recorded digest disagrees.

Without the peers the driver needs only the module and the standard library,
so this runs wherever the module is installed; the figures themselves are not
judged here.

The fills with a radius map (bench/cpp/variable_radius.cpp) are built
against this tree's library with the test extra's CMake, run on small
squares, and their table and figures must agree; the yardstick's
variable-radius Bridson on a constant map must give the tuned Bridson's
points to the bit, the same draws accepted alike, which fails if its grids,
bands or reach miss a neighbour or refuse a candidate the rule allows."""

from __future__ import annotations

import json
import math
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from support import build_against_tree

ROOT = Path(__file__).resolve().parents[2]
RUN = ROOT / "bench" / "run.py"
DIGESTS = ROOT / "bench" / "digests.json"
BENCH_CPP = ROOT / "bench" / "cpp"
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


SAME_POINTS = """\
// The variable-radius Bridson on a constant map against the tuned Bridson.
#include <cstring>
#include <iostream>
#include <string>
#include "tuned_bridson.hpp"
#include "variable_bridson.hpp"
int main(int, char** argv) {
    const double side = std::stod(argv[1]), r = std::stod(argv[2]);
    const auto tuned = bench::tuned_bridson_sample(side, side, r, 5, 30);
    const auto varied = bench::variable_bridson_sample(bench::RadiusMap(side, side, 1, 1, {r}), 5, 30);
    bool same = tuned.size() == varied.size();
    for (std::size_t i = 0; same && i < tuned.size(); ++i) {
        same = std::memcmp(&tuned[i].x, &varied[i].x, 8) == 0 && std::memcmp(&tuned[i].y, &varied[i].y, 8) == 0
               && varied[i].rho == r;
    }
    std::cout << tuned.size() << (same ? " same" : " different") << "\\n";
}
"""


RULE_CHECKS = """\
// The benchmark's checks under the rule on planted sets: prints, for each,
// the pairs too close and the probes uncovered of 100 000.
#include <iostream>
#include <span>
#include <vector>
#include "rule_checks.hpp"
int main() {
    const bench::RadiusMap unit(20, 20, 1, 1, {1.0});
    // rho = 3 on the left quarter, 1 elsewhere (pixel centres at 2.5, 7.5, ...).
    const bench::RadiusMap big_left(20, 20, 1, 4, {3.0, 1.0, 1.0, 1.0});
    std::vector<bench::BridsonPoint> lattice, holed;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            lattice.push_back({i + 0.5, j + 0.5});
            if (!(i >= 8 && i <= 10 && j >= 8 && j <= 10)) holed.push_back({i + 0.5, j + 0.5});
        }
    }
    std::vector<bench::BridsonPoint> centred = lattice;
    centred.push_back({10.0, 10.0});
    // rho 3 at x = 1 and 3 - 2 (1.4 / 5) = 2.44 at x = 3.9, 2.9 apart.
    const std::vector<bench::BridsonPoint> apart{{1.0, 10.0}, {3.9, 10.0}};
    const auto report = [](const std::vector<bench::BridsonPoint>& points, const bench::RadiusMap& map) {
        const bench::RuleGrid grid(std::span<const bench::BridsonPoint>(points), map);
        std::cout << bench::pairs_too_close(grid) << " " << bench::probes_uncovered(grid, map, 100000) << "\\n";
    };
    report(lattice, unit);
    report(centred, unit);
    report(holed, unit);
    report(apart, big_left);
}
"""


@pytest.fixture(scope="module")
def variable_bench(tmp_path_factory) -> Path:
    """variable_radius and the comparison above, built against this tree's
    library as a project that takes it in by add_subdirectory."""
    project = tmp_path_factory.mktemp("variable-bench")
    (project / "same_points.cpp").write_text(SAME_POINTS)
    (project / "rule_checks.cpp").write_text(RULE_CHECKS)
    build = build_against_tree(
        project,
        f'add_executable(variable_radius "{(BENCH_CPP / "variable_radius.cpp").as_posix()}")\n'
        "target_link_libraries(variable_radius PRIVATE quorvel::sampling)\n"
        "add_executable(same_points same_points.cpp)\n"
        f'target_include_directories(same_points PRIVATE "{BENCH_CPP.as_posix()}")\n'
        "target_compile_features(same_points PRIVATE cxx_std_20)\n"
        "add_executable(rule_checks rule_checks.cpp)\n"
        f'target_include_directories(rule_checks PRIVATE "{BENCH_CPP.as_posix()}")\n'
        "target_compile_features(rule_checks PRIVATE cxx_std_20)\n",
    )
    return build


@pytest.mark.unsanitized("builds the benchmark with the release library")
def test_variable_radius_reports_every_map_checked_under_the_rule(variable_bench, tmp_path) -> None:
    figures = tmp_path / "variable.json"
    probes = 20_000
    done = subprocess.run(
        [variable_bench / "variable_radius", "--points", "3000,12000", "--runs", "2", "--probes", str(probes),
         "--json", str(figures)],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    rows = [dict(zip(header, (cell.strip() for cell in line.strip("|").split("|")))) for line in lines[2:]]
    recorded = json.loads(figures.read_text())["rows"]
    # Each map and size, the library's fill with one thread and every core
    # and the yardstick, in the table's order.
    implementations = ("tiled_1", "tiled_all", "variable_bridson_k30")
    assert [(row["map"], row["target_points"], row["implementation"]) for row in recorded] == [
        (name, target, implementation)
        for name in ("constant", "ramp", "stipple") for target in (3000, 12000) for implementation in implementations
    ]
    assert len(rows) == len(recorded)
    for row, figure in zip(rows, recorded):
        assert int(row["W = H"]) == figure["size"]
        assert int(row["points"].replace(" ", "")) == figure["points"] > 0
        assert int(row["turns"]) == len(figure["seconds"]) == 2
        assert int(row["pairs too close"]) == figure["pairs_too_close"] == 0
        assert 0 <= figure["uncovered_probes"] <= probes
        share = float(row["maximality gap"].split()[0])
        assert share == pytest.approx(100 * figure["uncovered_probes"] / probes, abs=5e-4)
    refused = subprocess.run([variable_bench / "variable_radius", "--maps", "lake"], capture_output=True, text=True,
                             timeout=60)
    assert refused.returncode == 2 and "unknown map lake" in refused.stderr


@pytest.mark.unsanitized("builds the benchmark with the release library")
@pytest.mark.parametrize(("side", "r"), [(60.0, 1.0), (97.5, 2.5), (40.0, 0.3)])
def test_the_yardstick_on_a_constant_map_is_the_tuned_bridson(variable_bench, side, r) -> None:
    done = subprocess.run([variable_bench / "same_points", str(side), str(r)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    count, verdict = done.stdout.split()
    assert int(count) > 0 and verdict == "same"


@pytest.mark.unsanitized("builds the benchmark with the release library")
def test_the_benchmark_checks_find_planted_close_pairs_and_holes(variable_bench) -> None:
    done = subprocess.run([variable_bench / "rule_checks"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    found = [tuple(map(int, line.split())) for line in done.stdout.splitlines()]
    lattice, centred, holed, apart = found
    # A unit lattice under rho = 1: every pair at 1, every place within 0.71.
    assert lattice == (0, 0)
    # A point at a square's centre, 0.71 from four: four pairs.
    assert centred == (4, 0)
    # Nine points taken out leave the places farther than 1 from the rest,
    # a share p of the square (about 1 %, by a fine grid over the hole); the
    # 10^5 probes find n p of them within 4 binomial standard errors.
    assert holed[0] == 0
    np = pytest.importorskip("numpy")
    spatial = pytest.importorskip("scipy.spatial")
    rest = np.array([(i + 0.5, j + 0.5) for i in range(20) for j in range(20) if not (8 <= i <= 10 and 8 <= j <= 10)])
    step = 0.004
    u = np.arange(6.0, 14.0, step) + step / 2
    places = np.column_stack([np.repeat(u, len(u)), np.tile(u, len(u))])
    share = np.count_nonzero(spatial.cKDTree(rest).query(places)[0] >= 1.0) * step**2 / 400.0
    probes = 100_000
    assert abs(holed[1] - probes * share) <= 4.0 * math.sqrt(probes * share * (1.0 - share)), (holed[1], probes * share)
    # 2.9 apart, radii 3 and 2.44: the larger disk keeps the other out.
    assert apart[0] == 1
