"""What every test module of this folder gets from pytest: the `python`
fixture, which runs code in a fresh interpreter (run_python); the skipping of
the tests marked `unsanitized` under the sanitizers; and the Hypothesis
profile of this run (hypothesis_profiles.py). Helpers that tests import
themselves are in support.py."""

import os
import subprocess
import sys
import textwrap

import pytest

import hypothesis_profiles  # noqa: F401  (registers and loads this run's Hypothesis profile)

TESTS = os.path.dirname(os.path.abspath(__file__))
SANITIZED = bool(os.environ.get("QUORVEL_SANITIZED"))


def pytest_collection_modifyitems(config, items):
    """Under the sanitizers (scripts/sanitize.sh), every test marked
    `unsanitized` is skipped with the reason its mark gives: the one way to
    leave a test out there, so that a renamed test stays left out."""
    if not SANITIZED:
        return
    for item in items:
        mark = item.get_closest_marker("unsanitized")
        if mark is not None:
            item.add_marker(pytest.mark.skip(reason=f"under AddressSanitizer: {mark.args[0]}"))


def run_python(code: str, *, env: dict[str, str] | None = None, timeout: float = 120) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a fresh interpreter, so that what ends or taints a
    process (a panic report, the first-panic note, an abort) stays there."""
    environment = {k: v for k, v in os.environ.items() if k != "QUORVEL_BACKTRACE"}
    # The child imports the shared helpers (support.py) from this folder.
    paths = [TESTS] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment["PYTHONPATH"] = os.pathsep.join(paths)
    environment.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        encoding="utf-8",
        errors="backslashreplace",
        timeout=timeout,
        env=environment,
    )


@pytest.fixture
def python():
    return run_python
