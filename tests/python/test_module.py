"""What the interpreter sees of the module and its class."""

import gc
import inspect
import pydoc
import weakref

import pytest

import quorvel_sampling
from quorvel_sampling import QuorvelSampler

# Attributes that the interpreter and the import system give every module
# loaded from an extension file; a package would have __path__ as well.
IMPORT_SYSTEM_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}

# Type flag bits, from CPython's object.h.
Py_TPFLAGS_IMMUTABLETYPE = 1 << 8
Py_TPFLAGS_HEAPTYPE = 1 << 9
Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14


def test_module_has_its_docstring_all_and_class_only():
    assert quorvel_sampling.__doc__ == "Python module wrapper"
    assert type(quorvel_sampling.__all__) is list
    assert quorvel_sampling.__all__ == ["QuorvelSampler"]
    assert quorvel_sampling.QuorvelSampler is QuorvelSampler
    assert set(vars(quorvel_sampling)) == IMPORT_SYSTEM_ATTRIBUTES | {"QuorvelSampler", "__all__"}
    assert quorvel_sampling.__spec__.submodule_search_locations is None


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("QuorvelSampler.__module__", "builtins"),
        ("QuorvelSampler.__name__", "QuorvelSampler"),
        ("QuorvelSampler.__qualname__", "QuorvelSampler"),
        ("repr(QuorvelSampler)", "<class 'builtins.QuorvelSampler'>"),
        ("QuorvelSampler.__text_signature__", "(width, height, r, seed=None)"),
        ("QuorvelSampler.__doc__", ""),
        ("QuorvelSampler.__bases__", (object,)),
        ("QuorvelSampler.__dictoffset__", 0),
        ("QuorvelSampler.__weakrefoffset__", 0),
        ("QuorvelSampler.generate.__text_signature__", "($self)"),
        ("QuorvelSampler.generate.__doc__", None),
        ("[name for name in vars(QuorvelSampler) if not name.startswith('__')]", ["generate"]),
        ("str(inspect.signature(QuorvelSampler))", "(width, height, r, seed=None)"),
        ("list(inspect.signature(QuorvelSampler.generate).parameters)", ["self"]),
        ("str(inspect.signature(QuorvelSampler(1, 1, 1, 0).generate))", "()"),
    ],
)
def test_class_attribute(expression, expected):
    assert eval(expression, {"QuorvelSampler": QuorvelSampler, "inspect": inspect}) == expected


def test_signature_parameters():
    parameters = inspect.signature(QuorvelSampler).parameters
    assert [(p.name, p.kind, p.default) for p in parameters.values()] == [
        ("width", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("height", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("r", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("seed", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
    ]


def test_help_shows_both_signatures():
    text = pydoc.render_doc(QuorvelSampler, renderer=pydoc.plaintext)
    assert "QuorvelSampler(width, height, r, seed=None)" in text
    assert "generate(self, /)" in text


@pytest.mark.parametrize(
    "bit, present",
    [
        (Py_TPFLAGS_HEAPTYPE, True),
        (Py_TPFLAGS_BASETYPE, False),
        (Py_TPFLAGS_HAVE_GC, False),
        (Py_TPFLAGS_IMMUTABLETYPE, False),
    ],
)
def test_type_flag(bit, present):
    assert bool(QuorvelSampler.__flags__ & bit) is present


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (QuorvelSampler,), {})


def test_instance_takes_no_new_attributes_and_no_weakrefs():
    sampler = QuorvelSampler(1, 1, 1, 0)
    with pytest.raises(AttributeError):
        sampler.extra = 1
    with pytest.raises(TypeError):
        vars(sampler)
    with pytest.raises(TypeError, match="cannot create weak reference"):
        weakref.ref(sampler)


def test_instance_is_plain_identity_object_outside_the_collector():
    first, second = QuorvelSampler(1, 1, 1, 0), QuorvelSampler(1, 1, 1, 0)
    assert first == first and first != second
    assert hash(first) == object.__hash__(first)
    assert repr(first).startswith("<builtins.QuorvelSampler object at 0x")
    assert not gc.is_tracked(first)


def test_class_attributes_can_be_rebound():
    QuorvelSampler.marker = 1
    try:
        assert QuorvelSampler(1, 1, 1, 0).marker == 1
    finally:
        del QuorvelSampler.marker


def test_panic_exception_is_not_a_module_attribute():
    assert not hasattr(quorvel_sampling, "PanicError")


def test_reimport_returns_the_same_module_object(python):
    result = python(
        """
        import importlib, sys
        import quorvel_sampling as first
        first.marker = "kept"
        del first.__all__[:]
        first.__all__.append("QuorvelSampler")
        del sys.modules["quorvel_sampling"]
        second = importlib.import_module("quorvel_sampling")
        assert second is first, (second, first)
        assert second.marker == "kept"
        assert second.__all__ == ["QuorvelSampler"], second.__all__
        assert second.QuorvelSampler is first.QuorvelSampler
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"


SUB_INTERPRETER = """
import _interpreters
{main_first}
interpreter = _interpreters.create({config})
failure = _interpreters.exec(interpreter, "import quorvel_sampling")
_interpreters.destroy(interpreter)
print(failure.type.__name__ if failure else None)
print(failure.msg if failure else "")
import quorvel_sampling
print(quorvel_sampling.QuorvelSampler(10, 10, 1, 0).generate())
"""

REFUSED_BY_THE_INTERPRETER = "module quorvel_sampling does not support loading in subinterpreters"
REFUSED_BY_THE_MODULE = (
    "this module does not yet support sub-interpreters: it can only be imported in the interpreter that imported it first"
)


@pytest.mark.parametrize(
    "config, main_first, message",
    [
        # The default, isolated configuration: the interpreter refuses a module
        # of this kind before its initialisation runs.
        ("", False, REFUSED_BY_THE_INTERPRETER),
        # The legacy one lets the import reach the module's own check, which
        # refuses it whether or not the main interpreter imported it before:
        # CPython runs this kind of module's initialisation in the main
        # interpreter first, so the main interpreter is the first one the
        # module sees even when a sub-interpreter asks first.
        ('"legacy"', True, REFUSED_BY_THE_MODULE),
        ('"legacy"', False, REFUSED_BY_THE_MODULE),
    ],
)
def test_sub_interpreter_is_refused_and_the_main_one_imports(python, config, main_first, message):
    result = python(SUB_INTERPRETER.format(config=config, main_first="import quorvel_sampling" if main_first else ""))
    assert result.returncode == 0, result.stderr
    kind, refusal, points = result.stdout.splitlines()
    assert (kind, refusal) == ("ImportError", message)
    # The refused import leaves the main interpreter's module whole.
    assert points == repr(QuorvelSampler(10, 10, 1, 0).generate())
