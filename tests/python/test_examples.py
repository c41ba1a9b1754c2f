"""The scripts in examples/: each one runs at a small size, the C++ terrazzo
example writes its Python twin's bytes for the same arguments, and the demo's
own measurements (smallest distance, coverage probes, periodogram) agree with
brute-force computations."""

from __future__ import annotations

import math
import re
import runpy
import subprocess
import sys
import types
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest

import quorvel_tiles
from quorvel_sampling import QuorvelSampler
from support import build_against_tree

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_example(name: str, *args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, f"{name} exited with {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def demo():
    return load_example("demo.py")


def is_png(path: Path) -> bool:
    return path.is_file() and path.read_bytes()[:8] == PNG_SIGNATURE


def test_demo_reports_checks_and_writes_both_pictures(tmp_path):
    out = tmp_path / "pictures"
    seed = 5
    result = run_example(
        "demo.py",
        *("--width", "45", "--height", "41", "--seed", str(seed), "--probes", "5000"),
        *("--spectrum-seeds", "2", "--spectrum-window", "12", "--spectrum-fmax", "2"),
        *("--out", str(out)),
        cwd=tmp_path,
    )
    text = result.stdout
    expected = len(QuorvelSampler(45, 41, 1, seed=seed).generate())
    count = re.search(r"^  points +([\d ]+)$", text, re.MULTILINE)
    assert count is not None, text
    assert int(count.group(1).replace(" ", "")) == expected
    assert re.search(r"^  smallest distance +1\.\d+ r +\(at least r\)$", text, re.MULTILINE), text
    assert re.search(r"^  maximal +yes ", text, re.MULTILINE), text
    assert "identical, bit for bit" in text
    assert is_png(out / "points.png") and is_png(out / "spectrum.png")


def test_quickstart(tmp_path):
    assert run_example("quickstart.py", cwd=tmp_path).stdout.endswith("same seed, same points: True\n")


def load_example(name: str):
    """The example's script run as a module (not as the main one, so its
    main() does not run), for its own functions."""
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLES / name), run_name=name.removesuffix(".py")))


def test_stipple_follows_the_tones_of_its_picture(tmp_path):
    """The dots are the tiled fill of the example's own radius map, as dense
    as 1 / r^2: the darkest quarter of the pixels against the lightest holds
    the share of dots that the sum of 1 / r^2 over each gives (3.2 : 1 here),
    within 3 standard errors of the log of the ratio, sqrt(1/n1 + 1/n2) for
    counts n1, n2 (Poisson's, larger than a Poisson-disk set's own). A map
    ignored (constant density) or turned over gives a ratio of 1 or 1/3.2."""
    out = tmp_path / "stipple.png"
    size, pixels = 120.0, 32
    result = run_example("stipple.py", "--size", str(size), "--pixels", str(pixels), "--out", str(out), cwd=tmp_path)
    r = load_example("stipple.py").radius_map(pixels)
    points = quorvel_tiles.fill(size, size, r, seed=7)
    assert result.stdout.startswith(f"{len(points)} dots, ")
    assert is_png(out)
    column, row = np.minimum((points // (size / pixels)).astype(int), pixels - 1).T
    per_pixel = np.bincount(row * pixels + column, minlength=pixels * pixels)
    order = np.argsort(r, axis=None)
    dark, light = order[: order.size // 4], order[-(order.size // 4):]
    n_dark, n_light = per_pixel[dark].sum(), per_pixel[light].sum()
    expected = (r.ravel()[dark] ** -2.0).sum() / (r.ravel()[light] ** -2.0).sum()
    assert abs(math.log(n_dark / n_light / expected)) < 3 * math.sqrt(1 / n_dark + 1 / n_light)


def test_lake_plants_no_tree_in_the_water(tmp_path):
    out = tmp_path / "lake.png"
    result = run_example("lake.py", "--size", "80", "--pixels", "64", "--out", str(out), cwd=tmp_path)
    lake = load_example("lake.py")
    r, land = lake.land(80.0, 64)
    trees = quorvel_tiles.fill(80.0, 80.0, r, seed=3, mask=land)
    assert result.stdout.startswith(f"{len(trees)} trees; ")
    assert is_png(out)
    column, row = np.minimum((trees // (80.0 / 64)).astype(int), 63).T
    assert land[row, column].all()
    assert (~land).any() and len(trees) > 0


TERRAZZO_ARGUMENTS = {
    "defaults": (),
    "another size, r and seed": ("--width", "30", "--height", "20.5", "--r", "1.5", "--seed", "18446744073709551615"),
    "options written --name=VALUE": ("--width=41", "--height=17", "--r=0.75", "--seed=0"),
}


@pytest.fixture(scope="module")
def terrazzo_cpp(tmp_path_factory) -> Path:
    """examples/terrazzo_svg.cpp, built against this tree's library as a
    project that takes it in by add_subdirectory."""
    build = build_against_tree(
        tmp_path_factory.mktemp("terrazzo-cpp"),
        f'add_executable(terrazzo_svg "{(EXAMPLES / "terrazzo_svg.cpp").as_posix()}")\n'
        "target_link_libraries(terrazzo_svg PRIVATE quorvel::sampling)\n",
    )
    return build / "terrazzo_svg"


@pytest.mark.unsanitized("builds the C++ example with the release library")
@pytest.mark.parametrize("arguments", TERRAZZO_ARGUMENTS.values(), ids=TERRAZZO_ARGUMENTS.keys())
def test_terrazzo_twins_write_the_same_bytes(terrazzo_cpp, tmp_path, arguments):
    written = {}
    for twin, command in (("python", [sys.executable, str(EXAMPLES / "terrazzo_svg.py")]), ("c++", [str(terrazzo_cpp)])):
        where = tmp_path / twin
        where.mkdir()
        result = subprocess.run([*command, *arguments], cwd=where, capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, f"{twin}: {result.stdout}\n{result.stderr}"
        # The default path when none is given, and only that file.
        [path] = [p for p in where.rglob("*") if p.is_file()]
        assert path.relative_to(where) == Path("out", "terrazzo.svg")
        stones = sum(1 for line in path.read_text().splitlines() if line.startswith("<polygon "))
        assert result.stdout == f"{stones} stones; wrote out/terrazzo.svg\n"
        written[twin] = path.read_bytes()
    assert written["python"] == written["c++"]


@pytest.mark.unsanitized("builds the C++ example with the release library")
def test_terrazzo_twins_take_out_and_help_alike(terrazzo_cpp, tmp_path):
    twins = {"python": [sys.executable, str(EXAMPLES / "terrazzo_svg.py")], "c++": [str(terrazzo_cpp)]}
    for twin, command in twins.items():
        where = tmp_path / twin
        where.mkdir()
        helped = subprocess.run([*command, "--help"], cwd=where, capture_output=True, text=True, timeout=60)
        assert helped.returncode == 0 and "usage: " in helped.stdout, helped
        refused = subprocess.run([*command, "--radius", "2"], cwd=where, capture_output=True, text=True, timeout=60)
        assert refused.returncode == 2 and "usage: " in refused.stderr, refused
        written = subprocess.run([*command, "--out", "picture.svg", "--width", "10", "--height", "10"],
                                 cwd=where, capture_output=True, text=True, timeout=60)
        assert written.returncode == 0, written
        # --help and a refused option wrote nothing; --out wrote where it said.
        assert sorted(p.name for p in where.iterdir()) == ["picture.svg"], twin


def test_terrazzo_has_one_stone_per_point(tmp_path):
    out = tmp_path / "terrazzo.svg"
    run_example("terrazzo_svg.py", *("--width", "30", "--height", "20", "--r", "2", "--seed", "3"), "--out", str(out), cwd=tmp_path)
    root = ET.parse(out).getroot()
    assert root.get("viewBox") == "0 0 30 20"
    stones = [el for el in root if el.tag.endswith("polygon")]
    assert len(stones) == len(QuorvelSampler(30, 20, 2, seed=3).generate())


def brute_nearest_squared(points: np.ndarray, queries: np.ndarray, same: bool) -> np.ndarray:
    dx = queries[:, None, 0] - points[None, :, 0]
    dy = queries[:, None, 1] - points[None, :, 1]
    d2 = dx * dx + dy * dy
    if same:
        np.fill_diagonal(d2, np.inf)
    return d2.min(axis=1)


LATTICE = np.array([(i, j) for i in range(8) for j in range(8)], dtype=np.float64)
POINT_SETS = {
    "uniform": np.random.default_rng(11).random((400, 2)) * 20.0,
    "unit lattice, points on cell corners": LATTICE,
    "duplicates": np.array([(3.0, 4.0), (3.0, 4.0), (7.5, 1.25), (0.0, 0.0)]),
    "a single point": np.array([(2.5, 3.5)]),
    "one close pair across a cell edge": np.array([(1.999, 5.0), (2.001, 5.0), (9.0, 9.0)]),
    "sampler output": np.array(QuorvelSampler(25, 25, 1, seed=2).generate()),
}


@pytest.mark.parametrize("points", POINT_SETS.values(), ids=POINT_SETS.keys())
@pytest.mark.parametrize("cell", [1.0, 2.0, 2.5])
def test_cell_index_matches_brute_force(demo, points, cell):
    index = demo.CellIndex(points, cell)
    rng = np.random.default_rng(4)
    # Queries past every side of the points' extent too, where the scan is clamped.
    queries = rng.random((3000, 2)) * 34.0 - 7.0
    got = index.nearest_squared(queries)
    want = brute_nearest_squared(points, queries, same=False)
    close = want < cell * cell
    assert np.array_equal(got[close], want[close])
    assert np.all(got[~close] >= cell * cell)

    want_min = math.sqrt(brute_nearest_squared(points, points, same=True).min())
    got_min = demo.smallest_distance(index)
    assert got_min == (want_min if want_min < cell else math.inf)


NEIGHBOURS = [(di, dj) for di in (-1, 0, 1) for dj in (-1, 0, 1) if (di, dj) != (0, 0)]


@pytest.mark.parametrize("di, dj", NEIGHBOURS)
def test_smallest_distance_finds_a_pair_in_each_neighbouring_cell(demo, di, dj):
    # With cells of side 2, (3 + 0.9 d) and (3 + 1.1 d) lie in neighbouring
    # cells along each axis where d is not 0: the pair straddles one cell edge
    # or corner in the direction (di, dj). Other points are far apart.
    a = (3.0 + 0.9 * di, 3.0 + 0.9 * dj)
    b = (3.0 + 1.1 * di, 3.0 + 1.1 * dj)
    points = np.array([(9.0, 9.0), a, (0.5, 9.5), b, (9.5, 0.5)])
    want = math.sqrt(brute_nearest_squared(points, points, same=True).min())
    assert want < 0.3
    assert demo.smallest_distance(demo.CellIndex(points, 2.0)) == want


def test_probes_find_the_hole_left_by_a_removed_point(demo):
    width = height = 12.0
    points = np.array(QuorvelSampler(width, height, 1.0, seed=9).generate())
    assert demo.uncovered_probes(demo.CellIndex(points, 2.0), 1.0, width, height, 20000, seed=1) == 0
    middle = int(np.argmin(np.hypot(points[:, 0] - 6.0, points[:, 1] - 6.0)))
    holed = np.delete(points, middle, axis=0)
    assert demo.uncovered_probes(demo.CellIndex(holed, 2.0), 1.0, width, height, 20000, seed=1) > 0


def test_relative_radius_of_a_hexagonal_packing_is_one(demo):
    # n points of a hexagonal packing with spacing 2d cover n * 2 sqrt(3) d^2.
    d = 0.75
    n = 1000
    rho, d_max = demo.relative_radius(2 * d, n, n * 2 * math.sqrt(3) * d * d)
    assert d_max == pytest.approx(2 * d, rel=1e-12)
    assert rho == pytest.approx(1.0, rel=1e-12)


def test_periodogram_matches_the_direct_sum(demo):
    rng = np.random.default_rng(3)
    points = rng.random((60, 2)) * 10.0 - 2.0  # some fall outside the window [0, 6)^2
    side, kmax = 6.0, 4
    inside = points[(points >= 0.0).all(axis=1) & (points < side).all(axis=1)]
    got = demo.periodogram(points, (0.0, 0.0), side, kmax)
    for a, kx in enumerate(range(-kmax, kmax + 1)):
        for b, ky in enumerate(range(-kmax, kmax + 1)):
            s = np.exp(-2j * np.pi * (kx * inside[:, 0] + ky * inside[:, 1]) / side).sum()
            assert got[a, b] == pytest.approx(abs(s) ** 2 / len(inside), rel=1e-9, abs=1e-9)
    assert got[kmax, kmax] == pytest.approx(len(inside), rel=1e-12)


def test_radial_average_groups_rings_of_unit_width(demo):
    kmax = 6
    k = np.arange(-kmax, kmax + 1)
    ring = np.rint(np.hypot(k[:, None], k[None, :]))
    radii, mean = demo.radial_average(ring * 10.0)
    assert np.array_equal(radii, np.arange(1, kmax + 1, dtype=np.float64))
    assert np.array_equal(mean, radii * 10.0)
