"""The build's link-time optimisation probe (cmake/link_time_optimisation.cmake)
with compilers it cannot use: one that CMake cannot identify, one that CMake
identifies but has no link-time rules for, and one whose link-time
optimisation fails. Each must give one status line, "off, since ...", and a
configure that goes on; a compiler that can must give "on". A new release of
CMake or of a compiler that CMake does not yet know once stopped the whole
configure here with an error. The compilers are this machine's g++ behind
wrappers that hide what CMake looks for."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = [
    pytest.mark.unsanitized("configures a small CMake project, not the module"),
    pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("g++") is None,
                       reason="needs CMake and g++"),
]

# The probe alone, in the project setting it is included in (an installed
# archive, so fat objects are asked for too).
PROJECT = f"""\
cmake_minimum_required(VERSION 3.24)
project(probe LANGUAGES CXX)
set(QUORVEL_INSTALL ON)
set(QUORVEL_FP_FLAGS -ffp-contract=off)
include("{ROOT / "cmake" / "link_time_optimisation.cmake"}")
"""

# Each wrapper: g++ with what it changes, and the reason the line must give.
# CMake identifies compilers by the macros they predefine: without GNU's
# there is no compiler it knows; with PathScale's instead, one that it knows but
# cannot optimise at link time with. A compiler that refuses -flto is one
# whose link-time optimisation is missing or broken.
CASES = [
    ('exec g++ "$@"', "on"),
    ('exec g++ -U__GNUC__ -U__GNUG__ "$@"', "off, since CMake {version} could not identify the compiler"),
    ('exec g++ -U__GNUC__ -U__GNUG__ -D__PATHCC__=6 -D__PATHCC_MINOR__=0 "$@"',
     "off, since CMake {version} cannot optimise at link time with PathScale 6.0"),
    ('case " $* " in *" -flto"*) echo "no link-time optimisation" >&2; exit 1;; esac; exec g++ "$@"',
     "off, since the toolchain's probe failed"),
]


@pytest.mark.parametrize(("wrapper", "said"), CASES, ids=["g++", "unidentified", "no rules", "refuses -flto"])
def test_the_probe_says_in_one_line_whether_it_is_on(tmp_path: Path, wrapper: str, said: str):
    (tmp_path / "source").mkdir()
    (tmp_path / "source" / "CMakeLists.txt").write_text(PROJECT)
    compiler = tmp_path / "c++"
    compiler.write_text(f"#!/bin/sh\n{wrapper}\n")
    compiler.chmod(0o755)
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    result = subprocess.run(
        ["cmake", "-S", tmp_path / "source", "-B", tmp_path / "build", *generator, f"-DCMAKE_CXX_COMPILER={compiler}"],
        capture_output=True, text=True, timeout=300)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    lines = [line for line in result.stdout.splitlines() if "Link-time optimisation:" in line]
    version = subprocess.run(["cmake", "--version"], capture_output=True, text=True).stdout.split()[2]
    assert len(lines) == 1, output
    assert lines[0].startswith(f"-- Link-time optimisation: {said.format(version=version)}"), output
