"""quorvel_tiles.fill(..., periodic=True): the periodic box's runs of the
known-answer table, bit for bit with one, two and every thread, every point
inside the box; the native Tiling that names the box and pickles with it,
and whose tiles no open tiling takes; the boxes that cannot be filled,
refused by name."""

import hashlib
import math
import pickle

import numpy as np
import pytest

import quorvel_tiles
from known_answers import TABLE
from quorvel_tiles import _native


def periodic_runs():
    """(width, height, r, tile side, seed, count, sha256) of the table's
    periodic lines, with the listed points skipped."""
    runs = []
    lines = iter(TABLE.read_text(encoding="ascii").splitlines())
    for line in lines:
        if line.startswith("periodic "):
            _, width, height, r, tile, seed, count, sha256, *listed = line.split()
            runs.append((float(width), float(height), float(r), float(tile), int(seed), int(count), sha256))
            for _ in range(int(count) if listed else 0):
                next(lines)
    return runs


def sha256_of(points):
    return hashlib.sha256(np.ascontiguousarray(points, dtype="<f8").tobytes()).hexdigest()


@pytest.mark.parametrize("run", periodic_runs(), ids=lambda run: f"{run[0]}x{run[1]}-r{run[2]}-tile{run[3]}")
def test_the_known_answers_with_one_two_and_every_thread(run):
    width, height, r, tile, seed, count, sha256 = run
    for threads in (1, 2, 0):
        points = quorvel_tiles.fill(width, height, r, seed, tile_side=tile, threads=threads, periodic=True)
        assert (len(points), sha256_of(points)) == (count, sha256), f"{threads} threads"
    assert np.all((points >= 0) & (points < [width, height]))


# The smallest box for tiles of 4 r: above 11 squares of r / sqrt 2 (2 x 6 lines).
SMALLEST = 11 * (1 / math.sqrt(2))  # the corner of line 11, as the lattice forms it


@pytest.mark.parametrize(
    "width, height, named, says",
    [
        (0, 10, "width", "positive and finite"),
        (-1, 10, "width", "positive and finite"),
        (math.nan, 10, "width", "positive and finite"),
        (math.inf, 10, "width", "positive and finite"),
        (10, 0, "height", "positive and finite"),
        (10, -math.inf, "height", "positive and finite"),
        (SMALLEST, 10, "width", "must be above 7.778174593052022"),
        (10, 7.7, "height", "must be above 7.778174593052022"),
    ],
)
def test_a_box_that_cannot_be_filled_is_a_value_error_naming_the_side(width, height, named, says):
    for make in (
        lambda: quorvel_tiles.fill(width, height, 1.0, 1, tile_side=4, periodic=True),
        lambda: _native.Tiling(width, height, 1.0, 4, True),
        lambda: _native.plan(width, height, 1.0, 1, 4, True),
    ):
        with pytest.raises(ValueError, match=f"the {named} of a periodic box") as refused:
            make()
        assert says in str(refused.value)
    # The open rectangle of the same finite sizes is a fill, empty or not.
    if math.isfinite(width) and math.isfinite(height):
        quorvel_tiles.fill(width, height, 1.0, 1, tile_side=4)
    # Just above the smallest is two tiles a side.
    tiling = _native.Tiling(math.nextafter(SMALLEST, math.inf), math.nextafter(SMALLEST, math.inf), 1.0, 4, True)
    assert (tiling.columns, tiling.rows) == (2, 2)


def test_the_tiling_names_the_box_and_its_tiles_stay_its_own():
    periodic = _native.Tiling(40.0, 30.0, 1.0, 4.0, True)
    open_rectangle = _native.Tiling(40.0, 30.0, 1.0, 4.0)
    assert periodic.periodic and not open_rectangle.periodic
    assert repr(periodic) == "Tiling(40.0, 30.0, 1.0, 4.0, True)"
    assert repr(open_rectangle) == "Tiling(40.0, 30.0, 1.0, 4.0)"
    assert pickle.loads(pickle.dumps(periodic)).periodic
    assert _native.plan(40, 30, 1, 5, 4, True).tiling.periodic
    # A periodic box's tile through pickling, and refused by the open tiling.
    state, _ = _native.advance(periodic, 5, 7, 5, None, np.empty((0, 2)))
    assert bytes(pickle.loads(pickle.dumps(state)).points()) == bytes(state.points())
    with pytest.raises(ValueError, match="not the tile at column 7, row 5 of this tiling"):
        _native.advance(open_rectangle, 5, 7, 5, state, np.empty((0, 2)))
    # A neighbour's point outside the box is no fill's.
    with pytest.raises(ValueError, match="outside the periodic box"):
        _native.advance(periodic, 5, 0, 0, None, np.array([[40.0, 1.0]]))


def test_a_radius_map_or_a_mask_in_a_periodic_box_is_refused_as_not_wrapping_yet():
    for arguments in ({"r": np.ones((4, 4))}, {"r": 1.0, "mask": np.ones((4, 4), dtype=bool)}):
        r = arguments.pop("r")
        with pytest.raises(ValueError, match="a periodic box takes one r: a radius map or a mask does not wrap yet"):
            quorvel_tiles.fill(40.0, 30.0, r, 1, tile_side=4, periodic=True, **arguments)
