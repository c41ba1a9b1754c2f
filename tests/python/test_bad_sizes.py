"""Sizes that cannot work never end the process: extents up to 1e308 against a
small r, r down to 5e-324, each in a child process under an address-space
limit, give a result, MemoryError, or the panic "capacity overflow", with
nothing on standard error but the documented report. And memory refused at
any point of a run is a MemoryError from which the same sampler recovers.
"""

import json
import math
import os
import re

import pytest

from support import EDGE_VALUES, Prediction

NO_ROOM = "an address-space limit leaves it no room"

# Room the child may take beyond what the interpreter holds: enough for every
# case that works, far too little for a grid of billions of cells.
LIMIT = 1 << 30

REPORT = r"\nthread '<unnamed>' panicked at src/[a-z_/]+\.cpp:\d+:\d+:\n{message}\n(note: [^\n]+\n)?"

CHILD = """
import sys
from quorvel_sampling import QuorvelSampler
from support import limit_address_space

width, height, r = (float.fromhex(v) for v in sys.argv[1:4])
if sys.argv[4] == "limit":
    limit_address_space(int(sys.argv[5]))
try:
    print("points", len(QuorvelSampler(width, height, r, 1).generate()))
except BaseException as error:
    print(type(error).__name__, str(error))
"""


def run_case(python, width, height, r, limited, limit=LIMIT):
    args = [v.hex() for v in (width, height, r)] + (["limit", str(limit)] if limited else ["free"])
    code = f"import sys; sys.argv[1:] = {args!r}\n" + CHILD
    return python(code, timeout=120)


def expected_outcomes(width, height, r):
    predicted = Prediction(width, height, r)
    assert predicted.r_positive
    if predicted.overflows:
        return {"capacity overflow"}
    outcomes = {"points", "MemoryError", "capacity overflow"}
    if not predicted.small or predicted.total == math.inf:
        outcomes.add("uniform draw failed: NonFinite")
    return outcomes


# Extents up to 1e308 with r small, and r down to the smallest subnormal.
HUGE = [
    (1e308, 1.0, 1.0),
    (1.0, 1e308, 1.0),
    (1e308, 1e308, 1.0),
    (1e308, 1e308, 1e-3),
    (2.0**64, 1.0, 1.0),
    (1e19, 1.0, 1.0),
    (1e18, 1.0, 1.0),
    (1e17, 1.0, 1.0),
    (1e16, 1.0, 1.0),
    (1e10, 1e10, 1.0),
    (1e9, 1e9, 1.0),
    (1e6, 1e6, 1.0),
    (3e4, 3e4, 1.0),
    (1e5, 1e5, 1e-3),
    (1e5, 1.0, 1.0),
    (2e5, 0.5, 1.0),
    (1.0, 1.0, 1e-10),
    (1.0, 1.0, 5e-324),
    (5e-324, 5e-324, 5e-324),
    (1e-320, 1e-320, 5e-324),
    (1e-310, 1e-310, 5e-324),
    (2.2250738585072014e-308, 1e-300, 5e-324),
    (1e-290, 1e-300, 1e-300),
    (1e300, 1e300, 1e290),
]

# The edge-value combinations of test_properties.py that are too large to run
# in its process without overflowing. Sorted by their text: NaN has no order
# and a hash that differs from process to process, and every process that
# collects the tests (one per pytest-xdist worker) must list them alike.
BETWEEN = sorted(
    {
        (w, h, r)
        for r in EDGE_VALUES
        for w in EDGE_VALUES + [1.0, 3.5]
        for h in EDGE_VALUES + [1.0, 3.5]
        if (p := Prediction(w, h, r)).r_positive and not p.overflows and not p.small
    },
    key=repr,
)


def outcome_of(stdout):
    kind, _, text = stdout.strip().partition(" ")
    if kind == "PanicError":
        return text
    return kind


def needs_limit(width, height, r):
    # Cases that neither overflow nor are small run under LIMIT.
    predicted = Prediction(width, height, r)
    return not predicted.overflows and not predicted.small


@pytest.mark.parametrize(
    "width, height, r",
    [pytest.param(*case, marks=pytest.mark.unsanitized(NO_ROOM)) if needs_limit(*case) else case for case in HUGE + BETWEEN],
    ids=lambda v: repr(v),
)
def test_bad_size_gives_a_result_memory_error_or_capacity_overflow(python, width, height, r):
    result = run_case(python, width, height, r, limited=needs_limit(width, height, r))
    assert result.returncode == 0, result.stderr[-2000:]
    outcome = outcome_of(result.stdout)
    assert outcome in expected_outcomes(width, height, r), result.stdout
    if outcome == "MemoryError":
        assert re.fullmatch(r"MemoryError memory allocation of \d+ bytes failed\n", result.stdout), result.stdout
    if outcome in ("points", "MemoryError"):
        assert result.stderr == ""
    else:
        assert re.fullmatch(REPORT.format(message=re.escape(outcome)), result.stderr), result.stderr


SWEEP = """
import gc, json
from quorvel_sampling import QuorvelSampler
from support import limit_address_space as limit, shortest_allowed, shortest_squared_distance, uncovered

WIDTH, HEIGHT, R, SEED = 100.0, 80.0, 1.0, 77

def valid(points):
    return (shortest_squared_distance(points, R) >= shortest_allowed(points, R)
            and uncovered(points, R * R, WIDTH, HEIGHT, 200, SEED) == [])

undisturbed = QuorvelSampler(WIDTH, HEIGHT, R, SEED).generate()
outcomes = {}

def attempt(limited_construction, extra):
    sampler = None
    gc.collect()
    if limited_construction:
        limit(extra)
    try:
        sampler = QuorvelSampler(WIDTH, HEIGHT, R, SEED)
        if not limited_construction:
            limit(extra)
        points = sampler.generate()
        outcome = "points"
    except BaseException as error:
        outcome = f"{type(error).__name__}: {error}"
    limit(None)
    if sampler is not None:
        # The same sampler finishes the run.
        points = sampler.generate()
        if not valid(points):
            outcome += " / then an invalid set"
        elif points != undisturbed:
            outcome += " / then other points than the undisturbed run"
    outcomes[outcome] = outcomes.get(outcome, 0) + 1

for step in range(12):
    attempt(True, step * (32 << 10))
for step in range(40):
    attempt(False, step * (16 << 10))
attempt(False, 64 << 20)  # room enough: the run as if unlimited
print(json.dumps(outcomes))
"""


@pytest.mark.unsanitized(NO_ROOM)
def test_memory_refused_anywhere_is_a_memory_error_or_for_the_result_list_an_api_failure_panic_and_the_sampler_recovers(python):
    # Address-space limits growing in small steps from none at all beyond what
    # the interpreter holds, first on construction and the run, then on the
    # run alone: the grid, the first squares, each growth of the run's arrays
    # and the result list run out of room in turn.
    # Every array of 64 KiB or more gets its own mapping and gives it back when
    # freed, so that each attempt starts from the same address space.
    tunables = "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=0"
    result = python(SWEEP, env={"GLIBC_TUNABLES": tunables}, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    outcomes = json.loads(result.stdout)
    print(outcomes)
    allowed = re.compile(
        r"points|MemoryError: (memory allocation of \d+ bytes failed)?|PanicError: Python API call failed"
    )
    for outcome in outcomes:
        assert allowed.fullmatch(outcome), outcome
    assert "points" in outcomes
    assert any(outcome.startswith("MemoryError: memory allocation") for outcome in outcomes)
    # Nothing but the interpreter's own report of a list it could not build,
    # printed before "Python API call failed".
    api_failures = sum(n for outcome, n in outcomes.items() if outcome.startswith("PanicError"))
    assert result.stderr.count("panicked at") == api_failures


# Rectangles with an extent of zero, below zero or NaN, whose other extent
# against r would ask for a huge grid: 480 GB of cells for (0, 1, 1e-10), a
# cell count beyond 64 bits for (-1, 1e300, 1) and (nan, 1e300, 1), 4.8 GB
# for (0, 1e6, 0.01) (of which 791 MB were touched). No square starts inside
# any of them, so they give no point, with nothing on standard error.
EMPTY_RECTANGLES = [
    (0.0, 1.0, 1e-10),
    (-1.0, 1e300, 1.0),
    (math.nan, 1e300, 1.0),
    (0.0, 1e6, 0.01),
    (math.inf, 0.0, 1.0),
    (1e300, -1.0, 1e-300),
]

# Room for the one cell such a rectangle gets, many times over, and a
# seventy-fifth of the smallest grid above (4.8 GB): a sampler that still made
# that grid would be refused it.
EMPTY_RECTANGLE_ROOM = 64 << 20


@pytest.mark.parametrize("width, height, r", EMPTY_RECTANGLES, ids=lambda v: repr(v))
def test_a_rectangle_that_admits_no_square_gives_no_points_in_little_room(python, width, height, r):
    # The sanitizer's shadow memory leaves no address-space limit room to
    # run; there the outcome alone is checked.
    limited = not os.environ.get("QUORVEL_SANITIZED")
    result = run_case(python, width, height, r, limited=limited, limit=EMPTY_RECTANGLE_ROOM)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "points 0\n"
    assert result.stderr == ""
