"""The test command's stage runner (scripts/lib/stages.sh) guards the
environments that its stages share: once the set-up stage has passed, a stage
that installs into the environment fails, named, with what changed, while
stages that only use it (running its tools, byte-compiling on import) pass.
Two stages that both installed into one .venv while the other executed from
it once broke a run ("Text file busy") with no word of why."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = [
    pytest.mark.unsanitized("runs the test command's stage runner, not the module"),
    pytest.mark.skipif(shutil.which("bash") is None, reason="the stage runner is a bash script"),
]

# A fake environment as pip lays one out, and stages that use it: `reads`
# runs its tool and writes what an import writes; `installs` replaces its
# package by another version, as pip does; `reads_meanwhile` is still
# running when `installs` has done so, whatever the machine's load.
TABLE = """
set -euo pipefail
source "$RUNNER"
STAGE_LOGS=logs
site=env/lib/python3.13/site-packages
set_up() {
    mkdir -p env/bin "$site/tool" "$site/tool-1.0.dist-info"
    echo RECORD >"$site/tool-1.0.dist-info/RECORD"
    printf '#!/bin/sh\\necho ran\\n' >env/bin/tool && chmod +x env/bin/tool
}
reads() {
    env/bin/tool
    mkdir -p "$site/tool/__pycache__" "$site/__pycache__"
    touch "$site/tool/__pycache__/x.pyc" "$site/__pycache__/y.pyc"
}
installs() {
    rm -r "$site/tool-1.0.dist-info"
    mkdir "$site/tool-1.1.dist-info"
    echo RECORD >"$site/tool-1.1.dist-info/RECORD"
    touch installed
}
reads_meanwhile() {
    for _ in $(seq 600); do [ -e installed ] && break; sleep 0.1; done
    reads
}
stage set-up ""          set_up
stage first  "set-up"    "$FIRST"
stage second "$NEEDS"    "$SECOND"
guard_environment env set-up
run_stages
"""


def run_table(directory: Path, first: str, needs: str, second: str) -> tuple[subprocess.CompletedProcess[str], dict[str, str]]:
    result = subprocess.run(
        ["bash", "-c", TABLE],
        cwd=directory,
        env={"PATH": "/usr/bin:/bin", "RUNNER": str(ROOT / "scripts" / "lib" / "stages.sh"),
             "FIRST": first, "NEEDS": needs, "SECOND": second},
        capture_output=True,
        text=True,
        timeout=60,
    )
    states = {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("set-up", "first", "second") and parts[1] in ("passed", "failed"):
            states[parts[0]] = parts[1]
    return result, states


def test_stages_that_only_use_the_environment_pass(tmp_path: Path):
    result, states = run_table(tmp_path, "reads", "set-up", "reads")
    assert result.returncode == 0, result.stdout + result.stderr
    assert states == {"set-up": "passed", "first": "passed", "second": "passed"}, result.stdout


# The installing stage after the other has ended, so that it alone is named;
# and beside it, where both are, since either may have done it.
@pytest.mark.parametrize(("first", "needs", "named"),
                         [("reads", "first", {"second"}), ("reads_meanwhile", "set-up", {"first", "second"})],
                         ids=["alone", "side by side"])
def test_a_stage_that_installs_into_the_environment_fails_named(tmp_path: Path, first: str, needs: str,
                                                                named: set[str]):
    result, states = run_table(tmp_path, first, needs, "installs")
    assert result.returncode != 0, result.stdout
    assert states["set-up"] == "passed", result.stdout
    assert {name for name, state in states.items() if state == "failed"} == named, result.stdout
    log = (tmp_path / "logs" / "second.log").read_text()
    assert "env, which only set-up may write, changed" in log, log
    assert "was: site-packages/tool-1.0.dist-info/" in log and "now: site-packages/tool-1.1.dist-info/" in log, log
