"""Refused memory is a MemoryError and the process goes on; a call cut short
by it and repeated gives the points of the uninterrupted run."""

import contextlib
import gc
import os
import re
import resource
import sys

import pytest

from known_answers import points_sha256
from quorvel_sampling import QuorvelSampler
from support import address_space

ALLOCATION_FAILED = re.compile(r"memory allocation of \d+ bytes failed")


def assert_refused(error):
    """Too large to allocate: refused by the system (MemoryError with the
    size), or beyond a single allocation altogether ("capacity overflow")."""
    if isinstance(error, MemoryError):
        assert ALLOCATION_FAILED.fullmatch(str(error)), str(error)
    else:
        assert (type(error).__module__, type(error).__name__) == ("native_runtime", "PanicError")
        assert str(error) == "capacity overflow"


@contextlib.contextmanager
def refusing_more_than(extra):
    """For the block, the process may take `extra` bytes of address space
    beyond what it holds. Under the sanitizers, whose shadow and allocator
    reservations leave no room to limit, their allocator refuses the request
    itself."""
    if os.environ.get("QUORVEL_SANITIZED"):
        yield
        return
    saved = resource.getrlimit(resource.RLIMIT_AS)
    soft = address_space() + extra
    if saved[1] != resource.RLIM_INFINITY:
        soft = min(soft, saved[1])
    resource.setrlimit(resource.RLIMIT_AS, (soft, saved[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, saved)


@pytest.mark.parametrize("arguments", [(1e6, 1e6, 1), (4e10, 1, 1)])
def test_huge_sampler_is_refused_without_ending_the_process(arguments):
    # Samplers in the garbage of tests run before would lower the count.
    gc.collect()
    before = sys.getrefcount(QuorvelSampler)
    # The grids take 16 TB and 640 GB. Whether the system refuses them
    # depends on its memory and its overcommit policy (one that always
    # overcommits would map both), so the test's process is refused beyond
    # 64 GiB more than it holds, a tenth of the smaller grid and far more than
    # anything else the interpreter allocates in the meantime.
    with pytest.raises(BaseException) as caught, refusing_more_than(64 << 30):
        QuorvelSampler(*arguments)
    assert_refused(caught.value)
    assert sys.getrefcount(QuorvelSampler) == before
    assert len(QuorvelSampler(10, 10, 1, 7).generate()) == 84


LIMITED = """
import sys
from quorvel_sampling import QuorvelSampler
from support import limit_address_space as limit

def outcome(call):
    try:
        call()
        return "ok"
    except BaseException as error:
        return f"{type(error).__name__}: {error}"
"""


@pytest.mark.unsanitized("an address-space limit leaves it no room")
def test_construction_under_an_address_space_limit(python):
    result = python(
        LIMITED
        + """
limit(64 << 20)
before = sys.getrefcount(QuorvelSampler)
for arguments in [(2e4, 2e4, 1), (1e6, 1e6, 1), (4e10, 1, 1), (1e5, 1, 0.001)]:
    print(outcome(lambda: QuorvelSampler(*arguments)))
print(sys.getrefcount(QuorvelSampler) == before)
print(len(QuorvelSampler(10, 10, 1, 7).generate()))
"""
    )
    assert result.returncode == 0, result.stderr
    *refusals, refcount_kept, points = result.stdout.splitlines()
    assert len(refusals) == 4
    for line in refusals:
        assert re.fullmatch(r"MemoryError: memory allocation of \d+ bytes failed|PanicError: capacity overflow", line), line
    assert refcount_kept == "True"
    assert points == "84"
    # MemoryError writes nothing; only a capacity overflow has a report.
    assert result.stderr.count("panicked at") == sum("PanicError" in line for line in refusals)


@pytest.mark.unsanitized("an address-space limit leaves it no room")
def test_generate_under_an_address_space_limit_releases_the_sampler(python):
    # The loop runs out of room part way; the sampler must be free again for
    # the next call, which fails the same way rather than with "Already borrowed".
    result = python(
        LIMITED
        + """
sampler = QuorvelSampler(1000, 1000, 1, 3)
limit(4 << 20)
print(outcome(sampler.generate))
print(outcome(sampler.generate))
limit(None)
print(len(QuorvelSampler(10, 10, 1, 7).generate()))
"""
    )
    assert result.returncode == 0, result.stderr
    first, second, points = result.stdout.splitlines()
    assert ALLOCATION_FAILED.fullmatch(first.removeprefix("MemoryError: ")), first
    assert ALLOCATION_FAILED.fullmatch(second.removeprefix("MemoryError: ")), second
    assert points == "84"
    assert result.stderr == ""


@pytest.mark.unsanitized("an address-space limit leaves it no room")
def test_call_cut_short_by_memory_error_then_repeated_gives_the_seeds_points(python):
    # Each limit lets the run get part way before a pass finds no room (the
    # whole run needs between 512 and 768 KiB more than its sampler, and the
    # three limits stop it at three different requests); the limit lifted,
    # the same sampler finishes with the points of the uninterrupted run,
    # bit for bit, not merely a valid set. Every array of 64 KiB or more gets
    # its own mapping and gives it back when freed, so each attempt starts
    # from the same address space.
    tunables = "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=0"
    result = python(
        LIMITED
        + """
from known_answers import points_sha256
for extra in (64 << 10, 256 << 10, 512 << 10):
    sampler = QuorvelSampler(150, 150, 1, seed=7)
    limit(extra)
    first = outcome(sampler.generate)
    limit(None)
    points = sampler.generate()
    print(first, len(points), points_sha256(points), sep=";")
    del sampler, points
""",
        env={"GLIBC_TUNABLES": tunables},
    )
    assert result.returncode == 0, result.stderr
    uninterrupted = QuorvelSampler(150, 150, 1, seed=7).generate()
    lines = [line.split(";") for line in result.stdout.splitlines()]
    assert len(lines) == 3
    for first, count, digest in lines:
        assert ALLOCATION_FAILED.fullmatch(first.removeprefix("MemoryError: ")), first
        assert (int(count), digest) == (len(uninterrupted), points_sha256(uninterrupted))


@pytest.mark.unsanitized("an address-space limit leaves it no room")
def test_result_list_that_cannot_be_built_is_an_api_failure_panic_or_a_bare_memory_error_and_the_sampler_stays_usable(python):
    # The points are all there; only the list of about 112000 tuples does not
    # fit. The interpreter's error is printed and the call fails with
    # "Python API call failed", or, when even that text finds no memory, with
    # MemoryError; either way the process goes on and the sampler is free.
    result = python(
        LIMITED
        + """
sampler = QuorvelSampler(400, 400, 1, 5)
count = len(sampler.generate())
limit(256 << 10)
print(outcome(sampler.generate))
limit(None)
print(len(sampler.generate()) == count)
"""
    )
    assert result.returncode == 0, result.stderr
    failure, same_points = result.stdout.splitlines()
    assert failure in ("PanicError: Python API call failed", "MemoryError: "), failure
    assert same_points == "True"
    assert "MemoryError" in result.stderr
    if failure.startswith("PanicError"):
        [location] = re.findall(r"panicked at (\S+):\d+:\d+:\nPython API call failed\n", result.stderr)
        assert location == "src/lib/generate_method.cpp"
