"""Leaks on every way out of the constructor and of generate: success with
samplers of every shape, internal failures (raised, and resumed through
Python), refused memory, argument errors. Each path runs many times in a child
process, which reports how far the class's reference count, the native heap
(malloc's bytes in use), the Python objects (tracemalloc, and the interpreter's
count of its small blocks) and the resident anonymous memory moved once the
path had settled.

A leak grows every window by what it keeps per call; the allocators' own
bookkeeping does not grow with the calls. So each limit is a share of what the
smallest leak would add to a window of that many calls, above a fixed allowance
where an allocator may hold memory at will.

Under AddressSanitizer these measures mean nothing (its quarantine holds freed
memory back, its shadow takes terabytes of address space): the leak checker
itself looks at the heap instead, after the same paths.
"""

import json
import os
import re

import pytest

SANITIZED = bool(os.environ.get("QUORVEL_SANITIZED"))
needs_plain_allocator = pytest.mark.unsanitized("resident memory and malloc's statistics measure its quarantine")

MEASURE = r"""
import ctypes, gc, json, math, sys, tracemalloc
from quorvel_sampling import QuorvelSampler
from support import limit_address_space, resident as rss

class MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]

libc = ctypes.CDLL(None)
libc.mallinfo2.restype = MallocInfo

def heap():
    # Bytes handed out by malloc, from its arenas and mapped on their own.
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

def panic_class():
    try:
        QuorvelSampler(math.inf, 1, 1)
    except BaseException as error:
        return type(error)

PanicError = panic_class()

def expect(kind, action, text=None):
    try:
        action()
    except BaseException as error:
        if type(error) is not kind or (text is not None and str(error) != text):
            raise AssertionError(f"{type(error).__name__}: {error}, expected {kind.__name__}") from error
        return
    raise AssertionError(f"no {kind.__name__}")

def measure(name, action, count, python_objects=True):
    # Settle first (caches, the first-panic note, malloc's own bookkeeping),
    # then two windows of `count` calls each: a leak grows both alike, while
    # growth that levels off shows in the first one at most.
    for _ in range(min(count, 10_000)):
        action()
    if python_objects:
        tracemalloc.start()
    windows = []
    for _ in range(2):
        gc.collect()
        refs, native, blocks, resident = sys.getrefcount(QuorvelSampler), heap(), sys.getallocatedblocks(), rss()
        traced = tracemalloc.get_traced_memory()[0] if python_objects else 0
        for _ in range(count):
            action()
        gc.collect()
        windows.append({
            "refcount": sys.getrefcount(QuorvelSampler) - refs,
            "heap": heap() - native,
            "blocks": sys.getallocatedblocks() - blocks,
            "rss": rss() - resident,
            "python": (tracemalloc.get_traced_memory()[0] - traced) if python_objects else 0,
        })
    tracemalloc.stop()
    print(json.dumps({"path": name, "count": count, "windows": windows}), flush=True)
"""

PATHS = r"""
SHAPES = [(2, 2, 1), (3, 2, 1), (10, 10, 1), (6.5, 3.25, 0.6), (1, 1, 2), (0, 5, 1), (16.263455967290593, 1, 1)]
cycle = 0

def every_shape():
    # Create, generate and drop; now and then a second generate, or none.
    global cycle
    cycle += 1
    width, height, r = SHAPES[cycle % len(SHAPES)]
    sampler = QuorvelSampler(width, height, r, cycle)
    if cycle % 5:
        sampler.generate()
    if cycle % 7 == 0:
        sampler.generate()
    del sampler

class Resumed:
    # A PanicError out of a conversion method: resumed as a new panic.
    def __float__(self):
        raise PanicError("raised by Python code")

class CausedTypeError:
    def __float__(self):
        raise TypeError("no number here") from KeyError("why")

measure("create, generate, drop", every_shape, 50_000, python_objects=False)
measure("capacity overflow in construction",
        lambda: expect(PanicError, lambda: QuorvelSampler(math.inf, 1, 1), "capacity overflow"), 1000)
measure("non-finite draw in generate",
        lambda: expect(PanicError, lambda: QuorvelSampler(1e200, 1e200, 1e200, 1).generate(),
                       "uniform draw failed: NonFinite"), 1000)
measure("panic resumed from __float__",
        lambda: expect(PanicError, lambda: QuorvelSampler(Resumed(), 1, 1), "raised by Python code"), 1000)
measure("grid refused by the system",
        lambda: expect(MemoryError, lambda: QuorvelSampler(1e7, 1e7, 1)), 1000)
measure("r must be positive", lambda: expect(ValueError, lambda: QuorvelSampler(1, 1, 0), "r must be positive"), 1000)
measure("relabelled TypeError with its cause", lambda: expect(TypeError, lambda: QuorvelSampler(CausedTypeError(), 1, 1)), 1000)
measure("OverflowError of the seed", lambda: expect(OverflowError, lambda: QuorvelSampler(1, 1, 1, -1)), 1000)
"""

UNDER_LIMIT = r"""
sampler = QuorvelSampler(1000, 1000, 1, 3)
limit_address_space(8 << 20)
measure("generate refused memory, again and again",
        lambda: expect(MemoryError, sampler.generate), 1000)
"""


# glibc's per-thread cache keeps up to 7 freed chunks of each small size for the
# next request, and mallinfo2 counts them as in use; how full it is after a
# window depends on the order of the last frees, which moved the bytes in use
# of 50 000 create/generate/drop cycles by 0 to 7 KB from run to run. Without
# the cache a freed chunk is free in the statistics at once, and those windows
# move by 0 bytes.
UNCACHED_MALLOC = {"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0"}

# The smallest leak: one malloc chunk (32 bytes: 24 usable and the header) or
# one small Python object, kept per call. A window of n calls then grows by
# 32 n bytes of heap, by n blocks, and by 16 n bytes of Python objects or more
# (24 n for a float). The limits take a quarter of the first two, which the
# smallest leak exceeds four times over; Python objects have the heap's limit,
# which the smallest object exceeds twice. Without a leak, the lesser window
# of ten runs moved by at most 688 bytes of heap, 375 bytes of Python objects
# and 7 blocks in 1000 calls (limits 8000 bytes and 250 blocks), and by 0
# bytes and 1 block in 50 000 (limits 400 000 bytes and 12 500 blocks).
SMALLEST_LEAK = 32
SHARE = 4

# Resident pages that the allocators may keep free without a leak: pymalloc
# keeps one empty arena (1 MiB) for the next objects, and malloc keeps up to
# its trim threshold (128 KiB) free at the top of its heap, grown by its top
# pad (128 KiB) at a time. Only a leak of more than these in one window shows;
# for the 50 000 calls a window of the first path, 8 bytes a call.
ALLOCATOR_SLACK = (1 << 20) + (128 << 10) + (128 << 10)


def limits(count):
    share = SMALLEST_LEAK * count // SHARE
    return {"heap": share, "python": share, "blocks": count // SHARE, "rss": ALLOCATOR_SLACK + share}


def measured(python, code):
    result = python(MEASURE + code, env=UNCACHED_MALLOC, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    return [json.loads(line) for line in result.stdout.splitlines()], result.stderr


def assert_nothing_kept(report):
    path, first, second = report["path"], *report["windows"]
    print(f"{path}, {report['count']} calls a window: {first}, then {second}")
    limit = limits(report["count"])
    assert first["refcount"] == second["refcount"] == 0, path
    # A leak grows both windows alike; what the allocators settle shows in
    # the first one at most.
    for measure in ("heap", "python", "blocks"):
        assert min(first[measure], second[measure]) <= limit[measure], (path, measure)
    assert first["rss"] <= limit["rss"] and second["rss"] <= limit["rss"], path


@needs_plain_allocator
def test_no_path_through_the_binding_keeps_anything(python):
    reports, stderr = measured(python, PATHS)
    assert [report["path"] for report in reports] == [
        "create, generate, drop",
        "capacity overflow in construction",
        "non-finite draw in generate",
        "panic resumed from __float__",
        "grid refused by the system",
        "r must be positive",
        "relabelled TypeError with its cause",
        "OverflowError of the seed",
    ]
    for report in reports:
        assert_nothing_kept(report)
    # Every panic wrote its report; the resumed ones wrote no new one.
    reports_written = re.findall(r"\nthread '<unnamed>' panicked at [^\n]+\n([^\n]*)\n", stderr)
    assert reports_written.count("capacity overflow") == 1 + 3 * 1000
    assert reports_written.count("uniform draw failed: NonFinite") == 3 * 1000
    assert "raised by Python code" not in reports_written
    assert stderr.count("Python stack trace below:") == 3 * 1000


@needs_plain_allocator
def test_generate_refused_memory_over_and_over_keeps_nothing(python):
    [report], stderr = measured(python, UNDER_LIMIT)
    assert_nothing_kept(report)
    # Only the panic that found the panic class wrote anything.
    assert re.fullmatch(r"\nthread '<unnamed>' panicked at [^\n]+\ncapacity overflow\nnote: [^\n]+\n", stderr), stderr


LSAN_CHECK = r"""
import ctypes
exec(compile(PATHS_SMALL, "paths", "exec"))
gc.collect()
# One block lost on purpose, to show that the checker looks.
canary = ctypes.CDLL(None).malloc
canary.restype = ctypes.c_void_p
canary(4321)
found = ctypes.CDLL(None).__lsan_do_recoverable_leak_check()
print("checked", found)
"""


# LeakSanitizer stops every thread of the process with a tracer of its own
# before it looks; on a loaded machine that tracer has been seen to crash
# ("LeakSanitizer has encountered a fatal error", signal 11 in the tracer),
# which says nothing about leaks. Such a run is made again, a few times at
# most; any other outcome is the verdict. numpy's own worker threads are
# left unstarted, so that there are fewer threads to stop.
LSAN_TRACER_FAILED = "LeakSanitizer has encountered a fatal error"
LSAN_ATTEMPTS = 3


def run_leak_check(python, script, env):
    env = {**env, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    for _ in range(LSAN_ATTEMPTS):
        result = python(script, env=env, timeout=600)
        if not (result.returncode != 0 and LSAN_TRACER_FAILED in result.stderr):
            break
    return result


def assert_leak_checker_finds_nothing_of_ours(python, small_paths):
    """Runs `small_paths` (a PATHS script with fewer calls) with every Python
    object from malloc, so that the checker sees all of them, then the leak
    checker: it must find the block lost on purpose and nothing of ours."""
    env = {
        "PYTHONMALLOC": "malloc",
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=1:leak_check_at_exit=0",
    }
    measure_only = MEASURE.replace("tracemalloc.start()", "pass")
    result = run_leak_check(python, measure_only + f"PATHS_SMALL = {small_paths!r}\n" + LSAN_CHECK, env)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "checked" in result.stdout
    records = re.split(r"\n(?=(?:Direct|Indirect) leak of )", result.stderr)
    leaks = [record for record in records if re.match(r"(Direct|Indirect) leak of ", record)]
    assert any(record.startswith("Direct leak of 4321 byte(s)") for record in leaks), "the checker did not run"
    ours = [record for record in leaks if re.search(r"quorvel", record)]
    assert ours == [], ours[0][:3000]


@pytest.mark.skipif(not SANITIZED, reason="the leak checker comes with the AddressSanitizer build")
def test_leak_checker_finds_nothing_of_ours(python):
    assert_leak_checker_finds_nothing_of_ours(python, PATHS.replace("50_000", "1000").replace(", 1000)", ", 100)"))
