"""Leaks on every way out of quorvel_tiles' native functions: fills of every
thread count, a fill stopped by its progress callable (an exception, or a
KeyboardInterrupt as Ctrl-C raises it), each kind of bad argument, and a
tile's steps as quorvel_tiles.dask runs them, pickled between its steps as a
worker moving it to another does. Measured
as test_leaks.py measures the sequential sampler's paths, with its limits; the
leak checker looks at the same paths under AddressSanitizer."""

import re

import pytest

from test_leaks import SANITIZED, assert_leak_checker_finds_nothing_of_ours, assert_nothing_kept, measured, needs_plain_allocator

PATHS = r"""
import pickle

import numpy as np
import quorvel_tiles
from quorvel_tiles import _native

SHAPES = [(9, 9, 1, 4), (10.5, 6.25, 0.75, 4.5), (0, 5, 1, 4), (12, 3, 1, 64)]
cycle = 0

def every_shape():
    global cycle
    cycle += 1
    width, height, r, tile = SHAPES[cycle % len(SHAPES)]
    quorvel_tiles.fill(width, height, r, cycle, tile_side=tile, threads=cycle % 3, return_seed=cycle % 2 == 0)

class Refused(Exception):
    pass

def refuse(done, total):
    raise Refused("enough")

def interrupt(done, total):
    raise KeyboardInterrupt

class CausedTypeError:
    def __float__(self):
        raise TypeError("no number here") from KeyError("why")

def tile_steps():
    # One tile from its start to its points, its state through its bytes between steps.
    tiling, seed = _native.plan(9, 9, 1, 3, 4)
    state = None
    for colour in tiling.colours:
        if colour == 3:  # the colour of column 1, row 1
            state, border = _native.advance(tiling, seed, 1, 1, state, np.empty((0, 2)))
            state = pickle.loads(pickle.dumps(state))
    state.points()

measure("fill and drop", every_shape, 500)
measure("progress raising", lambda: expect(Refused, lambda: quorvel_tiles.fill(30, 30, 1, 1, tile_side=4, threads=1, progress=refuse)), 250)
measure("KeyboardInterrupt from progress",
        lambda: expect(KeyboardInterrupt, lambda: quorvel_tiles.fill(30, 30, 1, 1, tile_side=4, threads=1, progress=interrupt)), 250)
measure("r must be positive", lambda: expect(ValueError, lambda: quorvel_tiles.fill(3, 3, 0), "r must be positive"), 500)
measure("tile side refused", lambda: expect(ValueError, lambda: quorvel_tiles.fill(3, 3, 1, tile_side=1)), 500)
measure("threads refused", lambda: expect(ValueError, lambda: quorvel_tiles.fill(3, 3, 1, threads=-1)), 500)
measure("progress refused", lambda: expect(TypeError, lambda: quorvel_tiles.fill(3, 3, 1, progress=1)), 500)
measure("relabelled TypeError with its cause", lambda: expect(TypeError, lambda: quorvel_tiles.fill(CausedTypeError(), 1, 1)), 500)
measure("OverflowError of the seed", lambda: expect(OverflowError, lambda: quorvel_tiles.fill(1, 1, 1, -1)), 500)
# What the allocators settle after this path's first calls does not grow with
# them (the lesser window moved by up to 2 080 bytes in 250 calls, 4 624 on a
# loaded machine, and by 304 to 544 in 1000 calls): 1000 calls put the limit,
# which grows with them, above it.
measure("a tile's steps, pickled between them", tile_steps, 1000)

# A radius map and a mask: the buffers held for the call and let go, a bad
# map's refusal, and a map's tile through its tiling of the map's window.
RAMP = (1.0 + (np.arange(8) + 0.5) / 8)[np.newaxis, :]
LAKE = np.ones((6, 6), dtype=bool)
LAKE[2:4, 2:4] = False
BAD = np.array([[1.0, np.nan]])
WINDOW = (RAMP.tobytes(), 1, 8, 1, 8, 0, 0, float(RAMP.max()), float(RAMP.min()))

def map_tile_steps():
    tiling = _native.Tiling(30, 30, float(RAMP.max()), 4, WINDOW, None)
    state = None
    for colour in tiling.colours:
        if colour == 3:
            state, border = _native.advance(tiling, 3, 1, 1, state, np.empty((0, 2)))
            state = pickle.loads(pickle.dumps(state))
    state.points()

measure("a map's fill and drop", lambda: quorvel_tiles.fill(30, 30, RAMP, 1, mask=LAKE, tile_side=4, threads=1), 500)
measure("a bad map", lambda: expect(ValueError, lambda: quorvel_tiles.fill(3, 3, BAD)), 500)
measure("a map's tile's steps, pickled between them", map_tile_steps, 1000)
"""

PATH_NAMES = [
    "fill and drop",
    "progress raising",
    "KeyboardInterrupt from progress",
    "r must be positive",
    "tile side refused",
    "threads refused",
    "progress refused",
    "relabelled TypeError with its cause",
    "OverflowError of the seed",
    "a tile's steps, pickled between them",
    "a map's fill and drop",
    "a bad map",
    "a map's tile's steps, pickled between them",
]


@needs_plain_allocator
def test_no_path_through_the_tiled_fill_keeps_anything(python):
    reports, stderr = measured(python, PATHS)
    assert [report["path"] for report in reports] == PATH_NAMES
    for report in reports:
        assert_nothing_kept(report)
    # The one report is that of the panic by which MEASURE finds PanicError's class.
    assert re.findall(r"\nthread '<unnamed>' panicked at [^\n]+\n([^\n]*)\n", stderr) == ["capacity overflow"], stderr


@pytest.mark.skipif(not SANITIZED, reason="the leak checker comes with the AddressSanitizer build")
def test_leak_checker_finds_nothing_of_the_tiled_fill(python):
    assert_leak_checker_finds_nothing_of_ours(python, re.sub(r", (250|500|1000)\)", ", 50)", PATHS))
