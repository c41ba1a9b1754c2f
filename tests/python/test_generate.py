"""generate(): the points from Python, bit for bit, and the call's wrapping."""

import ctypes
import gc
import math

import pytest

from known_answers import KNOWN, points_sha256
from quorvel_sampling import QuorvelSampler
from support import shortest_allowed

# The runs whose points the table of known answers lists in full.
GOLDEN = {arguments: run.points for arguments, run in KNOWN.items() if run.points is not None}


def bits(points):
    return [(x.hex(), y.hex()) for x, y in points]


def assert_points_shape(points):
    assert type(points) is list
    for point in points:
        assert type(point) is tuple and len(point) == 2
        assert type(point[0]) is float and type(point[1]) is float


@pytest.mark.parametrize("arguments", list(KNOWN))
def test_known_answers(arguments):
    known = KNOWN[arguments]
    points = QuorvelSampler(*arguments).generate()
    assert_points_shape(points)
    assert (len(points), points_sha256(points)) == (known.count, known.sha256)
    if known.points is not None:
        assert bits(points) == bits(known.points)


def test_result_tuples_give_the_collector_nothing_to_visit():
    # With the collector off, nothing but generate itself can have untracked them.
    gc.disable()
    try:
        points = QuorvelSampler(10, 10, 1, 7).generate()
        assert gc.is_tracked(points)
        assert not any(gc.is_tracked(point) for point in points)
    finally:
        gc.enable()
    # Untracked or not, they are ordinary tuples that the caller may keep or drop.
    held = points[3]
    del points
    gc.collect()
    assert type(held) is tuple and len(held) == 2


def test_three_by_two_seed_42_second_call_returns_the_same_points():
    sampler = QuorvelSampler(3, 2, 1, seed=42)
    first = sampler.generate()
    second = sampler.generate()
    assert first is not second
    assert bits(second) == bits(first) == bits(GOLDEN[(3, 2, 1, 42)])


def test_ten_by_ten_seed_7_has_points_beyond_the_far_edges():
    points = QuorvelSampler(10, 10, 1, 7).generate()
    assert bits(points) == bits(GOLDEN[(10, 10, 1, 7)])
    assert sum(1 for x, y in points if x > 10 or y > 10) == 9


@pytest.mark.parametrize("arguments", [(10, 10, 1, 7), (7.5, 3.25, 0.5, 11), (20, 1, 1.5, 2**64 - 1)])
def test_points_keep_their_distance_and_lie_where_darts_can_land(arguments):
    # An independent oracle: brute-force pairwise distances.
    width, height, r, _ = arguments
    points = QuorvelSampler(*arguments).generate()
    assert len(points) > 0
    base_size = r / 1.4142135623730951
    for x, y in points:
        assert 0 <= x < width + base_size and 0 <= y < height + base_size
    # Rounding may let two points a shade short of r both be accepted; nothing
    # shorter than that may occur.
    shortest = shortest_allowed(points, r)
    for i, (x1, y1) in enumerate(points):
        for x2, y2 in points[i + 1:]:
            assert (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) >= shortest


def test_same_arguments_and_seed_reproduce_bit_for_bit():
    first = QuorvelSampler(10, 10, 1, 12345).generate()
    second = QuorvelSampler(10, 10, 1, 12345).generate()
    assert bits(first) == bits(second)
    assert bits(first) != bits(QuorvelSampler(10, 10, 1, 12346).generate())


def test_samplers_do_not_affect_one_another():
    alone = QuorvelSampler(10, 10, 1, 7).generate()
    a = QuorvelSampler(10, 10, 1, 7)
    b = QuorvelSampler(3, 2, 1, 42)
    assert bits(b.generate()) == bits(GOLDEN[(3, 2, 1, 42)])
    assert bits(a.generate()) == bits(alone)
    assert bits(b.generate()) == bits(GOLDEN[(3, 2, 1, 42)])


@pytest.mark.parametrize(
    "arguments",
    [
        (0, 1, 1, 0),
        (1, 0, 1, 0),
        (-3, 1, 1, 0),
        (math.nan, 1, 1, 0),
        (1, math.nan, 1, 0),
        (5, 5, math.inf, 0),
        (1e-8, 1e-8, 1e-8, 0),
    ],
)
def test_no_square_or_negligible_area_gives_an_empty_list(arguments):
    sampler = QuorvelSampler(*arguments)
    assert sampler.generate() == []
    assert sampler.generate() == []


def test_argument_to_generate_is_refused_and_sampler_unchanged():
    sampler = QuorvelSampler(3, 2, 1, 42)
    with pytest.raises(TypeError, match="takes no arguments"):
        sampler.generate(1)
    with pytest.raises(TypeError):
        sampler.generate(seed=1)
    assert bits(sampler.generate()) == bits(GOLDEN[(3, 2, 1, 42)])


def test_descriptor_refuses_other_receivers():
    with pytest.raises(TypeError, match="descriptor 'generate'"):
        QuorvelSampler.generate(5)


def bound_past_the_descriptor(receiver):
    """generate's C entry bound to any object, as a call that goes around the
    method descriptor's own type check would reach it. The descriptor is a
    PyMethodDescrObject: the object header, then d_type, d_name, d_qualname,
    then the PyMethodDef pointer."""
    descriptor = QuorvelSampler.__dict__["generate"]
    offset = object.__basicsize__ + 3 * ctypes.sizeof(ctypes.c_void_p)
    method_def = ctypes.c_void_p.from_address(id(descriptor) + offset).value
    assert ctypes.c_char_p.from_address(method_def).value == b"generate"
    new_function = ctypes.pythonapi.PyCFunction_NewEx
    new_function.restype = ctypes.py_object
    new_function.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_void_p]
    return new_function(method_def, receiver, None)


class Local:
    class Nested:
        pass


@pytest.mark.parametrize(
    "receiver, type_name",
    [(5, "int"), ("s", "str"), (Local.Nested(), "Local.Nested"), (QuorvelSampler, "type")],
)
def test_receiver_check_in_the_entry(receiver, type_name):
    with pytest.raises(TypeError) as caught:
        bound_past_the_descriptor(receiver)()
    assert caught.value.args == (f"'{type_name}' object cannot be converted to 'QuorvelSampler'",)


def test_entry_bound_to_a_sampler_works():
    assert bits(bound_past_the_descriptor(QuorvelSampler(1, 1, 2, 0))()) == bits(GOLDEN[(1, 1, 2, 0)])


def borrow_flag(sampler):
    """The instance's borrow_flag: the last machine word of its record."""
    return ctypes.c_size_t.from_address(id(sampler) + QuorvelSampler.__basicsize__ - ctypes.sizeof(ctypes.c_size_t))


def test_sampler_held_by_another_generate_is_refused():
    # generate never runs Python code while it holds the flag, so a call in
    # progress is stood in for by setting the flag the way generate does.
    sampler = QuorvelSampler(3, 2, 1, 42)
    flag = borrow_flag(sampler)
    assert flag.value == 0
    flag.value = ctypes.c_size_t(-1).value
    try:
        with pytest.raises(RuntimeError) as caught:
            sampler.generate()
        assert caught.value.args == ("Already borrowed",)
        # The refused call must leave the holder's flag alone.
        assert flag.value == ctypes.c_size_t(-1).value
    finally:
        flag.value = 0
    assert bits(sampler.generate()) == bits(GOLDEN[(3, 2, 1, 42)])
    assert flag.value == 0
