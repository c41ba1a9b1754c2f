"""Helpers that more than one test module uses, and the child processes that
they start (conftest.run_python puts this folder on their path): what
construction makes of the arguments, the oracles for distance and
maximality, the allowance for rounding in distances, the memory limits, and
the objects that hand the constructor a number through __float__ or
__index__ or fail to.
numpy is imported only by the helpers that need it, so a child that only sets
a limit stays small."""

import math
import random
import resource

SQRT2 = 1.4142135623730951
U64_MAX = 2**64 - 1
STOP_AREA = 2.0**-52

# Cases run in this process stay below these; beyond them a case must overflow.
SMALL_CELLS = 1_000_000
SMALL_SQUARES = 20_000

EDGE_VALUES = [
    0.0,
    -0.0,
    -1.0,
    -1e-300,
    math.nan,
    math.inf,
    -math.inf,
    5e-324,
    2.2250738585072014e-308,
    1e-300,
    1e300,
    1.7976931348623157e308,
]


def saturating_u64(value):
    if not value > 0:
        return 0
    if value >= 2.0**64:
        return U64_MAX
    return int(value)


def count_along(extent, unit):
    quotient = extent / unit
    if math.isfinite(quotient):
        quotient = float(math.ceil(quotient))
    return saturating_u64(quotient) or 1


def tile_edges(extent, r, tiles):
    """The edges of the tiles along an axis, as the tiled fill cuts it: the
    lattice lines j with j x r / sqrt 2 < extent, each tile lines // tiles of
    them and the first lines % tiles one more (docs/tiled-fill.md)."""
    base = r / SQRT2
    lines = math.ceil(extent / base)
    while lines > 0 and not extent > (lines - 1) * base:
        lines -= 1
    return [(k * (lines // tiles) + min(k, lines % tiles)) * base for k in range(tiles + 1)]


class Prediction:
    """What construction makes of the arguments: the check of r, the grid's
    size, and the level-0 squares with their total summed one at a time."""

    def __init__(self, width, height, r):
        self.r_positive = r > 0
        if not self.r_positive:
            return
        self.base = r / SQRT2
        # Without two positive extents no square starts inside the rectangle,
        # and construction makes one cell and no square, whatever the rest.
        admits_a_square = width > 0 and height > 0
        self.grid_width = count_along(width, r) if admits_a_square else 1
        self.grid_height = count_along(height, r) if admits_a_square else 1
        self.cells = self.grid_width * self.grid_height
        columns = count_along(width, self.base) if admits_a_square else 0
        rows = count_along(height, self.base) if admits_a_square else 0
        # An axis that saturates, or a cell count beyond 64 bits, cannot be
        # one array whatever a cell holds.
        self.overflows = U64_MAX in (self.grid_width, self.grid_height) or self.cells > U64_MAX
        self.small = not self.overflows and self.cells <= SMALL_CELLS and columns * rows <= SMALL_SQUARES
        self.squares = 0
        self.total = 0.0
        if self.small:
            import numpy as np

            # j * base and the running sum in binary64, as construction forms
            # them; cumsum adds left to right, one square at a time.
            with np.errstate(invalid="ignore", over="ignore"):  # 0 * inf is the NaN corner of r = inf
                admitted_columns = int(np.count_nonzero(np.arange(columns, dtype=np.float64) * self.base < width))
                admitted_rows = int(np.count_nonzero(np.arange(rows, dtype=np.float64) * self.base < height))
            self.squares = admitted_columns * admitted_rows
            if self.squares:
                self.total = float(np.cumsum(np.full(self.squares, self.base * self.base))[-1])


def is_panic(error, message=None):
    kind = type(error)
    if (kind.__module__, kind.__name__) != ("native_runtime", "PanicError"):
        return False
    return message is None or (error.args == (message,) and str(error) == message)


def as_array(points):
    import numpy as np

    return np.array(points, dtype=np.float64).reshape(-1, 2)


def shortest_squared_distance(points, r):
    """Smallest squared distance, dx * dx + dy * dy as the engine forms it, over
    all pairs closer than r along the sorting axis (every pair closer than r is
    among them); inf when there is no such pair. The points are sorted along
    their longer spread, and each is compared with its k-th successor for every
    k below the most points that one window of width r holds."""
    import numpy as np

    xy = as_array(points)
    axis = 0 if np.ptp(xy[:, 0]) >= np.ptp(xy[:, 1]) else 1
    xy = xy[np.argsort(xy[:, axis], kind="stable")]
    along = xy[:, axis]
    # Points from the i-th on that lie less than r further along, itself included.
    reach = np.searchsorted(along, along + r, side="left") - np.arange(len(along))
    best = math.inf
    for k in range(1, min(int(reach.max()), len(along))):
        dx = xy[k:, 0] - xy[:-k, 0]
        dy = xy[k:, 1] - xy[:-k, 1]
        best = min(best, float((dx * dx + dy * dy).min()))
    return best


def uncovered(points, r_squared, width, height, probes, seed):
    """Random locations of the rectangle that lie at least r from every point."""
    import numpy as np

    chooser = random.Random(seed)
    locations = np.array(
        [(chooser.uniform(0, width), chooser.uniform(0, height)) for _ in range(probes)], dtype=np.float64
    )
    xy = as_array(points)
    dx = locations[:, 0:1] - xy[None, :, 0]
    dy = locations[:, 1:2] - xy[None, :, 1]
    covered = ((dx * dx + dy * dy) < r_squared).any(axis=1)
    return [tuple(location) for location, hit in zip(locations.tolist(), covered) if not hit]


def shortest_allowed(points, r):
    """The least squared distance two accepted points may have: 8 Q ulp(r^2)
    below r^2, where Q = max(1, largest |coordinate| / r); the C++ tests use
    the same rule, and tests/cpp/engine_fixtures.hpp says why it holds."""
    largest = max((max(abs(x), abs(y)) for x, y in points), default=0.0)
    q = max(1.0, largest / r)
    r_squared = r * r
    return r_squared - 8 * q * math.ulp(r_squared)


def address_space():
    """Bytes of address space the process holds now."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


def limit_address_space(extra):
    """Lets the process take `extra` bytes of address space beyond what it holds
    now; None lifts the limit."""
    soft = resource.RLIM_INFINITY if extra is None else address_space() + extra
    resource.setrlimit(resource.RLIMIT_AS, (soft, resource.RLIM_INFINITY))


def resident():
    """Bytes of the process's anonymous memory (heap, arenas, stacks) that are
    resident. Pages of files, the program's code among them, are left out: a
    busy machine takes them back and the next call faults them in again, which
    says nothing about what the process keeps."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("/proc/self/status has no RssAnon line")


# Objects that stand for a number, or fail to, for the tests of conversion.
# Each has a repr without its address, so that a case named by it is named
# the same in every process.
class TypeErrorSubclass(TypeError):
    pass


class Unprintable:
    def __str__(self):
        raise ValueError("no text")

    def __repr__(self):
        # The cases' ids are their repr: one without the object's address is
        # the same in every process.
        return "Unprintable()"


class RaisingFloat:
    """__float__ alone, raising a fixed exception."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __repr__(self):
        return f"RaisingFloat({self.error!r})"


class RaisingIndex:
    """__index__ alone, raising a fixed exception: a double is taken through
    it too."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __repr__(self):
        return f"RaisingIndex({self.error!r})"


class FloatReturning:
    """__float__ hands back any object, float or not."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatReturning({self.value!r})"


class IndexReturning:
    """Only __index__, handing back any object."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexReturning({self.value!r})"


def installed_script(distribution, name):
    """The script NAME that the package DISTRIBUTION installed into its
    environment's bin/: the test extra's CMake, Ninja and auditwheel, which
    need not lie beside this interpreter (scripts/test.sh runs the suite in
    an environment of the wheel's own that reaches the test extra's packages
    through a .pth file)."""
    import os
    from importlib import metadata

    for file in metadata.distribution(distribution).files or ():
        if file.name == name and file.parent.name == "bin":
            return os.path.normpath(file.locate())
    raise LookupError(f"{distribution} installed no script {name}")


def build_against_tree(project, targets):
    """A CMake project in the folder `project` that takes this tree's library
    in by add_subdirectory, with `targets` (its CMake lines after that),
    configured and built in project/build by the test extra's CMake and
    Ninja, as a C++ user's project builds it; returns the build folder."""
    import subprocess
    from pathlib import Path

    root = Path(__file__).resolve().parents[2]
    project = Path(project)
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.24)\n"
        f"project({project.name.replace('-', '_')} LANGUAGES CXX)\n"
        f'add_subdirectory("{root.as_posix()}" quorvel)\n' + targets
    )
    cmake, ninja = installed_script("cmake", "cmake"), installed_script("ninja", "ninja")
    build = project / "build"
    for command in (
        [cmake, "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_MAKE_PROGRAM={ninja}"],
        [cmake, "--build", build],
    ):
        result = subprocess.run(command, capture_output=True, text=True, timeout=600)
        assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return build
