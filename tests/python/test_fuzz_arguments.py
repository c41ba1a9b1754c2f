"""The constructor's argument surface fuzzed with arbitrary Python objects: str,
bytes, None, containers, int and float subclasses, huge ints, bools, objects
whose __float__ or __index__ returns the wrong type or raises (BaseException
subclasses included), each argument by position or by keyword.

The outcome of every call is predicted: each argument's conversion is asked of
the interpreter itself (through ctypes, the very C functions the constructor
delegates to), relabelled as the constructor documents, and a call whose
arguments all convert is compared with one made from the converted plain
values. So a call either fails with exactly the predicted exception or builds a
sampler that generates exactly what the plain call generates; a crash, an
undocumented exception or an exception left set on success fails the test.
"""

import ctypes
import decimal
import fractions
import math
import re
import sys
import warnings

import numpy as np
import pytest
from hypothesis import assume, event, given, strategies as st
from hypothesis.control import currently_in_test_context

from quorvel_sampling import QuorvelSampler
from support import (
    EDGE_VALUES,
    U64_MAX,
    FloatReturning,
    IndexReturning,
    Prediction,
    RaisingFloat,
    RaisingIndex,
    TypeErrorSubclass,
    Unprintable,
)

PARAMETERS = ("width", "height", "r", "seed")


def _capi(name, restype, argtypes):
    function = getattr(ctypes.pythonapi, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


# ctypes raises whatever exception the C function left set.
AS_DOUBLE = _capi("PyFloat_AsDouble", ctypes.c_double, [ctypes.py_object])
NUMBER_INDEX = _capi("PyNumber_Index", ctypes.py_object, [ctypes.py_object])
AS_U64 = _capi("PyLong_AsUnsignedLongLong", ctypes.c_ulonglong, [ctypes.py_object])
ERR_OCCURRED = _capi("PyErr_Occurred", ctypes.c_void_p, [])


def _first_panic_class():
    try:
        QuorvelSampler(math.inf, 1, 1)
    except BaseException as error:
        return type(error)
    raise AssertionError("an infinite width must overflow the grid")


PanicError = _first_panic_class()


# Exceptions that the objects raise, each a fixed instance, so that the one
# the constructor lets through can be compared by identity.
class CustomBase(BaseException):
    pass


def _with_cause(error, cause):
    error.__cause__ = cause
    return error


RAISED = [
    ValueError("bad value"),
    TypeError("plain type error"),
    _with_cause(TypeError("type error with a cause"), KeyError("the cause")),
    TypeError("lone \udcff surrogate"),
    TypeError(Unprintable()),
    TypeErrorSubclass("a TypeError subclass"),
    OverflowError("too big"),
    ZeroDivisionError("divided"),
    RecursionError("deep"),
    MemoryError("from Python"),
    KeyboardInterrupt("interrupted"),
    SystemExit(3),
    GeneratorExit("closing"),
    CustomBase("custom BaseException"),
    PanicError("raised by Python code"),
]


class IntOnly:
    """__int__ alone converts to neither a double nor an index."""

    def __int__(self):
        return 3

    def __repr__(self):
        return "IntOnly()"


class Int(int):
    def __index__(self):  # an int subclass is read as it is; this is not called
        raise AssertionError("__index__ of an int subclass called")


class Float(float):
    def __float__(self):  # a float subclass is read as it is; this is not called
        raise AssertionError("__float__ of a float subclass called")


class OtherFloat(float):
    pass


# Plain numbers, mostly small enough to run, with the edge values among them.
numbers = st.one_of(
    st.floats(-3.0, 40.0),
    st.integers(-3, 40),
    st.sampled_from(EDGE_VALUES),
    st.floats(),
    st.integers(-(2**70), 2**70),
    st.integers(),
    st.booleans(),
)

# Objects that convert: to a double (for width, height and r) and mostly to
# an index as well (for seed).
convertible = st.one_of(
    numbers,
    st.builds(Int, st.integers(-3, 40) | st.integers()),
    st.builds(Float, st.floats(-3.0, 40.0) | st.floats()),
    st.builds(OtherFloat, st.floats(-3.0, 40.0)),
    st.builds(decimal.Decimal, st.integers(-5, 40)),
    st.builds(fractions.Fraction, st.integers(-5, 40), st.integers(1, 7)),
    st.builds(FloatReturning, st.floats(-3.0, 40.0) | st.builds(OtherFloat, st.floats(0.0, 40.0))),
    st.builds(IndexReturning, st.integers(-3, 40) | st.integers() | st.booleans() | st.builds(Int, st.integers(0, 40))),
)

# Objects that do not, or that fail on the way.
odd = st.one_of(
    st.none(),
    st.text(max_size=5),
    st.binary(max_size=5),
    st.complex_numbers(max_magnitude=10),
    st.lists(numbers, max_size=3),
    st.tuples(numbers, numbers),
    st.dictionaries(st.text(max_size=2), numbers, max_size=2),
    st.just(IntOnly()),
    st.sampled_from([int, float, object(), ..., NotImplemented, b"1", "1.5"]),
    st.builds(FloatReturning, st.integers(0, 5) | st.text(max_size=2) | st.none()),
    st.builds(IndexReturning, st.floats(0.0, 5.0) | st.none()),
    st.builds(RaisingFloat, st.sampled_from(RAISED)),
    st.builds(RaisingIndex, st.sampled_from(RAISED)),
)

# Three convertible objects to one odd one, so that whole calls get through to
# construction as often as they fail on the way.
objects = st.sampled_from([convertible, convertible, convertible, odd]).flatmap(lambda kind: kind)


def utf8_text(text):
    """A text as the constructor writes it into a message: what UTF-8 cannot
    hold comes out as U+FFFD, three for each lone surrogate."""
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def conversion(call, argument):
    """("value", v) or ("error", exception) for one conversion by the interpreter."""
    try:
        return "value", call(argument)
    except BaseException as error:
        return "error", error


def as_double(argument):
    if type(argument) is float:
        return "value", argument
    return conversion(AS_DOUBLE, argument)


def as_seed(argument):
    if argument is None:
        return "value", None
    if isinstance(argument, int):
        return conversion(AS_U64, argument)
    kind, index = conversion(NUMBER_INDEX, argument)
    if kind == "error":
        return kind, index
    return conversion(AS_U64, index)


class Expected:
    """An exception the call must raise: its type and arguments, and, for one
    that a user's method raised, the instance itself."""

    def __init__(self, kind, args, instance=None, cause=None, unraisable=False):
        self.kind, self.args, self.instance, self.cause = kind, args, instance, cause
        self.unraisable = unraisable  # the failure of str() goes to sys.unraisablehook

    def check(self, error):
        assert type(error) is self.kind, f"{type(error).__name__}: {error!r}, expected {self.kind.__name__}{self.args!r}"
        assert error.args == self.args, (error.args, self.args)
        if self.instance is not None:
            assert error is self.instance
        assert error.__cause__ is self.cause


def relabelled(error, parameter):
    """A failed conversion as the constructor raises it."""
    if type(error) is TypeError:
        try:
            text, unraisable = utf8_text(str(error)), False
        except Exception:
            text, unraisable = "<unprintable TypeError object>", True
        return Expected(TypeError, (f"argument '{parameter}': {text}",), cause=error.__cause__, unraisable=unraisable)
    if type(error) is PanicError:
        # A panic that comes back through Python is resumed as a new one.
        return Expected(PanicError, (str(error),))
    mine = any(error is raised for raised in RAISED)
    return Expected(type(error), error.args, instance=error if mine else None, cause=error.__cause__)


def outcome(call):
    try:
        return "value", call()
    except BaseException as error:
        return "error", error


def generated(sampler):
    return outcome(sampler.generate)


def same_generation(actual, reference):
    assert actual[0] == reference[0], (actual, reference)
    if actual[0] == "value":
        assert np.array(actual[1], dtype=np.float64).tobytes() == np.array(reference[1], dtype=np.float64).tobytes()
    else:
        assert type(actual[1]) is type(reference[1]) and actual[1].args == reference[1].args


@st.composite
def calls(draw):
    values = [draw(objects) for _ in range(3)]
    seed_given = draw(st.booleans())
    if seed_given:
        values.append(draw(st.one_of(st.none(), st.integers(0, U64_MAX), objects)))
    # A prefix by position, the rest by keyword in any order.
    positional = draw(st.integers(0, len(values)))
    keywords = draw(st.permutations(range(positional, len(values))))
    args = tuple(values[:positional])
    kwargs = {PARAMETERS[i]: values[i] for i in keywords}
    return values, args, kwargs


def tally(outcome_text):
    """Counts outcomes in Hypothesis's statistics (--hypothesis-show-statistics)."""
    if currently_in_test_context():
        event(outcome_text)


def check_call(values, args, kwargs, warning_filter):
    """Calls the constructor and checks the outcome against the prediction."""
    with warnings.catch_warnings():
        # "error": a deprecated conversion (a float subclass from __float__, an
        # int subclass from __index__) fails with its warning, unchanged.
        warnings.simplefilter(warning_filter)
        if warning_filter == "default":
            warnings.simplefilter("ignore", DeprecationWarning)
        converted = []
        expected = None
        for parameter, argument in zip(PARAMETERS, values):
            kind, result = (as_seed if parameter == "seed" else as_double)(argument)
            if kind == "error":
                expected = relabelled(result, parameter)
                break
            converted.append(result)
        if expected is None:
            width, height, r = converted[:3]
            seed = converted[3] if len(converted) == 4 else None
            predicted = Prediction(width, height, r)
            if not predicted.r_positive:
                expected = Expected(ValueError, ("r must be positive",))
            elif predicted.overflows:
                expected = Expected(PanicError, ("capacity overflow",))
            else:
                # Large grids without overflow are test_bad_sizes.py's.
                assume(predicted.small)

        unraisable = []
        saved_hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
        try:
            kind, made = outcome(lambda: QuorvelSampler(*args, **kwargs))
        finally:
            sys.unraisablehook = saved_hook
    assert ERR_OCCURRED() is None, "an exception was left set"
    assert len(unraisable) == (1 if expected is not None and expected.unraisable else 0), unraisable

    if expected is not None:
        tally(f"raises {expected.kind.__name__}")
        assert kind == "error", f"built a sampler, expected {expected.kind.__name__}{expected.args!r}"
        expected.check(made)
        return
    if kind == "error":
        raise AssertionError(f"{values!r} convert to {converted!r}, yet the call raised {made!r}") from made
    assert type(made) is QuorvelSampler
    actual = generated(made)
    tally(f"builds a sampler, generate gives a {'list' if actual[0] == 'value' else type(actual[1]).__name__}")
    if seed is not None:
        same_generation(actual, generated(QuorvelSampler(width, height, r, seed)))
    elif actual[0] == "value":
        assert all(type(p) is tuple and len(p) == 2 for p in actual[1])
    assert ERR_OCCURRED() is None, "an exception was left set"


@given(calls(), st.sampled_from(["default", "error"]))
def test_every_argument_object_gives_the_documented_outcome(call, warning_filter):
    check_call(*call, warning_filter)


def error_id(error):
    # Without the address in an object's text: every pytest-xdist worker must
    # give each case the same name.
    return re.sub(r" object at 0x[0-9a-f]+", "", repr(error))


@pytest.mark.parametrize("parameter", range(4), ids=PARAMETERS)
@pytest.mark.parametrize("wrapper", [RaisingFloat, RaisingIndex])
@pytest.mark.parametrize("error", RAISED, ids=error_id)
def test_each_exception_from_a_conversion_method(error, wrapper, parameter):
    # Every exception kind from every argument's conversion, once each; the
    # others are valid, the seed last so that earlier ones convert first.
    values = [3.0, 2.0, 1.0, 42]
    values[parameter] = wrapper(error)
    check_call(values, tuple(values), {}, "default")


@given(st.integers(), st.sampled_from([int, Int, bool]))
def test_integer_seeds_of_any_size(value, kind):
    seed = kind(value) if kind is not bool else bool(value)
    kind_of, result = outcome(lambda: QuorvelSampler(2, 2, 1, seed))
    if 0 <= int(seed) <= U64_MAX:
        assert kind_of == "value", result
        same_generation(generated(result), generated(QuorvelSampler(2.0, 2.0, 1.0, int(seed))))
    else:
        assert kind_of == "error" and type(result) is OverflowError, result
        # The interpreter's own text, unchanged.
        assert result.args == as_seed(int(seed))[1].args
    assert ERR_OCCURRED() is None, "an exception was left set"
