"""Checks that code for AVX2 stays in the functions of the files built for it.

Those files are compiled with -mavx2 and run only after the processor was
found to have it. Should one of them emit a shared inline function, or should
the optimiser merge or inline their code into functions for every processor,
the linked program could run an AVX2 instruction on a processor without it.
This test looks at what was actually linked: every function of the program
that holds a VEX-encoded instruction must be one that the AVX2 objects define,
and those objects must define no weak code that the linker could pick instead
of the everyday copy.

Usage: check_wide_code.py PROGRAM ARCHIVE...
"""

import re
import shutil
import subprocess
import sys

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test


def run(*command: str) -> str:
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def wide_objects(archives: list[str]) -> tuple[set[str], list[str]]:
    """The functions the archives' *avx2* members define, and their weak code."""
    functions: set[str] = set()
    weak: list[str] = []
    member = ""
    for archive in archives:
        for line in run("nm", "--defined-only", archive).splitlines():
            if line.endswith(":") and not line.startswith(" "):
                member = line[:-1]
                continue
            parts = line.split(maxsplit=2)
            if len(parts) != 3 or "avx2" not in member:
                continue
            kind, name = parts[1], parts[2]
            if kind in "Tt":
                functions.add(name)
            elif kind == "W":
                weak.append(f"{member}: {name}")
    return functions, weak


def functions_with_vex(program: str) -> set[str]:
    """Functions of the program whose body holds an instruction with a VEX
    encoding (on x86-64 every mnemonic that starts with 'v' but verr/verw)."""
    found: set[str] = set()
    function = None
    header = re.compile(r"^[0-9a-f]+ <(.+)>:$")
    for line in run("objdump", "-d", "--no-show-raw-insn", program).splitlines():
        match = header.match(line)
        if match:
            function = match.group(1)
            continue
        fields = line.split("\t")
        if function is None or len(fields) < 2:
            continue
        mnemonic = fields[1].split(" ", 1)[0]
        if mnemonic.startswith("v") and mnemonic not in ("verr", "verw"):
            found.add(function)
    return found


def main() -> int:
    program, archives = sys.argv[1], sys.argv[2:]
    if shutil.which("nm") is None or shutil.which("objdump") is None:
        print("nm or objdump is not installed")
        return SKIP
    defined, weak = wide_objects(archives)
    if not defined:
        # The test runs only for x86-64 builds, which must have the fast forms.
        print("this x86-64 build has no AVX2 objects: the fast forms are missing")
        return 1
    failures = [f"weak code in an AVX2 object: {entry}" for entry in weak]
    vex = functions_with_vex(program)
    if not vex & defined:
        failures.append("no AVX2 function of the archives holds a VEX instruction: the check sees nothing")
    failures += [f"VEX instructions outside the AVX2 objects: {name}" for name in sorted(vex - defined)]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
