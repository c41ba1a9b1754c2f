"""What the README quotes is what the module does: the output of the quick
start, the panic report its example prints, the Dask snippet run as a script,
and the measured cost of dropping the points past the far edges."""

from __future__ import annotations

import math
import re
import subprocess
import sys
from pathlib import Path

import numpy as np

from quorvel_sampling import QuorvelSampler

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()


def fenced_blocks(text: str) -> list[tuple[str, str]]:
    """(language, body) of every fenced code block, in order."""
    return [(m["language"], m["body"]) for m in re.finditer(r"^```(?P<language>\w*)\n(?P<body>.*?)^```$", text, re.M | re.S)]


def assert_block_prints_the_next(python, blocks, at):
    """The Python block `at` runs and prints exactly the plain block after it."""
    language, output = blocks[at + 1]
    assert language == ""
    result = python(blocks[at][1])
    assert result.returncode == 0, result.stderr
    assert result.stdout == output


def test_quoted_quick_start_is_the_example_and_prints_what_is_quoted(python):
    blocks = fenced_blocks(README)
    script = (ROOT / "examples" / "quickstart.py").read_text()
    [at] = [i for i, (language, body) in enumerate(blocks) if language == "python" and body in script]
    assert_block_prints_the_next(python, blocks, at)


def test_quoted_panic_report_is_what_the_example_writes(python):
    blocks = fenced_blocks(README)
    [report] = [body for language, body in blocks if body.startswith("thread '<unnamed>' panicked at ")]
    [example] = [body for language, body in blocks if language == "python" and "except BaseException" in body]
    result = python(example)
    assert result.returncode == 0, result.stderr
    # The report opens with a line break, so that it starts on a line of its
    # own; the README writes the place's line and column as LINE and COLUMN.
    shape = re.escape(report).replace("LINE", r"(?P<line>\d+)").replace("COLUMN", r"(?P<column>\d+)")
    written = re.fullmatch("\n" + shape, result.stderr)
    assert written, result.stderr
    # The place named, in the file the README names, is a check that refuses
    # a grid too large to exist, and the column lies on its line.
    [file] = re.findall(r"panicked at ([^:]+):LINE:COLUMN:", report)
    line = (ROOT / file).read_text().splitlines()[int(written["line"]) - 1]
    assert "panic_capacity_overflow(" in line and 1 <= int(written["column"]) <= len(line), line
    message = report.splitlines()[1]
    assert result.stdout == f"sampler failed: {message}\n"


def test_quoted_tiled_fill_prints_what_is_quoted(python):
    blocks = fenced_blocks(README)
    [at] = [i for i, (language, body) in enumerate(blocks) if language == "python" and "threads=1" in body]
    assert_block_prints_the_next(python, blocks, at)


def test_quoted_periodic_box_writes_its_points_and_prints_what_is_quoted(python, tmp_path):
    blocks = fenced_blocks(README)
    [at] = [i for i, (language, body) in enumerate(blocks) if language == "python" and "periodic=True" in body]
    language, output = blocks[at + 1]
    result = python(f"import os\nos.chdir({str(tmp_path)!r})\n" + blocks[at][1])
    assert result.returncode == 0, result.stderr
    assert result.stdout == output
    count, lattice, *rows = (tmp_path / "box.xyz").read_text().splitlines()
    assert int(count) == len(rows) and lattice.startswith('Lattice="60.0 0 0 0 40.0 0 0 0 1"')
    assert all(0 <= float(x) < 60 and 0 <= float(y) < 40 for x, y, _ in (row.split() for row in rows))


def test_quoted_seed_snippet_repeats_an_unseeded_fill(python):
    # The seed it prints is drawn afresh on every run; the fill made again from
    # it must be the same.
    blocks = fenced_blocks(README)
    [snippet] = [body for language, body in blocks if language == "python" and "return_seed=True" in body]
    result = python(snippet)
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(r"seed \d+\nrepeated: True\n", result.stdout), result.stdout


WIDTH, HEIGHT, R = 100.0, 50.0, 2.0
SEEDS = range(10)
PROBES_PER_R = 40
MARGIN = R / math.sqrt(2)  # the side of the first squares: how far points can lie past the far edges


def distances_to_nearest(points: list[tuple[float, float]]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The distance from each probe of a lattice over the rectangle, R / PROBES_PER_R
    apart, to its nearest point, up to 2 R (farther counts as infinite); and the
    probes' coordinates."""
    step = R / PROBES_PER_R
    xs = (np.arange(round(WIDTH / step)) + 0.5) * step
    ys = (np.arange(round(HEIGHT / step)) + 0.5) * step
    nearest = np.full((len(xs), len(ys)), np.inf)
    for x, y in points:
        i0, i1 = max(0, int((x - 2 * R) / step)), min(len(xs), int((x + 2 * R) / step) + 2)
        j0, j1 = max(0, int((y - 2 * R) / step)), min(len(ys), int((y + 2 * R) / step) + 2)
        if i0 < i1 and j0 < j1:
            window = nearest[i0:i1, j0:j1]
            np.minimum(window, (xs[i0:i1, None] - x) ** 2 + (ys[None, j0:j1] - y) ** 2, out=window)
    return np.sqrt(nearest), xs, ys


def measure(points: list[tuple[float, float]]) -> dict[str, float]:
    nearest, xs, ys = distances_to_nearest(points)
    uncovered = nearest > R
    depth = np.minimum(WIDTH - xs[:, None], HEIGHT - ys[None, :])[uncovered]
    return {
        "points": len(points),
        "past an edge": sum(1 for x, y in points if x >= WIDTH or y >= HEIGHT),
        "uncovered": 100 * uncovered.mean(),
        "depth": depth.max() / R if depth.size else math.nan,
        "gap": nearest.max() / R,
    }


def span(values: list[float], form: str = "{}") -> str:
    low, high = form.format(min(values)), form.format(max(values))
    return low if low == high else f"{low} to {high}"


def table_row(label: str, measured: list[dict[str, float]]) -> str:
    def column(key: str) -> list[float]:
        return [m[key] for m in measured]

    depth = max(column("depth"))
    gap = max(column("gap"))
    return " | ".join([
        f"| {label}",
        span(column("points")),
        span(column("past an edge")),
        span(column("uncovered"), "{:.2f}") + " %" if max(column("uncovered")) > 0 else "0 %",
        "–" if math.isnan(depth) else f"{depth:.2f} r",
        f"{gap:.2f} r" if gap > 1 else "at most r",
    ]) + " |"


def test_readme_figures_for_points_past_the_far_edges():
    returned, clipped, smaller = [], [], []
    for seed in SEEDS:
        points = QuorvelSampler(WIDTH, HEIGHT, R, seed=seed).generate()
        returned.append(measure(points))
        clipped.append(measure([(x, y) for x, y in points if x < WIDTH and y < HEIGHT]))
        smaller.append(measure(QuorvelSampler(WIDTH - MARGIN, HEIGHT - MARGIN, R, seed=seed).generate()))

    # The set as returned is maximal; dropping points cannot bring two closer,
    # and leaves gaps only within R of the far edges, where a dropped point
    # covered them; the smaller fill puts every point inside.
    assert all(m["uncovered"] == 0 and m["gap"] <= 1 for m in returned)
    assert all(m["depth"] <= 1 for m in clipped)
    assert all(m["past an edge"] == 0 for m in smaller)
    rows = [
        table_row("all points, as returned", returned),
        table_row("only those inside the rectangle", clipped),
        table_row("all points of a fill of (width − r/√2) × (height − r/√2)", smaller),
    ]
    readme_rows = [line for line in README.splitlines() if line.startswith("| ") and line in rows]
    assert readme_rows == rows, "\n".join(rows)


def test_numpy_snippet_gives_the_same_array_both_ways_and_prints_what_is_quoted(python):
    blocks = fenced_blocks(README)
    [at] = [i for i, (language, body) in enumerate(blocks) if language == "python" and "np.fromiter(" in body]
    language, output = blocks[at + 1]
    assert language == ""
    result = python(blocks[at][1])
    assert result.returncode == 0, result.stderr
    assert result.stdout == output


def test_quoted_dask_snippet_runs_as_a_script(tmp_path):
    """Saved as a file and run as one (its worker processes import it again),
    at a size a test affords, on two workers."""
    blocks = fenced_blocks(README)
    [snippet] = [body for language, body in blocks if language == "python" and "quorvel_tiles.dask.write(" in body]
    arguments = "12_000, 12_000, 1.0, 42, tile_side=1000"
    assert snippet.count(arguments) == 2 and snippet.count("client = Client()") == 1
    small = snippet.replace(arguments, "60, 40, 1.0, 42, tile_side=6").replace(
        "client = Client()", "client = Client(n_workers=2, threads_per_worker=1, dashboard_address=':0')")
    check = ("    import quorvel_tiles\n"
             "    expected = quorvel_tiles.fill(60, 40, 1.0, 42, tile_side=6)\n"
             "    print((points.compute() == expected).all(), (again.compute() == expected).all(), index.name)\n")
    (tmp_path / "snippet.py").write_text(small + check)
    result = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True True index.json\n"


def test_quoted_radius_map_example_prints_what_is_quoted(python):
    blocks = fenced_blocks(README)
    [at] = [i for i, (language, body) in enumerate(blocks) if language == "python" and "mask=land" in body]
    assert_block_prints_the_next(python, blocks, at)
