"""How the cross check runs a Windows program under Wine (scripts/lib/wine.sh):
a failure of Wine's own machinery (a client that lost its server, a run that
never ends, a program that must print and printed nothing) is made once more
in a fresh wineserver and, failing again, reported as Wine's; a program that
ran and failed is the program's, reported with its status and not made
again. A lost wineserver was once reported as "the archive gives other
points". Wine itself is a stand-in here, which does in each run what the
plan says."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = [
    pytest.mark.unsanitized("runs the cross check's shell functions, not the module"),
    pytest.mark.skipif(shutil.which("bash") is None or shutil.which("timeout") is None,
                       reason="needs bash and timeout"),
]

# The stand-in for wine64: the Nth run does the Nth word of $PLAN. A run
# may take 5 s (wine_limit) before it counts as hung: a hundred times what
# the stand-in takes on a loaded machine, and it is what the hang case costs.
FAKE_WINE = r"""#!/bin/bash
run=$(( $(cat "$SCRATCH/runs" 2>/dev/null || echo 0) + 1 ))
echo "$run" >"$SCRATCH/runs"
read -ra plan <<<"$PLAN"
case "${plan[$((run - 1))]}" in
    ok) printf '%s\r\n' "points of $1" ;;
    reset) echo "wine client error:0: recvmsg: Connection reset by peer" >&2; exit 1 ;;
    silent) ;;
    hang) exec sleep 60 ;;
    fails) printf 'half\r\n'; echo "assertion failed" >&2; exit 3 ;;
esac
"""
FAKE_SERVER = '#!/bin/sh\necho "$*" >>"$SCRATCH/server"\n'

DRIVER = """
set -euo pipefail
source "$LIBRARY"
wine="$SCRATCH/wine64" wineserver="$SCRATCH/wineserver64" wine_limit=5 wine_scratch="$SCRATCH"
status=0
printed="$(run_wine --prints program.exe --each-form)" || status=$?
echo "status $status"
echo "printed [$printed]"
"""

# plan, exit status, what it printed, what the log must say, fresh servers started
CASES = [
    ("ok", 0, "points of program.exe", [], 0),
    ("reset ok", 0, "points of program.exe",
     ["Wine failed to run program.exe (exit status 1: wine client error:0: recvmsg: Connection reset by peer",
      "running it once more, in a fresh wineserver"], 1),
    ("reset reset", 125, "", ["Wine failed to run program.exe, twice: exit status 1: wine client error"], 1),
    ("silent ok", 0, "points of program.exe", ["Wine failed to run program.exe (exit status 0 and no output)"], 1),
    ("hang ok", 0, "points of program.exe", ["Wine failed to run program.exe (no end within 5 s)"], 1),
    ("fails ok", 3, "half", ["assertion failed", "program.exe exited with status 3 under Wine"], 0),
]


@pytest.mark.parametrize(("plan", "status", "printed", "said", "restarts"), CASES,
                         ids=[case[0] for case in CASES])
def test_a_run_under_wine_tells_wines_failures_from_the_programs(
        tmp_path: Path, plan: str, status: int, printed: str, said: list[str], restarts: int):
    (tmp_path / "wine64").write_text(FAKE_WINE)
    (tmp_path / "wineserver64").write_text(FAKE_SERVER)
    for name in ("wine64", "wineserver64"):
        (tmp_path / name).chmod(0o755)
    result = subprocess.run(
        ["bash", "-c", DRIVER], capture_output=True, text=True, timeout=60,
        env={"PATH": "/usr/bin:/bin", "LIBRARY": str(ROOT / "scripts" / "lib" / "wine.sh"),
             "SCRATCH": str(tmp_path), "PLAN": plan, "WINEPREFIX": str(tmp_path / "prefix")})
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"status {status}\n" in result.stdout, result.stdout + result.stderr
    assert f"printed [{printed}]\n" in result.stdout, result.stdout + result.stderr
    for fragment in said:
        assert fragment in result.stderr, result.stderr
    if not said:
        assert "Wine failed" not in result.stderr, result.stderr
    # A fresh server is the old one ended (-k), waited for (-w), and a persistent one started (-pN).
    server = (tmp_path / "server").read_text().split() if (tmp_path / "server").exists() else []
    assert [word[:2] for word in server] == ["-k", "-w", "-p"] * restarts, server
    runs = int((tmp_path / "runs").read_text())
    assert runs == (1 if restarts == 0 else 2), runs
