"""quorvel_tiles.fill from Python: the form of its result (a numpy array made
without a Python object a point), the same bits for every thread count, the
arguments taken as QuorvelSampler takes them with the same messages and the
tiled fill's own checked with clear ones, nothing printed on a bad argument,
progress, the interpreter lock released while tiles run, Ctrl-C, the seed a
fill was made from told back, and the tile side's former keyword.
What the points are (separation, maximality, their statistics) is tested
beside the C++ library; here only enough of it that a binding which mixed up
coordinates, tiles or their order would fail."""

import json
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time
import tracemalloc
import warnings

import numpy as np
import pytest

import quorvel_tiles
from quorvel_sampling import QuorvelSampler
from quorvel_tiles import _native
from support import (
    SQRT2,
    U64_MAX,
    FloatReturning,
    IndexReturning,
    RaisingFloat,
    RaisingIndex,
    TypeErrorSubclass,
    shortest_allowed,
    shortest_squared_distance,
    tile_edges,
    uncovered,
)

TESTS = os.path.dirname(os.path.abspath(__file__))
# Several tiles of every colour of the schedule, with partial tiles at the top
# and right, small enough to check exactly.
SHAPE = (41.5, 30.25, 1.0)
TILE = 4.0
SEED = 20261221


def bits(points):
    return np.ascontiguousarray(points).view(np.uint64)


def tile_geometry(width, height, r, tile):
    """The tiles' edges along x and along y, from the numbers of tile
    columns and rows of the tiling that the native side builds."""
    tiling = _native.Tiling(width, height, r, tile)
    return np.array(tile_edges(width, r, tiling.columns)), np.array(tile_edges(height, r, tiling.rows))


@pytest.fixture(scope="module")
def points():
    return quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE, threads=1)


def test_points_are_a_c_contiguous_float64_array_that_owns_no_copy(points):
    assert type(points) is np.ndarray
    assert points.dtype == np.float64 and points.ndim == 2 and points.shape[1] == 2
    assert points.flags.c_contiguous and points.flags.writeable
    # The array is a view of the buffer the native side filled: numpy made no
    # copy of its own.
    assert not points.flags.owndata
    base = points.base
    while isinstance(base, memoryview):
        base = base.obj
    assert type(base).__name__ == "PointBuffer"


def test_no_python_object_is_made_a_point():
    # A list of tuples of floats takes at least 40 bytes of Python objects a
    # point (two floats of 24 and a share of a tuple); the buffer takes none,
    # its points live in the C++ heap, which tracemalloc does not see.
    tracemalloc.start()
    try:
        result = quorvel_tiles.fill(300, 300, 1.0, 7, threads=2)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(result) > 50_000
    assert peak < 16 * len(result), peak


def test_points_are_separated_cover_the_rectangle_and_come_tile_by_tile(points):
    width, height, r = SHAPE
    assert len(points) > 0
    # As the sequential sampler's: in the lattice squares whose corners lie in
    # the rectangle, so up to a square's side beyond its far edges.
    base = r / SQRT2
    assert ((points >= 0) & (points < [width + base, height + base])).all()
    assert shortest_squared_distance(points, r) >= shortest_allowed(points.tolist(), r)
    assert uncovered(points, r * r, width, height, probes=2000, seed=SEED) == []
    # Tiles in row-major order, rows from y = 0 up, each from x = 0.
    x_edges, y_edges = tile_geometry(*SHAPE, TILE)
    column = np.searchsorted(x_edges[1:-1], points[:, 0], side="right")
    tile_of = np.searchsorted(y_edges[1:-1], points[:, 1], side="right") * (len(x_edges) - 1) + column
    assert (np.diff(tile_of) >= 0).all()
    assert len(np.unique(tile_of)) > 8


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_every_thread_count_gives_the_same_bits(points, threads):
    again = quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE, threads=threads)
    assert np.array_equal(bits(again), bits(points))


def test_the_default_tile_side_is_what_none_stands_for():
    side = quorvel_tiles.default_tile_side()
    assert side >= 2
    assert np.array_equal(bits(quorvel_tiles.fill(60, 50, 0.5, 3)), bits(quorvel_tiles.fill(60, 50, 0.5, 3, tile_side=side)))


def test_seeds_as_quorvel_sampler_takes_them():
    one = quorvel_tiles.fill(20, 20, 1, 1, tile_side=4)
    assert np.array_equal(bits(quorvel_tiles.fill(20, 20, 1, True, tile_side=4)), bits(one))
    assert np.array_equal(bits(quorvel_tiles.fill(20, 20, 1, np.uint64(1), tile_side=4)), bits(one))
    assert not np.array_equal(bits(quorvel_tiles.fill(20, 20, 1, U64_MAX, tile_side=4)), bits(one))
    assert np.array_equal(bits(quorvel_tiles.fill(20.0, 20, np.float32(1.0), 1, tile_side=4)), bits(one))
    # None draws a seed from the system: two fills differ.
    drawn = [quorvel_tiles.fill(20, 20, 1, tile_side=4) for _ in range(2)]
    assert not np.array_equal(bits(drawn[0]), bits(drawn[1]))


@pytest.mark.parametrize(("seed", "told"), [(SEED, SEED), (True, 1), (np.uint64(5), 5), (U64_MAX, U64_MAX)])
def test_return_seed_tells_the_seed_given_as_an_int(seed, told):
    points, used = quorvel_tiles.fill(20, 20, 1, seed, tile_side=4, return_seed=True)
    assert type(used) is int and used == told
    assert np.array_equal(bits(points), bits(quorvel_tiles.fill(20, 20, 1, told, tile_side=4)))


def test_an_unseeded_fill_tells_the_seed_it_drew_and_that_seed_repeats_it():
    drawn, seed = quorvel_tiles.fill(*SHAPE, tile_side=TILE, threads=2, return_seed=True)
    assert type(seed) is int and 0 <= seed <= U64_MAX
    assert np.array_equal(bits(quorvel_tiles.fill(*SHAPE, seed, tile_side=TILE, threads=1)), bits(drawn))
    # Each unseeded fill draws its own (two equal draws: 1 in 2**64).
    _, another = quorvel_tiles.fill(*SHAPE, tile_side=TILE, return_seed=True)
    assert another != seed


def test_the_native_seed_draw_gives_fresh_seeds_that_fit_64_bits():
    # What quorvel_tiles.dask draws for seed=None before it builds its graph.
    seeds = [_native.draw_seed() for _ in range(16)]
    assert all(type(seed) is int and 0 <= seed <= U64_MAX for seed in seeds)
    assert len(set(seeds)) == len(seeds)  # a repeat among 16 draws: about 2**-57


def test_the_former_keyword_tile_is_tile_side_with_a_deprecation_warning(points):
    with pytest.warns(DeprecationWarning) as caught:
        old = quorvel_tiles.fill(*SHAPE, SEED, tile=TILE, threads=1)
    # One warning, naming the new keyword, charged to the caller's line.
    assert [(str(w.message), w.filename) for w in caught] == [
        ("quorvel_tiles.fill: tile= is deprecated, use tile_side=", __file__)]
    assert np.array_equal(bits(old), bits(points))
    with pytest.warns(DeprecationWarning):
        assert np.array_equal(bits(quorvel_tiles.fill(60, 50, 0.5, 3, tile=None)), bits(quorvel_tiles.fill(60, 50, 0.5, 3)))
    with pytest.warns(DeprecationWarning), pytest.raises(ValueError, match=f"^{re.escape(TILE_LIMIT)}$"):
        quorvel_tiles.fill(3, 2, 1, 1, tile=1.5)


@pytest.mark.parametrize("tile", [4, None])
def test_tile_side_and_the_former_tile_together_are_a_type_error(tile):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as caught:
            quorvel_tiles.fill(3, 2, 1, 1, tile_side=4, tile=tile)
    assert str(caught.value) == "fill() takes tile_side or its former name tile, not both"


def test_a_rectangle_without_squares_has_no_points():
    empty = quorvel_tiles.fill(0, 10, 1.0, 1)
    assert empty.shape == (0, 2) and empty.dtype == np.float64


# Arguments that QuorvelSampler refuses, in the positions both share: the fill
# must refuse them with the same exception and the same message.
SHARED_REFUSALS = [
    ("a string width", ("3", 2, 1, 1)),
    ("None for height", (3, None, 1, 1)),
    # A list for r is an array-like to quorvel_tiles, a radius map: one of
    # one dimension is refused as such (test_tiles_map.py).
    ("__float__ returning a str", (FloatReturning("1"), 2, 1, 1)),
    ("__float__ raising TypeError", (RaisingFloat(TypeError("no number")), 2, 1, 1)),
    ("__float__ raising a TypeError subclass", (3, RaisingFloat(TypeErrorSubclass("kept")), 1, 1)),
    ("__float__ raising ValueError", (3, 2, RaisingFloat(ValueError("kept too")), 1)),
    ("__index__ raising for a size", (RaisingIndex(LookupError("from index")), 2, 1, 1)),
    ("r zero", (3, 2, 0, 1)),
    ("r negative", (3, 2, -1.0, 1)),
    ("r NaN", (3, 2, math.nan, 1)),
    ("r zero and a bad seed", (3, 2, 0, -1)),
    ("seed negative", (3, 2, 1, -1)),
    ("seed 2**64", (3, 2, 1, 2**64)),
    ("seed a float", (3, 2, 1, 1.5)),
    ("seed a str", (3, 2, 1, "1")),
    ("seed __index__ returning a float", (3, 2, 1, IndexReturning(1.5))),
    ("seed __index__ raising", (3, 2, 1, RaisingIndex(TypeError("no index")))),
]


def refusal(call):
    with pytest.raises(BaseException) as caught:
        call()
    return type(caught.value), str(caught.value), caught.value.__cause__


@pytest.mark.parametrize("arguments", [case for _, case in SHARED_REFUSALS], ids=[n for n, _ in SHARED_REFUSALS])
def test_shared_arguments_are_refused_as_quorvel_sampler_refuses_them(arguments, capfd):
    expected_type, expected_text, _ = refusal(lambda: QuorvelSampler(*arguments))
    assert refusal(lambda: quorvel_tiles.fill(*arguments, tile_side=4)) == (expected_type, expected_text, None)
    assert capfd.readouterr() == ("", "")


# The fill's own arguments and its binding, with the exact messages.
TILE_LIMIT = "tile_side must be at least 4 (in units of r)"
THREADS_LIMIT = "threads must be 0 (one for each core) or a number of threads up to 65536"
OWN_REFUSALS = [
    ((), {}, TypeError, "fill() missing 3 required positional arguments: 'width', 'height', and 'r'"),
    ((3,), {"r": 1}, TypeError, "fill() missing 1 required positional argument: 'height'"),
    ((3, 2, 1, 1, 4), {}, TypeError, "fill() takes from 3 to 4 positional arguments but 5 were given"),
    ((3, 2, 1), {"radius": 1}, TypeError, "fill() got an unexpected keyword argument 'radius'"),
    ((3, 2, 1), {"width": 1}, TypeError, "fill() got multiple values for argument 'width'"),
    ((3, 2, 1), {"tile_side": 3.999}, ValueError, TILE_LIMIT),
    ((3, 2, 1), {"tile_side": -4}, ValueError, TILE_LIMIT),
    ((3, 2, 1), {"tile_side": math.nan}, ValueError, TILE_LIMIT),
    ((3, 2, 1), {"tile_side": "4"}, TypeError, "argument 'tile_side': must be real number, not str"),
    ((3, 2, 1), {"tile_side": RaisingFloat(TypeError("no side"))}, TypeError, "argument 'tile_side': no side"),
    ((3, 2, 0), {"tile_side": 1}, ValueError, "r must be positive"),
    ((3, 2, 1), {"threads": -1}, ValueError, THREADS_LIMIT),
    ((3, 2, 1), {"threads": 2**16 + 1}, ValueError, THREADS_LIMIT),
    ((3, 2, 1), {"threads": 2**100}, ValueError, THREADS_LIMIT),
    ((3, 2, 1), {"threads": 2.0}, TypeError, "argument 'threads': 'float' object cannot be interpreted as an integer"),
    ((3, 2, 1), {"threads": None}, TypeError,
     "argument 'threads': 'NoneType' object cannot be interpreted as an integer"),
    ((3, 2, 1), {"threads": RaisingIndex(LookupError("kept"))}, LookupError, "kept"),
    ((3, 2, 1), {"progress": 1}, TypeError, "argument 'progress': must be callable or None, not int"),
    ((3, 2, 1, -1), {"tile_side": 1, "threads": -1, "progress": 1}, OverflowError, "can't convert negative int to unsigned"),
    ((3, 2, 1), {"tile_side": 1, "threads": -1, "progress": 1}, ValueError, THREADS_LIMIT),
]


@pytest.mark.parametrize(("arguments", "keywords", "kind", "message"), OWN_REFUSALS,
                         ids=[f"{a}-{k}" for a, k, _, _ in OWN_REFUSALS])
def test_the_fills_own_arguments_are_refused_with_clear_messages(arguments, keywords, kind, message, capfd):
    with pytest.raises(BaseException) as caught:
        quorvel_tiles.fill(*arguments, **keywords)
    assert type(caught.value) is kind
    assert str(caught.value) == message
    assert capfd.readouterr() == ("", "")


def test_an_argument_error_comes_before_any_fill_and_any_entropy():
    # A progress callable that would record a call: none comes.
    calls = []
    with pytest.raises(ValueError):
        quorvel_tiles.fill(100, 100, 1, None, tile_side=1, progress=lambda done, total: calls.append(done))
    assert calls == []


def test_progress_counts_the_tiles_steps_up_to_their_total():
    calls = []
    result = quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE, threads=2, progress=lambda done, total: calls.append((done, total)))
    tiling = _native.Tiling(*SHAPE, TILE)
    # Every tile takes one step in each step of its colour.
    steps = sum(colour == column % 2 + 2 * (row % 2)
                for colour in tiling.colours for row in range(tiling.rows) for column in range(tiling.columns))
    assert calls, "progress was never called"
    assert calls[-1] == (steps, steps)
    assert all(total == steps for _, total in calls)
    assert all(a < b for (a, _), (b, _) in zip(calls, calls[1:]))
    assert len(result) > 0


class Refused(Exception):
    pass


def test_an_exception_from_progress_stops_the_fill_and_is_raised():
    calls = []

    def progress(done, total):
        calls.append((done, total))
        raise Refused("enough")

    with pytest.raises(Refused, match="enough"):
        quorvel_tiles.fill(200, 200, 1.0, 1, tile_side=8, threads=1, progress=progress)
    assert len(calls) == 1


# With a switch interval longer than the test, the filling thread keeps the
# interpreter lock all through Python code; the other thread can run only when
# the fill itself lets the lock go. When it runs it interrupts the main thread
# as Ctrl-C would, which stops the fill. If the fill held the lock, the other
# thread would wait until the fill ended, minutes later.
# A process that starts with SIGINT ignored (a background job of a shell
# without job control, say) keeps it ignored and never sees Ctrl-C, so each
# child that tests Ctrl-C hands SIGINT to Python's handler first.
LOCK_RELEASED = r"""
import _thread, signal, sys, threading
import quorvel_tiles

signal.signal(signal.SIGINT, signal.default_int_handler)

go = threading.Event()

def other():
    go.wait()
    _thread.interrupt_main()

helper = threading.Thread(target=other)
helper.start()
sys.setswitchinterval(1000)
go.set()
try:
    quorvel_tiles.fill(4000, 4000, 1.0, 5, tile_side=16, threads=1)
    print("ended")
except KeyboardInterrupt:
    print("interrupted")
helper.join()
"""


def test_other_threads_run_while_tiles_are_filled(python):
    result = python(LOCK_RELEASED)
    assert (result.returncode, result.stdout, result.stderr) == (0, "interrupted\n", "")


def test_a_fill_from_another_thread_gives_the_same_bits(points):
    results = []
    worker = threading.Thread(target=lambda: results.append(quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE, threads=2)))
    worker.start()
    worker.join()
    assert np.array_equal(bits(results[0]), bits(points))


INTERRUPTED = r"""
import ctypes, gc, json, os, signal, sys
import quorvel_tiles

signal.signal(signal.SIGINT, signal.default_int_handler)

class MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
libc = ctypes.CDLL(None)
libc.mallinfo2.restype = MallocInfo

def heap():
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

def threads():
    return len(os.listdir("/proc/self/task"))

quorvel_tiles.fill(10, 10, 1.0, 1)   # the module's first use, outside the measure
gc.collect()
before = {"heap": heap(), "threads": threads()}
print(before["threads"], flush=True)
# A method of a dict records every report (steps done: their total) without
# running Python code, which would let the signal's handler run in it.
seen = {}
try:
    quorvel_tiles.fill(4000, 4000, 1.0, 11, tile_side=16, threads=2, progress=seen.__setitem__)
    outcome = "ended"
except KeyboardInterrupt:
    outcome = "interrupted"
gc.collect()
print(json.dumps({"outcome": outcome, "completed": bool(seen) and seen[max(seen)] == max(seen), "before": before,
                  "after": {"heap": heap(), "threads": threads()}}), flush=True)
"""


def test_ctrl_c_stops_the_fill_with_keyboard_interrupt_and_keeps_nothing(python):
    """A real SIGINT, sent once the fill's threads have started. Left to run,
    the fill would take many seconds; it must end with KeyboardInterrupt before
    its last tile (a fill that ignored the signal would report every tile
    done, then raise), with its threads gone and its memory given back."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([TESTS] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=environment)
    try:
        baseline = int(child.stdout.readline())
        # The fill has begun once the process has more threads than before it.
        tasks = f"/proc/{child.pid}/task"
        while len(os.listdir(tasks)) <= baseline:
            assert child.poll() is None, child.stderr.read()
            time.sleep(0.005)
        child.send_signal(signal.SIGINT)
        # Only a guard against a hang; the outcome is what is asserted.
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, err) == (0, "")
    report = json.loads(out)
    assert report["outcome"] == "interrupted" and not report["completed"], report
    assert report["after"]["threads"] == report["before"]["threads"], report
    # What the tiles held went back to malloc; what may stay is its own
    # bookkeeping (the fill holds hundreds of megabytes by its end).
    assert report["after"]["heap"] - report["before"]["heap"] < 1 << 20, report


REFUSED_MEMORY = r"""
import quorvel_tiles
from support import limit_address_space

quorvel_tiles.fill(10, 10, 1.0, 1, threads=1)
# Room for the fill's two threads, not for its squares and points.
limit_address_space(64 << 20)
for _ in range(3):
    try:
        quorvel_tiles.fill(30000, 30000, 1.0, 1, threads=1)
        print("filled")
    except MemoryError as error:
        print("MemoryError", str(error).startswith("memory allocation of ") and str(error).endswith(" bytes failed"))
limit_address_space(None)
print(len(quorvel_tiles.fill(*SHAPE, 1, tile_side=4)) > 0)
"""


@pytest.mark.unsanitized("the sanitizer's shadow memory takes more address space than any limit leaves")
def test_refused_memory_is_a_memory_error_and_the_module_goes_on(python):
    result = python(f"SHAPE = {SHAPE!r}\n" + REFUSED_MEMORY)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "MemoryError True\n" * 3 + "True\n"
