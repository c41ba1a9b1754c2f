"""QuorvelSampler(width, height, r, seed=None): binding, conversion, check order."""

import ctypes
import gc
import math
import sys

import pytest

from known_answers import KNOWN
from quorvel_sampling import QuorvelSampler
from support import FloatReturning, IndexReturning, RaisingFloat, TypeErrorSubclass, Unprintable

NEW = "QuorvelSampler.__new__()"
GOLDEN_3_2_1_SEED_42_FIRST = KNOWN[(3, 2, 1, 42)].points[0]


def interpreter_message(function_name, argument, restype):
    """The interpreter's own text for a conversion the constructor delegates to
    it: the C function is called through ctypes, which raises what it set."""
    function = getattr(ctypes.pythonapi, function_name)
    function.restype = restype
    function.argtypes = [ctypes.py_object]
    with pytest.raises(BaseException) as caught:
        function(argument)
    return type(caught.value), str(caught.value)


def as_float_message(argument):
    return interpreter_message("PyFloat_AsDouble", argument, ctypes.c_double)


def as_index_message(argument):
    return interpreter_message("PyNumber_Index", argument, ctypes.py_object)


def as_u64_message(argument):
    return interpreter_message("PyLong_AsUnsignedLongLong", argument, ctypes.c_ulonglong)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, f"{NEW} missing 3 required positional arguments: 'width', 'height', and 'r'"),
        ((1,), {}, f"{NEW} missing 2 required positional arguments: 'height' and 'r'"),
        ((1, 1), {}, f"{NEW} missing 1 required positional argument: 'r'"),
        ((1,), {"r": 1}, f"{NEW} missing 1 required positional argument: 'height'"),
        ((), {"height": 1}, f"{NEW} missing 2 required positional arguments: 'width' and 'r'"),
        ((), {"seed": 1, "r": 1}, f"{NEW} missing 2 required positional arguments: 'width' and 'height'"),
        ((1, 2, 3, 4, 5), {}, f"{NEW} takes from 3 to 4 positional arguments but 5 were given"),
        ((1, 2, 3, 4, 5, 6), {}, f"{NEW} takes from 3 to 4 positional arguments but 6 were given"),
        # Too many positionals is checked before any keyword.
        ((1, 2, 3, 4, 5), {"radius": 1}, f"{NEW} takes from 3 to 4 positional arguments but 5 were given"),
        ((1, 1, 1), {"width": 1}, f"{NEW} got multiple values for argument 'width'"),
        ((1, 1, 1, 1), {"seed": 1}, f"{NEW} got multiple values for argument 'seed'"),
        ((1, 1, 1), {"radius": 1}, f"{NEW} got an unexpected keyword argument 'radius'"),
        # Keywords are visited in the caller's order; the first bad one decides.
        ((1,), {"radius": 1, "width": 1}, f"{NEW} got an unexpected keyword argument 'radius'"),
        ((1,), {"width": 1, "radius": 1}, f"{NEW} got multiple values for argument 'width'"),
        # A bad keyword is reported before missing arguments.
        ((), {"radius": 1}, f"{NEW} got an unexpected keyword argument 'radius'"),
        ((1, 1, 1), {"R": 1}, f"{NEW} got an unexpected keyword argument 'R'"),
        ((1, 1, 1), {"wïdth": 1}, f"{NEW} got an unexpected keyword argument 'wïdth'"),
        # A lone surrogate cannot be UTF-8: it matches nothing and shows as three U+FFFD.
        ((1, 1, 1), {"\udcff": 1}, f"{NEW} got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
        # Binding comes before conversion.
        (("a",), {}, f"{NEW} missing 2 required positional arguments: 'height' and 'r'"),
    ],
)
def test_binding_error(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(*args, **kwargs)
    assert type(caught.value) is TypeError
    assert caught.value.args == (message,)


def test_explicit_new_binds_the_same_way():
    with pytest.raises(TypeError) as caught:
        QuorvelSampler.__new__(QuorvelSampler, 1)
    assert str(caught.value) == f"{NEW} missing 2 required positional arguments: 'height' and 'r'"
    made = QuorvelSampler.__new__(QuorvelSampler, 3, 2, 1, 42)
    assert made.generate()[0] == GOLDEN_3_2_1_SEED_42_FIRST


class Keyword(str):
    """A str subclass as keyword: matched by its text, shown by its str()."""

    def __str__(self):
        raise RuntimeError("no text for you")


def test_keyword_of_a_str_subclass_matches_by_text():
    points = QuorvelSampler(3, 2, 1, **{Keyword("seed"): 42}).generate()
    assert points[0] == GOLDEN_3_2_1_SEED_42_FIRST


def test_unprintable_keyword_goes_to_the_unraisable_hook(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(1, 1, 1, **{Keyword("radius"): 1})
    assert str(caught.value) == f"{NEW} got an unexpected keyword argument '<unprintable Keyword object>'"
    assert [type(report.exc_value) for report in reported] == [RuntimeError]


def test_keywords_in_any_order_equal_positionals():
    expected = QuorvelSampler(3, 2, 1, 42).generate()
    assert QuorvelSampler(seed=42, r=1, height=2, width=3).generate() == expected
    assert QuorvelSampler(3, r=1, seed=42, height=2).generate() == expected


@pytest.mark.parametrize("position", ["width", "height", "r"])
@pytest.mark.parametrize("bad", ["a", None, [1.0], 1j])
def test_unconvertible_number_is_relabelled(position, bad):
    arguments = {"width": 3.0, "height": 2.0, "r": 1.0, "seed": 42}
    arguments[position] = bad
    kind, text = as_float_message(bad)
    assert kind is TypeError
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(**arguments)
    assert type(caught.value) is TypeError
    assert caught.value.args == (f"argument '{position}': {text}",)
    assert caught.value.__cause__ is None


def test_first_unconvertible_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'width': "):
        QuorvelSampler("a", "b", "c", "d")
    with pytest.raises(TypeError, match="^argument 'height': "):
        QuorvelSampler(1, "b", "c", "d")
    with pytest.raises(TypeError, match="^argument 'r': "):
        QuorvelSampler(1, 1, "c", "d")


@pytest.mark.parametrize("bad", [1.5, "7", 7.0])
def test_seed_that_is_not_an_integer_is_relabelled(bad):
    kind, text = as_index_message(bad)
    assert kind is TypeError
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(3, 2, 1, bad)
    assert caught.value.args == (f"argument 'seed': {text}",)


@pytest.mark.parametrize("bad", [-1, 2**64, -(2**63), 2**64 + 1, -(2**70)])
def test_seed_out_of_range_is_the_interpreters_overflow_error(bad):
    kind, text = as_u64_message(bad)
    assert kind is OverflowError
    with pytest.raises(OverflowError) as caught:
        QuorvelSampler(3, 2, 1, bad)
    assert type(caught.value) is OverflowError
    assert str(caught.value) == text


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


@pytest.mark.parametrize(
    "seed, same_as",
    [
        (True, 1),
        (False, 0),
        (IndexReturning(42), 42),
        (IntSubclass(42), 42),
        (2**64 - 1, None),
        (0, None),
    ],
)
def test_seed_conversion(seed, same_as):
    points = QuorvelSampler(10, 10, 1, seed).generate()
    assert len(points) > 0
    if same_as is not None:
        assert points == QuorvelSampler(10, 10, 1, same_as).generate()


def test_largest_seed_is_a_stream_of_its_own():
    largest = QuorvelSampler(10, 10, 1, 2**64 - 1).generate()
    assert largest != QuorvelSampler(10, 10, 1, 2**64 - 2).generate()
    assert largest != QuorvelSampler(10, 10, 1, 0).generate()


def test_numbers_of_other_types_convert_like_floats():
    expected = QuorvelSampler(3.0, 2.0, 1.0, 42).generate()
    assert QuorvelSampler(3, 2, True, 42).generate() == expected
    assert QuorvelSampler(FloatSubclass(3.0), IntSubclass(2), IndexReturning(1), 42).generate() == expected
    assert QuorvelSampler(FloatReturning(3.0), 2, 1, 42).generate() == expected


@pytest.mark.parametrize("minus_one", [-1, -1.0, FloatReturning(-1.0), FloatSubclass(-1.0)])
def test_minus_one_is_a_value_not_a_failure(minus_one):
    # A negative width admits no square: the result is empty, not an error.
    assert QuorvelSampler(minus_one, 1, 1, 0).generate() == []
    with pytest.raises(ValueError, match="^r must be positive$"):
        QuorvelSampler(1, 1, minus_one, 0)


def test_no_seed_means_entropy():
    # Four ways to ask for an entropy-keyed stream; equal results would mean a fixed key.
    results = [
        QuorvelSampler(10, 10, 1).generate(),
        QuorvelSampler(10, 10, 1, None).generate(),
        QuorvelSampler(10, 10, 1, seed=None).generate(),
        QuorvelSampler(width=10, height=10, r=1).generate(),
    ]
    assert all(len(points) > 0 for points in results)
    assert len({tuple(points) for points in results}) == len(results)


@pytest.mark.parametrize("r", [0, 0.0, -0.0, -1, -math.inf, math.nan])
def test_r_not_positive(r):
    with pytest.raises(ValueError) as caught:
        QuorvelSampler(1.0, 1.0, r)
    assert type(caught.value) is ValueError
    assert caught.value.args == ("r must be positive",)


@pytest.mark.parametrize(
    "seed, error",
    [("x", TypeError), (1.5, TypeError), (-1, OverflowError), (2**64, OverflowError)],
)
def test_seed_is_checked_before_r(seed, error):
    with pytest.raises(error) as caught:
        QuorvelSampler(1, 1, 0, seed)
    assert type(caught.value) is error


def test_plain_type_error_from_float_is_relabelled_and_keeps_its_cause():
    cause = KeyError("k")
    inner = TypeError("inner text")
    inner.__cause__ = cause
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(1, RaisingFloat(inner), 1)
    assert caught.value is not inner
    assert type(caught.value) is TypeError
    assert caught.value.args == ("argument 'height': inner text",)
    assert caught.value.__cause__ is cause


@pytest.mark.parametrize("error", [TypeErrorSubclass("sub"), ValueError("value"), ZeroDivisionError("zero")])
def test_other_errors_from_float_pass_unchanged(error):
    with pytest.raises(BaseException) as caught:
        QuorvelSampler(1, 1, RaisingFloat(error))
    assert caught.value is error
    assert caught.value.args == error.args


def test_float_returning_a_non_float_is_relabelled():
    kind, text = as_float_message(FloatReturning("not a float"))
    assert kind is TypeError
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(FloatReturning("not a float"), 1, 1)
    assert caught.value.args == (f"argument 'width': {text}",)


def test_unprintable_type_error_text_goes_to_the_unraisable_hook(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    with pytest.raises(TypeError) as caught:
        QuorvelSampler(RaisingFloat(TypeError(Unprintable())), 1, 1)
    assert caught.value.args == ("argument 'width': <unprintable TypeError object>",)
    assert [type(report.exc_value) for report in reported] == [ValueError]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((1, 2, 3, 4, 5), {}),
        ((1, 1, 1), {"radius": 1}),
        (("a", 1, 1), {}),
        ((1, 1, 1, -1), {}),
        ((1, 1, 0), {}),
        ((1, 1, RaisingFloat(ValueError("v"))), {}),
    ],
)
def test_failed_construction_leaves_no_object(args, kwargs):
    # Every instance holds a reference to its class; one left behind would show here.
    # Samplers in the garbage of tests run before, freed while this one counts,
    # would lower the count: they go first.
    gc.collect()
    before = sys.getrefcount(QuorvelSampler)
    for _ in range(100):
        with pytest.raises(Exception):
            QuorvelSampler(*args, **kwargs)
    assert sys.getrefcount(QuorvelSampler) == before
