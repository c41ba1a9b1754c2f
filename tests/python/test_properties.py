"""Whole runs over drawn (width, height, r, seed), edge values mixed in: every
call returns or raises a documented exception with its documented message, and
every returned set keeps the distance r, lies where darts can land, leaves no
room for another point and is the same for a second sampler.

The sizes of a case are worked out here, from the arguments alone, the way
construction works them out; a case whose grid or first squares would be large
without overflowing is left to test_bad_sizes.py, which runs such cases in a
child process under a memory limit.
"""

import math

import pytest
from hypothesis import assume, example, given, strategies as st

from quorvel_sampling import QuorvelSampler
from support import (
    EDGE_VALUES,
    SQRT2,
    STOP_AREA,
    U64_MAX,
    Prediction,
    as_array,
    is_panic,
    shortest_allowed,
    shortest_squared_distance,
    uncovered,
)

def check_run(width, height, r, seed):
    """Runs one case and checks everything that the arguments decide."""
    predicted = Prediction(width, height, r)
    if not predicted.r_positive:
        with pytest.raises(ValueError) as caught:
            QuorvelSampler(width, height, r, seed)
        assert caught.value.args == ("r must be positive",)
        return "r must be positive"
    if predicted.overflows:
        with pytest.raises(BaseException) as caught:
            QuorvelSampler(width, height, r, seed)
        assert is_panic(caught.value, "capacity overflow"), repr(caught.value)
        return "capacity overflow"
    assert predicted.small, "a case between small and overflowing belongs to test_bad_sizes.py"

    sampler = QuorvelSampler(width, height, r, seed)
    try:
        points = sampler.generate()
    except BaseException as error:
        # The first draw spans [0, total): an infinite total fails it. A dart
        # may fail only where a square's side vanishes against its corner.
        if predicted.total == math.inf:
            assert is_panic(error, "uniform draw failed: NonFinite"), repr(error)
            return "uniform draw failed: NonFinite"
        assert is_panic(error, "cannot sample empty range") or is_panic(error, "uniform draw failed: NonFinite"), repr(
            error
        )
        return str(error)
    assert predicted.total != math.inf, "an infinite total must fail the first draw"

    assert type(points) is list
    assert all(type(p) is tuple and len(p) == 2 and type(p[0]) is float and type(p[1]) is float for p in points)
    if predicted.total <= STOP_AREA:
        assert points == []
        return "empty"

    # A second sampler with the same arguments gives the same bits, and a
    # second call on the first one keeps every point it had.
    xy = as_array(points)
    assert as_array(QuorvelSampler(width, height, r, seed).generate()).tobytes() == xy.tobytes()
    assert as_array(sampler.generate()[: len(points)]).tobytes() == xy.tobytes()

    r_squared = r * r
    assert (xy >= 0).all(), xy[(xy < 0).any(axis=1)][0]
    beyond = (xy[:, 0] >= width + predicted.base) | (xy[:, 1] >= height + predicted.base)
    assert not beyond.any(), xy[beyond][0]
    if len(points) > 1:
        # Rounding may let two points a shade short of r both be accepted.
        shortest = shortest_squared_distance(xy, r)
        assert shortest >= shortest_allowed(points, r), (shortest, r_squared)
    # Maximality holds up to what the loop leaves when its total falls to the
    # absolute 2^-52: only where the rectangle is large against that does a
    # probe almost never land in the rest. It is measured in the engine's terms,
    # d^2 < r * r, which say nothing where r * r is not a normal double or
    # squared coordinates overflow.
    if (
        width * height >= 2.0**-28
        and 1e-290 <= r_squared
        and (width + predicted.base) ** 2 < 1e300
        and (height + predicted.base) ** 2 < 1e300
    ):
        assert points, "a rectangle with room for a point got none"
        holes = uncovered(xy, r_squared, width, height, 256, seed)
        assert holes == [], f"{len(holes)} probes at least r from every point, first {holes[0]}"
    return "points"


def spread(value):
    """splitmix64's finaliser: 64 evenly spread bits from any drawn integer."""
    mask = 2**64 - 1
    z = (value + 0x9E3779B97F4A7C15) & mask
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    return z ^ (z >> 31)


class Bits:
    """Takes fields of bits, in order, from one spread 64-bit value."""

    def __init__(self, value):
        self.value = spread(value)

    def take(self, count):
        field = self.value & ((1 << count) - 1)
        self.value >>= count
        return field

    def fraction(self, count):
        return self.take(count) / (1 << count)


# Hypothesis's integers lean towards small values and its cost is per draw,
# so a case is made from the evenly spread bits of two draws: r over twenty
# orders of magnitude with any mantissa; the rectangle in units of r, its area
# spread evenly on a log scale up to 4096 r^2 (some 2900 points at the densest)
# and its sides in any ratio up to 1 : 4096; then the variations.
DRAWS = st.integers(0, U64_MAX)


@st.composite
def cases(draw):
    first, second = Bits(draw(DRAWS)), Bits(draw(DRAWS))
    r = math.ldexp(1.0 + first.fraction(52), second.take(7) % 69 - 34)
    area = 2.0 ** (-8 + 20 * second.fraction(16))
    across = math.sqrt(area * 2.0 ** (-6 + 12 * second.fraction(16)))
    width, height = across * r, area / across * r
    multiple = 1 + first.take(8)  # 1 to 256
    # Exact multiples of the squares' side: the rounding of width / base_size
    # can add a column that the corner test must drop.
    if second.take(2) == 0:
        width = multiple * (r / SQRT2)
    if second.take(3) == 0:
        height = (1 + multiple % 16) * (r / SQRT2)
    # r larger than the whole rectangle.
    if second.take(3) == 0:
        r = max(width, height, 1e-300) * (1 + multiple / 8)
    # Edge values in place of any of the three, each an eighth of the time.
    for name in ("width", "height", "r"):
        if second.take(3) == 0:
            edge = EDGE_VALUES[second.take(4) % len(EDGE_VALUES)]
            width, height, r = (edge if name == n else v for n, v in zip(("width", "height", "r"), (width, height, r)))
    seed = draw(DRAWS)
    predicted = Prediction(width, height, r)
    # Large without overflowing: the child process of test_bad_sizes.py.
    assume(not predicted.r_positive or predicted.overflows or predicted.small)
    return width, height, r, seed


@given(cases())
@example((3.0, 2.0, 1.0, 42))
@example((16.263455967290593, 1.0, 1.0, 5))  # 23 columns of 0.7071067811865475, a 24th dropped
@example((1.0, 1.0, 2.0, 0))
@example((1e200, 1e200, 1e200, 1))  # infinite total: the first draw fails
@example((1e-8, 1e-8, 1e-8, 3))  # total 2e-16, below 2^-52: nothing is thrown
@example((math.inf, 1.0, 1.0, 0))
@example((1.0, 1.0, 5e-324, 0))
@example((5e-324, 5e-324, 5e-324, 0))
def test_drawn_runs_keep_every_documented_property(case):
    check_run(*case)


# Every combination of edge values and a few plain ones, run where it is small.
PLAIN = [1.0, 3.5, 16.263455967290593]
EDGE_R = EDGE_VALUES + [1.0, 0.25, 1e150, 7.0]


@pytest.mark.parametrize("r", EDGE_R, ids=repr)
def test_every_combination_of_edge_values(r):
    outcomes = {}
    for width in EDGE_VALUES + PLAIN:
        for height in EDGE_VALUES + PLAIN:
            predicted = Prediction(width, height, r)
            if predicted.r_positive and not predicted.overflows and not predicted.small:
                outcomes.setdefault("left to test_bad_sizes.py", 0)
                outcomes["left to test_bad_sizes.py"] += 1
                continue
            outcome = check_run(width, height, r, 12345)
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
    print(f"r = {r!r}: {outcomes}")
