"""The tiled fill where a process's life gets in its way: the interpreter
exiting under a daemon thread's fill, a fork from a progress callback, a
thread the system will not start, an address space that runs out; and the
plan and the rectangles at the edges of what the fill accepts."""

import ast
import ctypes
import json
import math
from pathlib import Path

import numpy as np
import pytest

import quorvel_tiles
from quorvel_sampling import QuorvelSampler
from quorvel_tiles import _native

DAEMON_AT_EXIT = r"""
import sys, threading, time, types
import quorvel_tiles

started = threading.Event()

def run():
    # Far longer than the process lives.
    quorvel_tiles.fill(4000, 4000, 1.0, 5, tile_side=16, threads=2, progress=lambda done, total: started.set())

threading.Thread(target=run, daemon=True).start()
started.wait()

# Keeps the interpreter's finalisation going for a second, past the moment
# it marks itself as finalising: the waiting thread's next slice ends in it.
class SlowToGo:
    def __del__(self, sleep=time.sleep):
        sleep(1.0)

holder = types.ModuleType("holder")
sys.modules["holder"] = holder
holder.slow = SlowToGo()
sys.stdout.write("buffered, never flushed by hand")
"""


def test_a_fill_in_a_daemon_thread_lets_the_interpreter_exit(python):
    """Without care the waiting thread is ended by the interpreter inside the
    module's frames, and the process aborts with its output lost."""
    result = python(DAEMON_AT_EXIT)
    assert (result.returncode, result.stdout, result.stderr) == (0, "buffered, never flushed by hand", "")


FORK_IN_PROGRESS = r"""
import os, warnings
import quorvel_tiles

warnings.simplefilter("ignore", DeprecationWarning)   # fork() with threads running is the point
forked = []

def progress(done, total):
    if not forked:
        forked.append(os.fork())

try:
    points = quorvel_tiles.fill(300, 300, 1.0, 7, tile_side=16, threads=2, progress=progress)
    outcome = ("filled", len(points) > 0)
except RuntimeError as error:
    outcome = ("RuntimeError", str(error))
if forked[0] == 0:
    print("child", *outcome, flush=True)
    os._exit(0)
_, status = os.waitpid(forked[0], 0)
print("parent", *outcome, os.waitstatus_to_exitcode(status), flush=True)
"""


def test_a_fork_in_a_progress_callback_gives_the_child_an_error_and_the_parent_its_points(python):
    result = python(FORK_IN_PROGRESS, timeout=60)
    assert (result.returncode, result.stderr) == (0, "")
    child, parent = result.stdout.splitlines()
    assert child.startswith("child RuntimeError the process was forked while the tiled fill ran"), child
    assert parent == "parent filled True 0"


NO_THREAD = r"""
import quorvel_tiles
from support import limit_address_space

# No fill before the limit: a thread that has ended leaves its stack to the
# next one, and the point is a thread that needs a new stack.
# What each call gave goes into room made before the limit, and is printed
# after it: nothing but the fill itself runs short.
outcomes = ["none"] * 3
limit_address_space(1 << 20)
for k in range(3):
    try:
        quorvel_tiles.fill(10, 10, 1.0, 1, threads=1)
        outcomes[k] = "filled"
    except RuntimeError:
        outcomes[k] = "RuntimeError"
limit_address_space(None)
print(*outcomes, sep="\n")
print(len(quorvel_tiles.fill(10, 10, 1.0, 1)) > 0)
"""


@pytest.mark.unsanitized("the sanitizer's shadow memory takes more address space than any limit leaves")
def test_a_thread_the_system_refuses_is_a_runtime_error_without_a_report(python):
    """A megabyte of address space holds no thread's stack (8 MiB here), so
    the system refuses the fill's first thread."""
    result = python(NO_THREAD)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "RuntimeError\n" * 3 + "True\n"


def colour(column, row):
    return column % 2 + 2 * (row % 2)


def test_the_plan_of_the_most_tiles_is_one_colour_a_step():
    """2^58 tiles and more, each axis within its limit: a table of steps by
    tiles would need 2^64 bytes, and its size wrapped to almost nothing."""
    tiling = _native.plan(2.5e9, 2.5e9, 1.0, 1, 4).tiling
    squares, columns, rows, steps, colours = (tiling.squares_per_tile, tiling.columns, tiling.rows, tiling.steps,
                                              tiling.colours)
    assert squares == 6 and columns * rows > 1 << 58 and columns < 1 << 32 and rows < 1 << 32
    assert len(colours) == steps and steps % 4 == 0
    # The schedule as the tiles themselves see it: each works once a round.
    for start in range(0, steps, 4):
        assert sorted(colours[start:start + 4]) == [0, 1, 2, 3]


def test_a_fill_too_large_for_one_task_graph_is_refused_before_any_is_built():
    tiles_dask = pytest.importorskip("quorvel_tiles.dask")
    with pytest.raises(ValueError, match="too many tasks for one graph"):
        tiles_dask.fill(2.5e9, 2.5e9, 1.0, 1, tile_side=4)


def test_the_plans_colours_are_the_steps_in_which_each_tile_works():
    """A small tiling's whole schedule, tile by tile, against the progress
    the in-process fill counts: every tile works in the steps of its colour."""
    tiling = _native.plan(41.5, 30.25, 1.0, 1, 4.0).tiling
    columns, rows, steps, colours = tiling.columns, tiling.rows, tiling.steps, tiling.colours
    works = np.array([[[colours[step] == colour(c, r) for c in range(columns)] for r in range(rows)]
                      for step in range(steps)])
    assert (works.sum(axis=0) == steps // 4).all()
    calls = []
    quorvel_tiles.fill(41.5, 30.25, 1.0, 1, tile_side=4.0, threads=1, progress=lambda done, total: calls.append(total))
    assert calls[-1] == int(works.sum())


@pytest.mark.parametrize(("arguments", "kind"), [
    ((3, 2, 0, None), ValueError),
    ((3, 2, float("nan"), None), ValueError),
    (("3", 2, 1, None), TypeError),
    ((3, 2, 1, "4"), TypeError),
    ((3, 2, 1, 3.5), ValueError),
    ((3, 2, 1, float("nan")), ValueError),
    ((3, 2, 1e-300, None), ValueError),
])
def test_a_tiling_refuses_what_the_fill_refuses_with_the_same_words(arguments, kind):
    """The tiling that plan() builds once for every task is checked as the
    in-process fill checks its arguments: a task never meets a tiling that
    the fill would refuse, and the caller reads the same message."""
    width, height, r, tile_side = arguments
    with pytest.raises(kind) as by_fill:
        quorvel_tiles.fill(width, height, r, 1, tile_side=tile_side)
    for build in (lambda: _native.Tiling(*arguments), lambda: _native.plan(width, height, r, 1, tile_side)):
        with pytest.raises(kind) as by_tiling:
            build()
        assert str(by_tiling.value) == str(by_fill.value)


def test_a_tiling_is_its_arguments_as_converted_and_pickles_as_them():
    import pickle

    plan = _native.plan(41, 30.25, True, 7, 4)
    assert plan == (plan.tiling, 7) and plan.seed == 7
    for tiling in (plan.tiling, pickle.loads(pickle.dumps(plan.tiling))):
        assert type(tiling) is _native.Tiling
        given = (tiling.width, tiling.height, tiling.r, tiling.tile_side)
        assert given == (41.0, 30.25, 1.0, 4.0) and all(type(value) is float for value in given)
        assert (tiling.columns, tiling.rows, tiling.steps, tiling.colours) == \
            (plan.tiling.columns, plan.tiling.rows, plan.tiling.steps, plan.tiling.colours)
    # None stays None: the default side is the fill's, whatever it is then.
    assert _native.Tiling(41, 30.25, 1, None).tile_side is None
    # The same tiling rebuilt, or unpickled, takes the other's tiles.
    state, _ = _native.advance(plan.tiling, 7, 1, 1, None, np.empty((0, 2)))
    for same in (_native.Tiling(41.0, 30.25, 1.0, 4.0), pickle.loads(pickle.dumps(plan.tiling))):
        assert _native.advance(same, 7, 1, 1, state, np.empty((0, 2)))[0].advances == 2


@pytest.mark.parametrize(("width", "height", "r"), [
    (0.0, 1e9, 1e-9),
    (1e9, 0.0, 1e-9),
    (-1.0, 1e300, 1e-300),
    (float("inf"), 0.0, 1.0),
    (float("nan"), 1e18, 1e-3),
])
def test_a_rectangle_without_area_is_an_empty_fill_however_long_its_other_side(width, height, r):
    assert len(QuorvelSampler(width, height, r, 1).generate()) == 0
    assert quorvel_tiles.fill(width, height, r, 1).shape == (0, 2)
    tiling = _native.plan(width, height, r, 1, None).tiling
    assert (tiling.columns, tiling.rows) == (0, 0)


SHORT_ADDRESS_SPACE = r"""
import collections, json, quorvel_tiles
from support import limit_address_space

outcomes = collections.Counter()
# From no room beyond what the process holds, in steps of half a megabyte, to
# more than the fill's threads' stacks and a good part of its tiles: the
# limit falls at every stage of the fill, a thread's start, its first
# exception, its tiles' growth.
for step in range(72):
    limit_address_space(step << 19)
    try:
        quorvel_tiles.fill(300, 300, 1.0, 1, tile_side=8, threads=4)
        outcome = "filled"
    except MemoryError:
        outcome = "MemoryError"
    except RuntimeError:   # no room for a thread's stack: the system refused the thread
        outcome = "RuntimeError"
    # Counted once the limit is lifted: only the fill runs short.
    limit_address_space(None)
    outcomes[outcome] += 1
print(json.dumps(outcomes))
"""


@pytest.mark.unsanitized("the sanitizer's shadow memory takes more address space than any limit leaves")
def test_a_short_address_space_is_an_error_at_every_stage_never_the_end_of_the_process(python):
    """The C++ runtime's record of exceptions in flight is thread-local storage
    that the C library allocates at a thread's first throw, and it ends the
    process when that allocation is refused; here, a worker's first throw is
    the std::bad_alloc of a short address space."""
    result = python(SHORT_ADDRESS_SPACE, timeout=600)
    assert (result.returncode, result.stderr) == (0, "")
    outcomes = json.loads(result.stdout)
    assert set(outcomes) <= {"filled", "MemoryError", "RuntimeError"} and outcomes.get("MemoryError", 0) > 0, outcomes


class Py_buffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.POINTER(ctypes.c_ssize_t)),
                ("internal", ctypes.c_void_p)]


PyBUF_SIMPLE, PyBUF_WRITABLE, PyBUF_FORMAT, PyBUF_ND, PyBUF_STRIDES = 0, 0x1, 0x4, 0x8, 0x18 | 0x8


@pytest.mark.parametrize("flags", [PyBUF_SIMPLE, PyBUF_ND, PyBUF_ND | PyBUF_WRITABLE, PyBUF_STRIDES,
                                   PyBUF_ND | PyBUF_FORMAT, PyBUF_STRIDES | PyBUF_FORMAT],
                         ids=["simple", "nd", "nd-writable", "strides", "nd-format", "strides-format"])
def test_the_point_buffer_keeps_the_buffer_protocols_rule_for_every_request(flags):
    """As a C consumer asks (PyObject_GetBuffer): itemsize x product(shape)
    is len whatever is asked, and the format is there exactly when asked."""
    points, _ = _native.fill(5.0, 4.0, 1.0, 3, None, 1, None, None)
    get = ctypes.pythonapi.PyObject_GetBuffer
    get.argtypes = [ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int]
    release = ctypes.pythonapi.PyBuffer_Release
    release.argtypes = [ctypes.POINTER(Py_buffer)]
    view = Py_buffer()
    assert get(points, ctypes.byref(view), flags) == 0
    try:
        count = len(np.asarray(points))
        assert view.len == 16 * count > 0
        assert view.itemsize == 8
        assert (view.format == b"d") == bool(flags & PyBUF_FORMAT)
        if flags & PyBUF_ND:
            shape = [view.shape[k] for k in range(view.ndim)]
            assert shape == [count, 2] and view.itemsize * math.prod(shape) == view.len
        else:
            assert not view.shape
    finally:
        release(ctypes.byref(view))


def stub_names(tree):
    """The names a stub declares at its top level, and each class's members."""
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return names, members


def test_the_stubs_name_what_the_native_module_has_and_nothing_else():
    stub = Path(_native.__file__).with_name("_native.pyi")
    names, members = stub_names(ast.parse(stub.read_text(encoding="utf-8")))
    public = {name for name in dir(_native) if not name.startswith("_")}
    assert names == public
    for cls, declared in members.items():
        assert declared <= set(dir(getattr(_native, cls))), cls


def test_crowded_or_foreign_tiles_are_refused_by_the_tasks_entry_points():
    """What a task receives from another process: neighbour points that no
    fill makes, and a saved tile damaged or of another seed."""
    import pickle

    state, _ = _native.advance(_native.Tiling(20.0, 20.0, 1.0, 4.0), 5, 1, 1, None, np.empty((0, 2)))
    # 10^5 copies of one point beside the tile: refused at the second.
    crowded = np.repeat([[4.0, 4.0]], 100_000, axis=0)
    with pytest.raises(ValueError, match="not those of a fill"):
        state.advanced(crowded)
    again = pickle.loads(pickle.dumps(state))
    assert np.array_equal(np.asarray(again.points()), np.asarray(state.points()))
    restore, (tiling, seed, saved) = state.__reduce__()
    damaged = bytearray(saved)
    damaged[len(damaged) // 2] ^= 1
    with pytest.raises(ValueError, match="checksum does not match"):
        restore(tiling, seed, bytes(damaged))
    with pytest.raises(ValueError, match="another seed"):
        restore(tiling, 6, saved)
