"""When the interpreter refuses memory while the module raises an error or
builds its result, the call fails with an exception and returns, the process
goes on, nothing is printed but what the failure itself prints, and once the
memory is back the module gives the points of an undisturbed run.

Each case runs in a child process: `_testcapi.set_nomemory(start, stop)`
refuses the interpreter's allocations from the start-th to before the stop-th
(with stop 0, every one from the start-th on), and the first refusal of a
process may meet things that are created once (the panic exception class)."""

import re

import pytest

pytest.importorskip("_testcapi")

# The sampler whose points the retry must give; 113 points, so that the result
# list needs more floats than the interpreter keeps ready.
FILL = "12.0, 12.0, 1.0, seed=1"

# Each call, with what it raises when memory is there.
CALLS = {
    "ValueError": ("QuorvelSampler(30.0, 30.0, 0.0)", "ValueError: r must be positive"),
    "TypeError, unknown keyword": (
        "QuorvelSampler(1.0, 2.0, radius=1)",
        "TypeError: QuorvelSampler.__new__() got an unexpected keyword argument 'radius'",
    ),
    "TypeError, missing argument": (
        "QuorvelSampler(1.0, 2.0)",
        "TypeError: QuorvelSampler.__new__() missing 1 required positional argument: 'r'",
    ),
    "TypeError, conversion": (
        "QuorvelSampler('a', 2.0, 1.0)",
        "TypeError: argument 'width': must be real number, not str",
    ),
    "PanicError, infinite width": ("QuorvelSampler(float('inf'), 1.0, 1.0)", "PanicError: capacity overflow"),
    "generate": ("sampler.generate()", "points"),
}

CHILD = """
import _testcapi
from known_answers import points_sha256
from quorvel_sampling import QuorvelSampler

undisturbed = points_sha256(QuorvelSampler({fill}).generate())
sampler = QuorvelSampler({fill})

# In a function: its except clause needs no allocation of its own, as a
# module-level one would for the global it binds.
def refused():
    _testcapi.set_nomemory({start}, {stop})
    try:
        {call}
    except BaseException as error:
        _testcapi.remove_mem_hooks()
        return type(error).__name__ + ": " + str(error)
    _testcapi.remove_mem_hooks()
    return "points"

outcome = refused()
again = points_sha256(sampler.generate() if {is_generate} else QuorvelSampler({fill}).generate())
print(outcome, "same" if again == undisturbed else "different", sep="|")
"""

# Far beyond the interpreter's allocations for any of the calls (the generate
# call makes about 60): reaching it means the sweep never found the end.
SWEEP_BOUND = 2000


def refuse(python, kind, start, stop):
    call, _ = CALLS[kind]
    code = CHILD.format(fill=FILL, start=start, stop=stop, call=call, is_generate=kind == "generate")
    result = python(code)
    assert result.returncode == 0, (kind, start, stop, result.stderr[-2000:])
    assert "uncaught panic" not in result.stderr, result.stderr
    outcome, retry = result.stdout.strip().split("|")
    assert retry == "same", (kind, start, stop, outcome)
    return outcome, result.stderr


def check_printed(kind, outcome, stderr):
    """What a failure may print: nothing for an error value; the engine's panic
    report for a panic; for the result list, the interpreter's attempt to print
    its MemoryError and the report of "Python API call failed"."""
    reports = re.findall(r"panicked at \S+\n(.*)\n", stderr)
    if kind.startswith("PanicError"):
        assert reports == ["capacity overflow"], stderr
    elif kind == "generate":
        assert reports in ([], ["Python API call failed"]), stderr
        assert (outcome == "points") == (reports == []), (outcome, stderr)
    else:
        assert stderr == "", stderr


@pytest.mark.parametrize("kind", CALLS)
def test_refused_allocations_are_a_memory_error_or_for_the_result_list_an_api_failure_and_the_module_recovers(
    python, kind
):
    # At every start, from the call's first allocation to the first start the
    # call no longer reaches (where it ends as with memory there), two
    # refusals: of every allocation from the start on, which leaves no memory
    # for the exception either, and of that one allocation alone, which the
    # interpreter sometimes absorbs (a cache it can do without). A result list
    # that cannot be built is a PanicError after the interpreter printed its
    # MemoryError, or, with no memory left for that, a MemoryError.
    _, normal = CALLS[kind]
    alone = set()
    for start in range(SWEEP_BOUND):
        outcome, stderr = refuse(python, kind, start, 0)
        check_printed(kind, outcome, stderr)
        if outcome != "MemoryError: ":
            assert outcome == normal, (start, outcome)
            break
        outcome, stderr = refuse(python, kind, start, start + 1)
        check_printed(kind, outcome, stderr)
        if outcome == "PanicError: Python API call failed":
            assert kind == "generate" and "MemoryError" in stderr, (start, stderr)
        else:
            assert outcome in ("MemoryError: ", normal), (start, outcome)
        alone.add(outcome)
    else:
        pytest.fail(f"{kind}: still refused at allocation {SWEEP_BOUND}")
    # The lone refusal that matters: of the exception's message, or, in
    # generate, of a part of the list.
    assert ("PanicError: Python API call failed" if kind == "generate" else "MemoryError: ") in alone
