"""Internal failures reaching Python as native_runtime.PanicError, each in a
fresh interpreter: the report and the first-panic note are per process."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

NOTE = "note: set QUORVEL_BACKTRACE=1 to show a stack backtrace"
REPORT = re.compile(r"\nthread '<unnamed>' panicked at (?P<file>[^\n:]+):(?P<line>\d+):(?P<column>\d+):\n(?P<message>[^\n]*)\n")

CATCH_FIRST_PANIC = """
from quorvel_sampling import QuorvelSampler
try:
    QuorvelSampler(1e200, 1e200, 1e200, 1).generate()
except BaseException as caught:
    error, PanicError = caught, type(caught)
"""


def reports(stderr):
    return [match.groupdict() for match in REPORT.finditer(stderr)]


def source_line(file, line):
    return (ROOT / file).read_text().splitlines()[int(line) - 1]


def test_panic_exception_class(python):
    result = python(
        CATCH_FIRST_PANIC
        + """
        import quorvel_sampling
        print(PanicError.__module__, PanicError.__name__, PanicError.__qualname__)
        print([c.__name__ for c in PanicError.__mro__])
        print(issubclass(PanicError, Exception), issubclass(PanicError, BaseException))
        print(repr(error.args), str(error))
        doc = PanicError.__doc__
        print(doc.startswith("\\n"), doc.endswith("\\n"), "BaseException" in doc, "SystemExit" in doc, "panics" in doc)
        print(hasattr(quorvel_sampling, "PanicError"))
        """.replace("\n        ", "\n")
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "native_runtime PanicError PanicError",
        "['PanicError', 'BaseException', 'object']",
        "False True",
        "('uniform draw failed: NonFinite',) uniform draw failed: NonFinite",
        "True True True True True",
        "False",
    ]


def test_except_exception_does_not_catch_it(python):
    result = python(
        """
        from quorvel_sampling import QuorvelSampler
        try:
            try:
                QuorvelSampler(1e200, 1e200, 1e200, 1).generate()
            except Exception:
                print("caught by except Exception")
        except BaseException as error:
            print("caught by except BaseException:", type(error).__name__)
        """
    )
    assert result.stdout == "caught by except BaseException: PanicError\n", result.stderr


def test_uncaught_panic_ends_the_script_with_a_traceback(python):
    result = python("from quorvel_sampling import QuorvelSampler\nQuorvelSampler(1e200, 1e200, 1e200, 1).generate()\n")
    assert result.returncode == 1
    assert result.stderr.endswith("native_runtime.PanicError: uniform draw failed: NonFinite\n"), result.stderr


def test_report_names_the_draw_in_the_engine(python):
    result = python(CATCH_FIRST_PANIC)
    assert result.returncode == 0, result.stderr
    [report] = reports(result.stderr)
    assert report["message"] == "uniform draw failed: NonFinite"
    assert report["file"] == "src/engine/generate.cpp"
    assert "uniform(" in source_line(report["file"], report["line"])
    # The report, then the note of the first panic, and nothing else.
    assert result.stderr == (
        f"\nthread '<unnamed>' panicked at {report['file']}:{report['line']}:{report['column']}:\n"
        f"uniform draw failed: NonFinite\n{NOTE}\n"
    )


def test_note_comes_with_the_first_panic_only_and_the_class_is_shared(python):
    result = python(
        CATCH_FIRST_PANIC
        + """
first = PanicError
try:
    QuorvelSampler(2e200, 2e200, 1e200, 2).generate()
except BaseException as error:
    print(type(error) is first, str(error))
try:
    QuorvelSampler(float("inf"), 1, 1)
except BaseException as error:
    print(type(error) is first, str(error))
"""
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True uniform draw failed: NonFinite", "True capacity overflow"]
    assert [r["message"] for r in reports(result.stderr)] == [
        "uniform draw failed: NonFinite",
        "uniform draw failed: NonFinite",
        "capacity overflow",
    ]
    assert result.stderr.count(NOTE) == 1
    assert result.stderr.index(NOTE) < result.stderr.index("capacity overflow")


def test_backtrace_replaces_the_note(python):
    result = python(CATCH_FIRST_PANIC, env={"QUORVEL_BACKTRACE": "1"})
    assert result.returncode == 0, result.stderr
    assert "stack backtrace:" in result.stderr
    assert NOTE not in result.stderr


def test_capacity_overflow_in_the_constructor(python):
    result = python(
        """
        import sys
        from quorvel_sampling import QuorvelSampler
        before = sys.getrefcount(QuorvelSampler)
        try:
            QuorvelSampler(float("inf"), 1, 1)
        except BaseException as error:
            print(type(error).__module__, type(error).__name__, error.args)
        print(sys.getrefcount(QuorvelSampler) == before)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["native_runtime PanicError ('capacity overflow',)", "True"]
    [report] = reports(result.stderr)
    assert report["message"] == "capacity overflow"
    assert report["file"].startswith("src/engine/")


def test_sampler_is_free_again_after_a_panic(python):
    result = python(
        CATCH_FIRST_PANIC
        + """
sampler = QuorvelSampler(1e200, 1e200, 1e200, 1)
outcomes = []
for _ in range(3):
    try:
        sampler.generate()
    except BaseException as error:
        outcomes.append(f"{type(error).__name__}: {error}")
print(outcomes)
print(QuorvelSampler(1, 1, 2, 42).generate())
"""
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "['PanicError: uniform draw failed: NonFinite', 'PanicError: uniform draw failed: NonFinite', "
        "'PanicError: uniform draw failed: NonFinite']",
        "[(0.7675293524868108, 0.9000975751864327)]",
    ]


def test_value_error_writes_nothing_to_stderr(python):
    result = python(
        """
        from quorvel_sampling import QuorvelSampler
        try:
            QuorvelSampler(1.0, 1.0, 0.0)
        except ValueError as error:
            print(error.args)
        """
    )
    assert result.stdout == "('r must be positive',)\n"
    assert result.stderr == ""


RESUME = CATCH_FIRST_PANIC + """
import sys
class Number:
    def __float__(self):
        raise {raised}
try:
    QuorvelSampler(1, Number(), 1)
except BaseException as error:
    resumed = error
    print(type(error) is PanicError, repr(error.args), error.__traceback__ is not None)
"""

RESUME_LINES = (
    "--- a panic from native code came back through Python; resuming it ---\n"
    "Python stack trace below:\n"
    "Traceback (most recent call last):\n"
)


@pytest.mark.parametrize(
    "raised, message",
    [
        ("PanicError('boom')", "boom"),
        ("PanicError('caf\\xe9 \\u2603')", "café ☃"),
        ("PanicError('a\\udcffb')", "a\ufffd\ufffd\ufffdb"),
        ("PanicError(Unprintable())", "Unwrapped panic from Python code"),
    ],
)
def test_panic_error_from_python_code_is_resumed(python, raised, message):
    code = "class Unprintable:\n    def __str__(self):\n        raise RuntimeError\n" + RESUME.format(raised=raised)
    result = python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"True {(message,)!r} True\n"
    # One report only: the first panic's. The resume writes its two lines and
    # the traceback through __float__, but no report of its own.
    assert len(reports(result.stderr)) == 1
    resumed = result.stderr.split(NOTE + "\n", 1)[1]
    assert resumed.startswith(RESUME_LINES), resumed
    assert ", in __float__\n" in resumed
    assert resumed.rstrip("\n").splitlines()[-1].startswith("native_runtime.PanicError")


def test_subclass_of_panic_error_is_an_ordinary_exception(python):
    result = python(
        RESUME.format(raised="Derived('boom')").replace("class Number:", "class Derived(PanicError): pass\nclass Number:")
        + "print(type(resumed).__name__)\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False ('boom',) True", "Derived"]
    assert "Python stack trace below:" not in result.stderr
