"""A program that embeds the interpreter, finalises it and initialises it again
in the same process, importing the module in each round. The first round gets
a working module; every later round either gets a working module too or an
ImportError that says why (here: the module's objects died with the first
interpreter), never a module whose class is gone."""

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import quorvel_sampling
from quorvel_sampling import QuorvelSampler

EMBEDDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "embedding", "reinitialise.c")
ROUNDS = 3
REFUSED = (
    "ImportError: this module cannot be imported again after the interpreter that imported it first was "
    "finalized: its class and module objects died with that interpreter and are made only once per process; "
    "import it in a new process"
)

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="built with the C compiler of Linux")


@pytest.fixture(scope="module")
def embedding_program(tmp_path_factory):
    """reinitialise.c, compiled and linked against this interpreter's libpython."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler is not None, "no C compiler on PATH to build the embedding program"
    assert sysconfig.get_config_var("Py_ENABLE_SHARED"), "this interpreter has no shared libpython to embed"
    library_dir = sysconfig.get_config_var("LIBDIR")
    program = tmp_path_factory.mktemp("embedding") / "reinitialise"
    command = [
        compiler,
        EMBEDDING,
        "-o",
        str(program),
        f"-I{sysconfig.get_paths()['include']}",
        f"-L{library_dir}",
        f"-Wl,-rpath,{library_dir}",
        f"-lpython{sysconfig.get_config_var('LDVERSION')}",
        *sysconfig.get_config_var("LIBS").split(),
    ]
    built = subprocess.run(command, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return program


def test_a_reinitialised_interpreter_gets_a_working_module_or_a_clear_import_error(embedding_program):
    environment = dict(os.environ)
    # The module this run tests (the installed wheel, or the sanitized build),
    # and nothing of the virtual environment's start-up.
    environment["PYTHONPATH"] = os.path.dirname(quorvel_sampling.__file__)
    environment.pop("PYTHONHOME", None)
    done = subprocess.run(
        [str(embedding_program), str(ROUNDS)], capture_output=True, text=True, env=environment, timeout=120
    )
    assert done.returncode == 0, done.stderr
    working = f"{len(QuorvelSampler(10.0, 10.0, 1.0, 7).generate())} points"
    rounds = done.stdout.splitlines()
    assert rounds[0] == f"round 1: {working}"
    assert len(rounds) == ROUNDS, done.stdout
    for number, line in enumerate(rounds[1:], start=2):
        assert line in (f"round {number}: {working}", f"round {number}: {REFUSED}")
