"""The module as a user installs it. The repaired wheel (built from the sdist
by scripts/wheel.sh) and a plain `pip install .` each go into a fresh virtual
environment, which must hold a plain extension module, not a package, with its
types in the stub-only package beside it, and the package quorvel_tiles with
its native half and its types; type checkers must find them there. Without
numpy, quorvel_sampling imports all the same and quorvel_tiles says which
extra brings numpy."""

from __future__ import annotations

import email.parser
import fcntl
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from collections.abc import Callable
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

from quorvel_sampling import QuorvelSampler
from support import installed_script
from test_module import IMPORT_SYSTEM_ATTRIBUTES

ROOT = Path(__file__).resolve().parents[2]
# The one version of the project, which the distribution takes from CMake's project().
VERSION = re.search(r"project\(quorvel_sampling VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
MODULE_FILE = "quorvel_sampling" + sysconfig.get_config_var("EXT_SUFFIX")
DIST_INFO = f"quorvel_sampling-{VERSION}.dist-info"
TILES_FILES = ["__init__.py", "_native" + sysconfig.get_config_var("EXT_SUFFIX"), "_native.pyi", "dask.py", "py.typed"]


pytestmark = pytest.mark.unsanitized("installs the release build; the sanitized run tests its own build tree")


def run(*command: str | Path, cwd: Path | None = None, timeout: float = 600) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="session")
def wheel() -> Path:
    """The repaired wheel. scripts/test.sh builds it once a run from the current
    checkout and names it in QUORVEL_WHEEL; without that, it is built here."""
    named = os.environ.get("QUORVEL_WHEEL")
    if named:
        return Path(named)

    def build() -> Path:
        result = run("bash", ROOT / "scripts" / "wheel.sh", timeout=1200)
        assert result.returncode == 0, result.stderr
        return Path(result.stdout.splitlines()[-1])

    return built_once("wheel", build)


def built_once(name: str, build: Callable[[], Path]) -> Path:
    """What build() makes, made once a test run. Each pytest-xdist worker has
    its own session, and two builds in one tree at once write over each
    other's build/ and dist/: the first worker builds, under a lock, and the
    others of the same run take what it made."""
    (ROOT / "build").mkdir(exist_ok=True)
    run_id = os.environ.get("PYTEST_XDIST_TESTRUNUID", f"pid {os.getpid()}")
    record = ROOT / "build" / f"{name}-for-tests.txt"
    with open(ROOT / "build" / f"{name}-for-tests.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if record.exists():
            built_by, _, path = record.read_text().partition("\n")
            if built_by == run_id and Path(path).is_file():
                return Path(path)
        made = build()
        record.write_text(f"{run_id}\n{made}")
        return made


@pytest.fixture(scope="session")
def sdist(wheel: Path) -> Path:
    return wheel.parent / f"quorvel_sampling-{VERSION}.tar.gz"


def fresh_environment(path: Path, requirement: str | Path) -> Path:
    """A new virtual environment without pip of its own, into which this
    environment's pip installs `requirement` alone."""
    created = run(sys.executable, "-m", "venv", "--without-pip", path)
    assert created.returncode == 0, created.stderr
    python = path / "bin" / "python"
    installed = run(sys.executable, "-m", "pip", "--python", python, "install", "--quiet", "--no-deps", requirement,
                    timeout=1200)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return python


@pytest.fixture(scope="session")
def wheel_environment(wheel: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    return fresh_environment(tmp_path_factory.mktemp("venv"), wheel)


@pytest.fixture(scope="session")
def source_environment(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """`pip install .`: pip builds a wheel from the checkout and installs it.
    scripts/test.sh has pip build that wheel beside its other builds
    (`pip wheel .`) and names it in QUORVEL_SOURCE_WHEEL; without that, pip
    builds it here."""
    named = os.environ.get("QUORVEL_SOURCE_WHEEL")
    if named:
        return fresh_environment(tmp_path_factory.mktemp("venv"), Path(named))

    def build() -> Path:
        into = ROOT / "build" / "source-wheel-for-tests"
        shutil.rmtree(into, ignore_errors=True)
        result = run(sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps", "--wheel-dir", into, ROOT,
                     timeout=1200)
        assert result.returncode == 0, result.stdout + result.stderr
        return next(into.glob("quorvel_sampling-*.whl"))

    return fresh_environment(tmp_path_factory.mktemp("venv"), built_once("source-wheel", build))


@pytest.fixture(params=["wheel_environment", "source_environment"])
def installed(request: pytest.FixtureRequest) -> Path:
    return request.getfixturevalue(request.param)


INSPECT_INSTALLED = """
import importlib.util, json, pathlib, sysconfig
import quorvel_sampling
from quorvel_sampling import QuorvelSampler

site = pathlib.Path(sysconfig.get_paths()["platlib"])
print(json.dumps({
    "site": str(site),
    "file": quorvel_sampling.__file__,
    "origin": quorvel_sampling.__spec__.origin,
    "search locations": quorvel_sampling.__spec__.submodule_search_locations,
    "has __path__": hasattr(quorvel_sampling, "__path__"),
    "attributes": sorted(vars(quorvel_sampling)),
    "installed": sorted(p.name for p in site.iterdir() if p.name.startswith("quorvel")),
    "stubs": sorted(p.name for p in (site / "quorvel_sampling-stubs").iterdir()),
    "tiles": sorted(p.name for p in (site / "quorvel_tiles").iterdir() if p.name != "__pycache__"),
    "numpy": importlib.util.find_spec("numpy") is not None,
    "points": QuorvelSampler(3, 2, 1, seed=42).generate(),
}))
"""


def test_installed_module_is_a_plain_module_with_its_stub_beside_it(installed: Path):
    result = run(installed, "-c", INSPECT_INSTALLED, cwd=installed.parent)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    site = Path(seen["site"])
    assert seen["file"] == seen["origin"] == str(site / MODULE_FILE)
    assert seen["search locations"] is None
    assert seen["has __path__"] is False
    assert set(seen["attributes"]) == IMPORT_SYSTEM_ATTRIBUTES | {"QuorvelSampler", "__all__"}
    assert seen["installed"] == sorted([MODULE_FILE, "quorvel_sampling-stubs", "quorvel_tiles", DIST_INFO])
    assert seen["stubs"] == ["__init__.pyi"]
    assert seen["tiles"] == sorted(TILES_FILES)
    # Installed without its dependencies: quorvel_sampling needed none.
    assert seen["numpy"] is False
    assert seen["points"] == [list(point) for point in QuorvelSampler(3, 2, 1, seed=42).generate()]


def test_quorvel_tiles_without_numpy_names_the_extra_that_brings_it(installed: Path):
    result = run(installed, "-c", "import quorvel_tiles", cwd=installed.parent)
    assert result.returncode == 1
    assert result.stderr.rstrip().endswith(
        "ImportError: quorvel_tiles hands its points over as numpy arrays, and numpy is not installed: "
        "pip install 'quorvel_sampling[tiles]'"), result.stderr


@pytest.fixture(scope="session")
def typed_environment(wheel: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The wheel alone, and numpy, whose scalars a user passes as arguments."""
    python = fresh_environment(tmp_path_factory.mktemp("venv"), wheel)
    installed = run(sys.executable, "-m", "pip", "--python", python, "install", "--quiet", "--no-deps",
                    f"numpy=={np.__version__}", timeout=1200)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return python


# What the module accepts, the stub must accept, and what it refuses, the stub
# must refuse: the sizes and r take whatever float() takes, the seed whatever
# operator.index() takes. Each call, with the fragment of each checker's error
# where both must reject it.
TYPED_CALLS = [
    ("QuorvelSampler(3.0, 2, 1, seed=42)", None),
    ("QuorvelSampler(width=1.0, height=1.0, r=0.5, seed=None)", None),
    ("QuorvelSampler(np.int64(5), np.float32(2.5), np.int64(1))", None),
    ("QuorvelSampler(Fraction(5), 2, Fraction(1, 2))", None),
    ("QuorvelSampler(3, 2, 1, seed=np.int64(3))", None),
    ("QuorvelSampler(3, 2, 1, seed=np.random.default_rng(0).integers(0, 2**63))", None),
    ("QuorvelSampler('3', 2, 1)", {"mypy": '"str"', "pyright": 'parameter "width"'}),
    ("QuorvelSampler(3, 2, 1, seed=1.5)", {"mypy": '"seed"', "pyright": 'parameter "seed"'}),
    ("QuorvelSampler(3, 2, 1, seed=np.float64(3))", {"mypy": '"seed"', "pyright": 'parameter "seed"'}),
    ("QuorvelSampler(3, 2, 1).generate(1)",
     {"mypy": 'Too many arguments for "generate"', "pyright": "Expected 0 positional arguments"}),
]

USER_HEADER = """\
from collections.abc import Callable
from fractions import Fraction
import numpy as np
from quorvel_sampling import QuorvelSampler

points = QuorvelSampler(3.0, 2, 1, seed=42).generate()
reveal_type(points)
reveal_type(QuorvelSampler.__new__)
x: float = points[0][0]
"""
USER_FILE = USER_HEADER + "".join(f"case_{i} = {call}\n" for i, (call, _) in enumerate(TYPED_CALLS))
# The line of each call in USER_FILE, numbered from 1 as the checkers number them.
CALL_LINES = {USER_HEADER.count("\n") + 1 + i: rejected for i, (_, rejected) in enumerate(TYPED_CALLS)}


@pytest.mark.parametrize(("call", "rejected"), TYPED_CALLS, ids=[call for call, _ in TYPED_CALLS])
def test_the_module_accepts_what_its_stub_accepts(call: str, rejected: dict[str, str] | None):
    def attempt() -> object:
        return eval(call, {"np": np, "Fraction": Fraction, "QuorvelSampler": QuorvelSampler})

    if rejected is None:
        attempt()
    else:
        with pytest.raises(TypeError):
            attempt()


def check_errors(errors: dict[int, str], checker: str, output: str) -> None:
    """Errors on exactly the calls the table rejects, each saying why."""
    assert sorted(errors) == sorted(line for line, rejected in CALL_LINES.items() if rejected), output
    for line, error in errors.items():
        rejected = CALL_LINES[line]
        assert rejected is not None and rejected[checker] in error, output


def test_mypy_reads_the_installed_stub(typed_environment: Path, tmp_path: Path):
    (tmp_path / "user.py").write_text(USER_FILE)
    result = run(sys.executable, "-m", "mypy", "--no-incremental", "--strict",
                 "--python-executable", typed_environment, "user.py", cwd=tmp_path, timeout=300)
    assert 'Revealed type is "builtins.list[tuple[builtins.float, builtins.float]]"' in result.stdout or \
        'Revealed type is "list[tuple[float, float]]"' in result.stdout, result.stdout
    errors = {int(m[1]): m[2] for m in re.finditer(r"^user\.py:(\d+): error: (.*)$", result.stdout, re.M)}
    check_errors(errors, "mypy", result.stdout)
    real = "typing.SupportsFloat | typing.SupportsIndex"
    assert f"width: {real}, height: {real}, r: {real}, seed: typing.SupportsIndex | None" in result.stdout, \
        result.stdout


@pytest.mark.skipif(shutil.which("node") is None, reason="pyright runs on node, which this machine lacks")
def test_pyright_reads_the_installed_stub(typed_environment: Path, tmp_path: Path):
    (tmp_path / "user.py").write_text(USER_FILE)
    result = run(sys.executable, "-m", "pyright", "--pythonpath", typed_environment, "user.py",
                 cwd=tmp_path, timeout=300)
    assert 'Type of "points" is "list[tuple[float, float]]"' in result.stdout, result.stdout
    errors = {int(m[1]): m[2] for m in re.finditer(r"user\.py:(\d+):\d+ - error: (.*)$", result.stdout, re.M)}
    check_errors(errors, "pyright", result.stdout)
    real = "SupportsFloat | SupportsIndex"
    assert f"width: {real}, height: {real}, r: {real}, seed: SupportsIndex | None = None" in result.stdout, \
        result.stdout


# quorvel_tiles.fill as the type checkers read it from the installed package:
# each call with whether both must reject it.
TILES_CALLS = [
    ("quorvel_tiles.fill(3.0, 2, 1, seed=42, tile_side=4, threads=2, progress=lambda done, total: None)", False),
    ("quorvel_tiles.fill(np.int64(5), np.float32(2.5), Fraction(1, 2), tile_side=None, threads=np.int64(0))", False),
    ("quorvel_tiles.fill(3, 2, 1, return_seed=bool(side))", False),
    # The former keyword, deprecated but accepted; never beside the new one.
    ("quorvel_tiles.fill(3, 2, 1, tile=4)", False),
    ("quorvel_tiles.fill(3, 2, 1, tile=4, tile_side=4)", True),
    ("quorvel_tiles.fill('3', 2, 1)", True),
    ("quorvel_tiles.fill(3, 2, 1, threads=1.5)", True),
    ("quorvel_tiles.fill(3, 2, 1, 7, 4)", True),
    ("quorvel_tiles.fill(3, 2, 1, progress=lambda done: None)", True),
]
TILES_HEADER = """\
from collections.abc import Callable
from fractions import Fraction
import numpy as np
import quorvel_tiles

points = quorvel_tiles.fill(3, 2, 1, seed=42)
reveal_type(points)
told = quorvel_tiles.fill(3, 2, 1, return_seed=True)
reveal_type(told)
side: float = quorvel_tiles.default_tile_side()
"""
TILES_FILE = TILES_HEADER + "".join(f"case_{i} = {call}\n" for i, (call, _) in enumerate(TILES_CALLS))
TILES_REJECTED = {TILES_HEADER.count("\n") + 1 + i for i, (_, rejected) in enumerate(TILES_CALLS) if rejected}


@pytest.mark.parametrize(("call", "rejected"), TILES_CALLS, ids=[call for call, _ in TILES_CALLS])
def test_quorvel_tiles_accepts_what_its_types_accept(call: str, rejected: bool):
    import quorvel_tiles

    def attempt() -> object:
        return eval(call, {"np": np, "Fraction": Fraction, "quorvel_tiles": quorvel_tiles, "side": 2.0})

    if rejected:
        with pytest.raises(TypeError):
            attempt()
    else:
        attempt()


def test_mypy_reads_quorvel_tiles_types(typed_environment: Path, tmp_path: Path):
    (tmp_path / "user.py").write_text(TILES_FILE)
    result = run(sys.executable, "-m", "mypy", "--no-incremental", "--strict",
                 "--python-executable", typed_environment, "user.py", cwd=tmp_path, timeout=300)
    assert re.search(r'Revealed type is "numpy\.ndarray\[.*numpy\.dtype\[numpy\.float64\]\]"', result.stdout), \
        result.stdout
    assert re.search(r'Revealed type is "tuple\[numpy\.ndarray\[.*numpy\.float64\]\], (builtins\.)?int\]"',
                     result.stdout), result.stdout
    errors = {int(m[1]) for m in re.finditer(r"^user\.py:(\d+): error: ", result.stdout, re.M)}
    assert errors == TILES_REJECTED, result.stdout


def check_metadata(text: str) -> None:
    metadata = email.parser.HeaderParser().parsestr(text)
    assert tuple(map(int, metadata["Metadata-Version"].split("."))) >= (2, 2)
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    # A license expression rules out license classifiers beside it.
    assert not [c for c in metadata.get_all("Classifier", []) if c.startswith("License ::")]
    # numpy comes only with the extras that need it; a plain install needs nothing.
    assert {"tiles", "dask"} <= set(metadata.get_all("Provides-Extra", []))
    plain = [r for r in metadata.get_all("Requires-Dist", []) if "extra ==" not in r]
    assert plain == []
    assert any(r.startswith("numpy") and "extra == \"tiles\"" in r for r in metadata.get_all("Requires-Dist", []))
    assert any(r.startswith("dask") and "distributed" in r and "extra == \"dask\"" in r
               for r in metadata.get_all("Requires-Dist", []))


def test_repaired_wheel_has_a_manylinux_tag_current_metadata_and_the_license(wheel: Path):
    assert re.fullmatch(rf"quorvel_sampling-{VERSION}-cp313-cp313-manylinux_\d+_\d+_{platform.machine()}\.whl",
                        wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        assert sorted(name for name in archive.namelist() if not name.endswith("/")) == sorted([
            MODULE_FILE,
            "quorvel_sampling-stubs/__init__.pyi",
            *(f"quorvel_tiles/{file}" for file in TILES_FILES),
            f"{DIST_INFO}/METADATA",
            f"{DIST_INFO}/WHEEL",
            f"{DIST_INFO}/RECORD",
            f"{DIST_INFO}/licenses/LICENSE",
        ])
        tags = [line for line in archive.read(f"{DIST_INFO}/WHEEL").decode().splitlines() if line.startswith("Tag:")]
        check_metadata(archive.read(f"{DIST_INFO}/METADATA").decode())
        assert archive.read(f"{DIST_INFO}/licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
    assert tags == [wheel.name.removesuffix(".whl").replace(f"quorvel_sampling-{VERSION}-", "Tag: ")]

    shown = run(installed_script("auditwheel", "auditwheel"), "show", wheel)
    assert shown.returncode == 0, shown.stderr
    assert re.search(r'consistent with the following platform tag:\s+"manylinux_\d+_\d+_', shown.stdout), shown.stdout


def test_sdist_has_current_metadata_the_license_and_the_stub(sdist: Path):
    top = f"quorvel_sampling-{VERSION}"
    with tarfile.open(sdist) as archive:
        names = set(archive.getnames())
        check_metadata(archive.extractfile(f"{top}/PKG-INFO").read().decode())
        assert archive.extractfile(f"{top}/LICENSE").read() == (ROOT / "LICENSE").read_bytes()
    assert f"{top}/src/lib/quorvel_sampling-stubs/__init__.pyi" in names
    assert {f"{top}/src/lib/quorvel_tiles/{file}" for file in TILES_FILES if not file.startswith("_native.cpython")} \
        <= names
    assert not {name.split("/")[1] for name in names if "/" in name} & {".venv", "build", "dist", "out", ".ci"}
