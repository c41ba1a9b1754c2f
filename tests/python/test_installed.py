"""The module as a user installs it. The repaired wheel (built from the sdist
by scripts/wheel.sh) and a plain `pip install .` each go into a fresh virtual
environment, which must hold a plain extension module, not a package, with its
types in the stub-only package beside it; type checkers must find them there."""

from __future__ import annotations

import email.parser
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

from quorvel_sampling import QuorvelSampler
from test_module import IMPORT_SYSTEM_ATTRIBUTES

ROOT = Path(__file__).resolve().parents[2]
VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
MODULE_FILE = "quorvel_sampling" + sysconfig.get_config_var("EXT_SUFFIX")
DIST_INFO = f"quorvel_sampling-{VERSION}.dist-info"


pytestmark = pytest.mark.skipif(
    os.environ.get("QUORVEL_SANITIZED") == "1",
    reason="installs the release build; the sanitized run tests its own build tree",
)


def run(*command: str | Path, cwd: Path | None = None, timeout: float = 600) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="session")
def wheel() -> Path:
    """The repaired wheel. scripts/test.sh builds it once a run from the current
    checkout and names it in QUORVEL_WHEEL; without that, it is built here."""
    named = os.environ.get("QUORVEL_WHEEL")
    if named:
        return Path(named)
    result = run("bash", ROOT / "scripts" / "wheel.sh", timeout=1200)
    assert result.returncode == 0, result.stderr
    return Path(result.stdout.splitlines()[-1])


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
    return fresh_environment(tmp_path_factory.mktemp("venv"), Path(named) if named else ROOT)


@pytest.fixture(params=["wheel_environment", "source_environment"])
def installed(request: pytest.FixtureRequest) -> Path:
    return request.getfixturevalue(request.param)


INSPECT_INSTALLED = """
import json, pathlib, sysconfig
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
    assert seen["installed"] == sorted([MODULE_FILE, "quorvel_sampling-stubs", DIST_INFO])
    assert seen["stubs"] == ["__init__.pyi"]
    assert seen["points"] == [list(point) for point in QuorvelSampler(3, 2, 1, seed=42).generate()]


USER_FILE = """
from quorvel_sampling import QuorvelSampler

sampler = QuorvelSampler(3.0, 2, 1, seed=42)
entropy = QuorvelSampler(width=1.0, height=1.0, r=0.5, seed=None)
points = sampler.generate()
reveal_type(points)
reveal_type(QuorvelSampler.__new__)
x: float = points[0][0]
wrong = QuorvelSampler("3", 2, 1)
again = sampler.generate(1)
"""


def test_mypy_reads_the_installed_stub(wheel_environment: Path, tmp_path: Path):
    (tmp_path / "user.py").write_text(USER_FILE)
    result = run(sys.executable, "-m", "mypy", "--no-incremental", "--strict",
                 "--python-executable", wheel_environment, "user.py", cwd=tmp_path, timeout=300)
    assert 'Revealed type is "builtins.list[tuple[builtins.float, builtins.float]]"' in result.stdout or \
        'Revealed type is "list[tuple[float, float]]"' in result.stdout, result.stdout
    assert "width: float, height: float, r: float, seed: int | None" in result.stdout, result.stdout
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 2, result.stdout
    assert "user.py:10:" in errors[0] and '"str"' in errors[0], result.stdout
    assert "user.py:11:" in errors[1] and 'Too many arguments for "generate"' in errors[1], result.stdout


@pytest.mark.skipif(shutil.which("node") is None, reason="pyright runs on node, which this machine lacks")
def test_pyright_reads_the_installed_stub(wheel_environment: Path, tmp_path: Path):
    (tmp_path / "user.py").write_text(USER_FILE)
    result = run(sys.executable, "-m", "pyright", "--pythonpath", wheel_environment, "user.py",
                 cwd=tmp_path, timeout=300)
    assert 'Type of "points" is "list[tuple[float, float]]"' in result.stdout, result.stdout
    assert "width: float, height: float, r: float, seed: int | None = None" in result.stdout, result.stdout
    errors = [line for line in result.stdout.splitlines() if " - error:" in line]
    assert len(errors) == 2, result.stdout
    assert "user.py:10:" in errors[0] and 'parameter "width"' in errors[0], result.stdout
    assert "user.py:11:" in errors[1] and "Expected 0 positional arguments" in errors[1], result.stdout


def check_metadata(text: str) -> None:
    metadata = email.parser.HeaderParser().parsestr(text)
    assert tuple(map(int, metadata["Metadata-Version"].split("."))) >= (2, 2)
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    # A license expression rules out license classifiers beside it.
    assert not [c for c in metadata.get_all("Classifier", []) if c.startswith("License ::")]


def test_repaired_wheel_has_a_manylinux_tag_current_metadata_and_the_license(wheel: Path):
    assert re.fullmatch(rf"quorvel_sampling-{VERSION}-cp313-cp313-manylinux_\d+_\d+_{platform.machine()}\.whl",
                        wheel.name)
    with zipfile.ZipFile(wheel) as archive:
        assert sorted(name for name in archive.namelist() if not name.endswith("/")) == sorted([
            MODULE_FILE,
            "quorvel_sampling-stubs/__init__.pyi",
            f"{DIST_INFO}/METADATA",
            f"{DIST_INFO}/WHEEL",
            f"{DIST_INFO}/RECORD",
            f"{DIST_INFO}/licenses/LICENSE",
        ])
        tags = [line for line in archive.read(f"{DIST_INFO}/WHEEL").decode().splitlines() if line.startswith("Tag:")]
        check_metadata(archive.read(f"{DIST_INFO}/METADATA").decode())
        assert archive.read(f"{DIST_INFO}/licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
    assert tags == [wheel.name.removesuffix(".whl").replace(f"quorvel_sampling-{VERSION}-", "Tag: ")]

    auditwheel = Path(sys.executable).parent / "auditwheel"
    shown = run(auditwheel, "show", wheel)
    assert shown.returncode == 0, shown.stderr
    assert re.search(r'consistent with the following platform tag:\s+"manylinux_\d+_\d+_', shown.stdout), shown.stdout


def test_sdist_has_current_metadata_the_license_and_the_stub(sdist: Path):
    top = f"quorvel_sampling-{VERSION}"
    with tarfile.open(sdist) as archive:
        names = set(archive.getnames())
        check_metadata(archive.extractfile(f"{top}/PKG-INFO").read().decode())
        assert archive.extractfile(f"{top}/LICENSE").read() == (ROOT / "LICENSE").read_bytes()
    assert f"{top}/src/lib/quorvel_sampling-stubs/__init__.pyi" in names
    assert not {name.split("/")[1] for name in names if "/" in name} & {".venv", "build", "dist", "out", ".ci"}
