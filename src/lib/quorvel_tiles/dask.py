"""The tiled fill on a Dask cluster: the same points as quorvel_tiles.fill
for the same arguments, made by one task a tile and step of the schedule.

Each task gets the fill's tiling (a quorvel_tiles._native.Tiling, built
and checked once, when the graph is, and pickled as its five arguments when
it moves), its tile's previous state (a quorvel_tiles._native.Tile, the
C++ tile itself, which goes through its saved bytes only when Dask pickles it
to move it to another worker process or machine or to spill it) and only the
border points of its neighbours (those within 1.5 r of their edges: r, and
room for rounding), never whole tiles; it hands on its new state and its own
border points. A task never changes the state it was given: it steps on a
copy, since Dask may give one result to several tasks, or the same task again
when it retries one.

    import quorvel_tiles.dask
    points = quorvel_tiles.dask.fill(12_000, 12_000, 1.0, seed=42, tile_side=500)   # a dask array
    quorvel_tiles.dask.write("points/", 12_000, 12_000, 1.0, 42, tile_side=500)       # a .npy a tile

A task's work grows with the tile's area and the graph with the number of
tiles: on a cluster, tiles of some hundreds of r keep both in proportion.
"""

from __future__ import annotations

import hashlib
import io
import json
import math
import operator
import os
import re
import sys
import warnings
from pathlib import Path
from typing import Any, Literal, NamedTuple, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

try:
    import dask
    import dask.array as da
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph
except ImportError as missing:  # pragma: no cover - depends on the environment
    raise ImportError(
        "quorvel_tiles.dask needs dask, which is not installed: pip install 'quorvel_sampling[dask]'"
    ) from missing

from quorvel_tiles import _NOT_GIVEN, _NotGiven, _native, _tile_side

__all__ = ["INDEX_FILE", "fill", "read", "write"]

Real = SupportsFloat | SupportsIndex
# What write() puts beside the tiles' files: the fill's arguments and, in the
# order of the in-process fill, each tile's file, number of points and SHA-256.
INDEX_FILE = "index.json"

Points = npt.NDArray[np.float64]
_NO_POINTS: Points = np.empty((0, 2), dtype=np.float64)


class _Plan(NamedTuple):
    # The cut into tiles, built once from the arguments, converted and
    # checked, and handed as it is to every task: its columns, rows, lattice
    # squares along a tile's side and, for each step, the colour
    # ((column mod 2) + 2 (row mod 2)) of the tiles that work in it.
    tiling: _native.Tiling
    seed: int
    # Names this fill's tasks apart from another fill's in one cluster.
    token: str
    # For a radius map: the key of each tile's own tiling, made by a task
    # from the tile's windows of the map and the mask alone, as (column,
    # row) -> key, with the graph that makes them and the collections (dask
    # arrays of the map) it reads; and the map's token, which names the fill.
    tilings: dict[tuple[int, int], str] | None = None
    graph: dict[Any, Any] | None = None
    dependencies: tuple[Any, ...] = ()
    map_token: str | None = None

    def tiling_of(self, column: int, row: int) -> Any:
        return self.tiling if self.tilings is None else self.tilings[column, row]


def _plan(width: Real, height: Real, r: Real, seed: SupportsIndex, tile_side: Real | None,
          periodic: bool = False) -> _Plan:
    tiling, s = _native.plan(width, height, r, seed, tile_side, periodic)
    # A task a tile and step: more than a dict can hold cannot be a graph.
    if tiling.columns * tiling.rows * tiling.steps > sys.maxsize:
        raise ValueError(f"{tiling.columns} x {tiling.rows} tiles in {tiling.steps} steps are too many tasks for "
                         "one graph: a larger tile makes fewer")
    # The token of the arguments as converted, not of the tiling object, so
    # that the names of the tasks and of their results depend on the fill alone.
    shape = (tiling.width, tiling.height, tiling.r, tiling.tile_side, tiling.periodic)
    return _Plan(tiling, s, dask.base.tokenize("quorvel_tiles", shape, s))


def _is_raster(value: Any) -> bool:
    """Whether r (or a mask) is an array-like rather than a number."""
    return isinstance(value, (da.Array, np.ndarray, list, tuple)) and np.ndim(value) != 0


def _as_raster(value: Any, name: str, what: str) -> Any:
    """A map or a mask as a numpy or a dask array of two dimensions, numeric."""
    array = value if isinstance(value, da.Array) else np.asarray(value)
    if array.ndim != 2:
        raise ValueError(f"{name} must be {what}, not {array.ndim}-D")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be numeric, not of dtype {array.dtype}")
    return array


def _window_bytes(values: Any, dtype: Any) -> bytes:
    return np.ascontiguousarray(values, dtype=dtype).tobytes()


def _map_tuple(values: Any, shape: tuple[int, int], place: tuple[int, int], largest: float,
               smallest: float) -> tuple[Any, ...]:
    values = np.asarray(values)
    return (_window_bytes(values, "=f8"), *values.shape, *shape, *place, largest, smallest)


def _mask_tuple(flags: Any, shape: tuple[int, int], place: tuple[int, int]) -> tuple[Any, ...]:
    flags = np.asarray(flags) != 0
    return (_window_bytes(flags, np.uint8), *flags.shape, *shape, *place)


def _window_tiling(width: float, height: float, r: float, tile_side: float | None, map_window: Any,
                   map_meta: tuple[Any, ...] | None, mask_window: Any, mask_meta: tuple[Any, ...] | None
                   ) -> _native.Tiling:
    """One tile's tiling, made where its task runs from its windows alone."""
    map_tuple = None if map_meta is None else _map_tuple(map_window, *map_meta)
    mask_tuple = None if mask_meta is None else _mask_tuple(mask_window, *mask_meta)
    return _native.Tiling(width, height, r, tile_side, map_tuple, mask_tuple)


def _window(array: Any, window: tuple[int, int, int, int]) -> tuple[Any, list[Any]]:
    """The pixels `window` names, as a task's argument: a numpy slice as it
    is, a dask array's as the key of its one chunk (with the collection)."""
    first_row, first_column, rows, columns = window
    part = array[first_row:first_row + rows, first_column:first_column + columns]
    if not isinstance(part, da.Array):
        return part, []
    part = part.rechunk((rows, columns))
    return (part.name, 0, 0), [part]


def _map_plan(width: Real, height: Real, r: Any, mask: Any, seed: SupportsIndex,
              tile_side: Real | None) -> _Plan | None:
    """The plan of a fill of a radius map (r an array) or of one r and a mask;
    None when the map has no finite radius (no tiles). The whole map is read
    here only by reductions (a dask array's chunk by chunk): its largest and
    smallest finite radii and its first bad value, which the native check
    names as it names one in process."""
    map_given = _is_raster(r)
    radii = _as_raster(r, "r", "a number or a 2-D array of radii") if map_given else None
    flags = None if mask is None else _as_raster(mask, "mask", "a 2-D array of flags")
    side = None if tile_side is None else tile_side
    if radii is not None:
        lib = da if isinstance(radii, da.Array) else np
        finite = lib.isfinite(radii)
        bad = ~(radii > 0)
        largest, smallest, any_bad, first_bad = -math.inf, math.inf, False, 0
        if radii.size:
            reductions = (lib.where(finite, radii, -np.inf).max(), lib.where(finite, radii, np.inf).min(),
                          bad.any(), lib.argmax(bad.ravel()))
            if lib is da:
                reductions = dask.compute(*reductions)
            largest, smallest = float(reductions[0]), float(reductions[1])
            any_bad, first_bad = bool(reductions[2]), int(reductions[3])
        rows, columns = radii.shape
        if radii.size == 0 or any_bad:
            # The native check says what is wrong, where, in its own words.
            row, column = divmod(first_bad, columns) if radii.size else (0, 0)
            value = np.asarray(radii[row, column] if radii.size else 1.0, dtype=np.float64)
            window = np.reshape(value, (1, 1)) if radii.size else np.empty((0, 0))
            _native.Tiling(width, height, 1.0, side, _map_tuple(window, (rows, columns), (row, column), 1.0, 1.0),
                           None)
            raise AssertionError("unreachable: the native check refuses a bad radius")  # pragma: no cover
        if largest == -math.inf:
            return None  # no finite radius: no point anywhere
        r_value = largest
        map_meta: tuple[Any, ...] | None = ((rows, columns), largest, smallest)
    else:
        r_value, map_meta = r, None
    # The client's tiling: the layout, the schedule and the windows, from a
    # view of one pixel of the map, which it never reads.
    one_pixel = None if map_meta is None else _map_tuple(np.full((1, 1), map_meta[1]), map_meta[0], (0, 0),
                                                         map_meta[1], map_meta[2])
    mask_shape = None if flags is None else flags.shape
    one_flag = None if flags is None else _mask_tuple(np.ones((1, 1)), mask_shape, (0, 0))
    if flags is not None and 0 in flags.shape:
        _native.Tiling(width, height, r_value, side, one_pixel, _mask_tuple(np.empty((0, 0)), mask_shape, (0, 0)))
    tiling = _native.Tiling(width, height, r_value, side, one_pixel, one_flag)
    # The seed, converted and checked as for one r.
    _, s = _native.plan(width, height, r_value, seed, side)
    map_token = dask.base.tokenize(radii, flags)
    shape = (tiling.width, tiling.height, tiling.r, tiling.tile_side)
    token = dask.base.tokenize("quorvel_tiles", shape, s, map_token)
    graph: dict[Any, Any] = {}
    tilings: dict[tuple[int, int], str] = {}
    dependencies: list[Any] = []
    for row in range(tiling.rows):
        for column in range(tiling.columns):
            map_part, map_meta_part, mask_part, mask_meta_part = None, None, None, None
            if radii is not None:
                window = tiling.map_window(column, row)
                map_part, used = _window(radii, window)
                dependencies += used
                map_meta_part = (map_meta[0], window[:2], map_meta[1], map_meta[2])
            if flags is not None:
                window = tiling.mask_window(column, row)
                mask_part, used = _window(flags, window)
                dependencies += used
                mask_meta_part = (mask_shape, window[:2])
            key = f"quorvel-tiling-{token}-{column}-{row}"
            graph[key] = (_window_tiling, tiling.width, tiling.height, tiling.r, tiling.tile_side, map_part,
                          map_meta_part, mask_part, mask_meta_part)
            tilings[column, row] = key
    return _Plan(tiling, s, token, tilings, graph, tuple(dependencies), map_token)


def _working(plan: _Plan, colour: int) -> list[tuple[int, int]]:
    """The tiles of a colour, as (row, column), rows from y = 0 up."""
    columns, rows = plan.tiling.columns, plan.tiling.rows
    return [(row, column) for row in range(colour >> 1, rows, 2) for column in range(colour & 1, columns, 2)]


def _advance(tiling: _native.Tiling, seed: int, column: int, row: int, state: _native.Tile | None,
             *borders: Points) -> tuple[_native.Tile, Points]:
    """One tile's part of a step, from its state after its last one (None: it
    starts) and its neighbours' border points as they stand now."""
    neighbours = np.concatenate(borders) if borders else _NO_POINTS
    advanced, border = _native.advance(tiling, seed, column, row, state, neighbours)
    return advanced, np.asarray(border)


def _tile_points(state: _native.Tile) -> Points:
    return np.asarray(state.points())


def _neighbours(tiling: _native.Tiling, column: int, row: int) -> list[tuple[int, int]]:
    """The tiles around (column, row) as (column, row), row by row from the
    one below and left of it, as Tiling::neighbours() lists them: of a
    periodic box those across the wrap too, each once."""
    around: list[tuple[int, int]] = []
    for r in (row - 1, row, row + 1):
        for c in (column - 1, column, column + 1):
            if tiling.periodic:
                c, r = c % tiling.columns, r % tiling.rows
            elif not (0 <= c < tiling.columns and 0 <= r < tiling.rows):
                continue
            if (c, r) != (column, row) and (c, r) not in around:
                around.append((c, r))
    return around


def _schedule_graph(plan: _Plan) -> tuple[dict[Any, Any], list[tuple[int, int, str]]]:
    """The graph of every tile's steps, and the key of each tile's state after
    the last step that names it, as (column, row, key), rows of tiles from
    y = 0 up, each from x = 0: the order of the in-process fill's points.

    Built as one plain graph: dask.delayed's objects carry each its
    ancestors' graphs, and merging them grows with the square of the steps."""
    graph: dict[Any, Any] = dict(plan.graph or {})
    states: dict[tuple[int, int], str] = {}
    borders: dict[tuple[int, int], str] = {}
    for step, colour in enumerate(plan.tiling.colours):
        # The tiles of a step read only what earlier steps left.
        advanced: dict[tuple[int, int], str] = {}
        for row, column in _working(plan, colour):
            near = [borders[n] for n in _neighbours(plan.tiling, column, row) if n in borders]
            key = f"quorvel-tile-{plan.token}-{step}-{column}-{row}"
            graph[key] = (_advance, plan.tiling_of(column, row), plan.seed, column, row, states.get((column, row)),
                          *near)
            advanced[column, row] = key
        for (column, row), key in advanced.items():
            states[column, row] = f"quorvel-state-{plan.token}-{step}-{column}-{row}"
            borders[column, row] = f"quorvel-border-{plan.token}-{step}-{column}-{row}"
            graph[states[column, row]] = (operator.getitem, key, 0)
            graph[borders[column, row]] = (operator.getitem, key, 1)
    order = [(column, row, states[column, row])
             for row in range(plan.tiling.rows) for column in range(plan.tiling.columns)]
    return graph, order


def _drawn(seed: SupportsIndex | None) -> SupportsIndex:
    """The seed of an unseeded fill, drawn here, on the client, once: every
    task of the graph gets the same, as every thread of quorvel_tiles.fill
    does."""
    return _native.draw_seed() if seed is None else seed


def _any_plan(width: Real, height: Real, r: Any, mask: Any, seed: SupportsIndex,
              tile_side: Real | None, periodic: bool = False) -> _Plan | None:
    if _is_raster(r) or mask is not None:
        if periodic:
            raise ValueError("a periodic box takes one r: a radius map or a mask does not wrap yet")
        return _map_plan(width, height, r, mask, seed, tile_side)
    return _plan(width, height, r, seed, tile_side, periodic)


def fill(width: Real, height: Real, r: Real | npt.ArrayLike | da.Array, seed: SupportsIndex | None = None, *,
         mask: npt.ArrayLike | da.Array | None = None, tile_side: Real | None = None, periodic: bool = False,
         tile: Real | None | _NotGiven = _NOT_GIVEN) -> da.Array:
    """The points of quorvel_tiles.fill(width, height, r, seed, tile_side=tile_side,
    periodic=periodic), bit for bit and in its order, as a dask array of shape (N, 2), float64, one
    chunk a tile. The arguments are checked here, as quorvel_tiles.fill checks
    them; nothing is computed until the array is. seed=None draws a seed from
    the system's random source; write() records the seed it used.

    The chunks' lengths are unknown (nan) until the array is computed, since a
    tile's number of points is known only once it is filled: operations that
    need them (slicing by position, to_zarr) want array.compute_chunk_sizes(),
    which fills the tiles, or the array of read(), which knows them.

    r may be a radius map and mask a mask, as quorvel_tiles.fill takes them,
    numpy arrays or dask arrays (chunked as they are: a map larger than one
    machine's memory too): each tile's task gets only its tile's windows of
    them, and the points are those of quorvel_tiles.fill with the same map.
    The map's largest and smallest radii, and any bad value, are found here,
    by reductions over its chunks.

    tile is the former name of tile_side, taken for this release with a
    DeprecationWarning."""
    plan = _any_plan(width, height, r, mask, _drawn(seed), _tile_side(tile_side, tile, "quorvel_tiles.dask.fill"),
                     periodic)
    graph, order = _schedule_graph(plan) if plan is not None else ({}, [])
    if not order:
        # A rectangle without lattice squares, or a map without a finite
        # radius, has no tiles.
        return da.from_array(_NO_POINTS)
    name = f"quorvel-points-{plan.token}"
    for i, (_, _, state) in enumerate(order):
        graph[name, i, 0] = (_tile_points, state)
    chunks = ((math.nan,) * len(order), (2,))
    layers = HighLevelGraph.from_collections(name, graph, dependencies=plan.dependencies)
    return da.Array(layers, name, chunks, dtype=np.float64)


# --- The directory that write() fills and read() reads -----------------------
#
# Every file goes in under a temporary name of its own, created anew
# (O_EXCL: never an existing file, nor what a symlink there points to) and
# renamed over its final name, which replaces whatever that name held, a
# symlink included, without following it. The index is written twice: first
# as a claim that names the fill on its way in (so that a write of another
# fill refuses, and a reader sees an unfinished write as unfinished), last
# with every tile's file, number of points and SHA-256, so that a directory
# left by an interrupted write, or changed afterwards, never reads as a fill.

FORMAT = "quorvel_tiles.dask points"
FORMAT_VERSION = 2
# The fields of the index that name the fill: two writes are of the same
# fill when these agree.
_FILL_FIELDS = ("width", "height", "r", "seed", "tile_side", "periodic", "squares_per_tile", "columns", "rows")
# An index written before the periodic box was known names none: an open
# rectangle's.
_FIELD_DEFAULTS = {"periodic": False}
_POINT_DTYPE = np.dtype("<f8")
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
_READ_NO_LINK = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)


def _tile_file(column: int, row: int) -> str:
    return f"tile-{column}-{row}.npy"


_TILE_FILE = re.compile(r"tile-[0-9]+-[0-9]+\.npy")


def _not_an_index(index: Any) -> str:
    """Why a parsed index.json is not one of this format's."""
    if isinstance(index, dict) and "format" not in index and {"seed", "tiles"} <= index.keys():
        # 0.1.0's write: no format, no SHA-256s, written in place.
        return "the index of an earlier version's write (format 1), which cannot be checked: write the fill again"
    return "not an index that quorvel_tiles.dask.write wrote"


def _fill_header(plan: _Plan) -> dict[str, Any]:
    tiling = plan.tiling
    header = {"format": FORMAT, "version": FORMAT_VERSION, "width": tiling.width, "height": tiling.height,
              "r": tiling.r, "seed": plan.seed, "tile_side": tiling.tile_side, "periodic": tiling.periodic,
              "squares_per_tile": tiling.squares_per_tile, "columns": tiling.columns, "rows": tiling.rows}
    # A radius map's fill: r is its largest radius, and the map's token
    # tells two maps' fills apart.
    if plan.map_token is not None:
        header["map"] = plan.map_token
    return header


def _same_fill(index: dict[str, Any], header: dict[str, Any]) -> bool:
    # A bool compares equal to 0 and 1: periodic must be one.
    return isinstance(_field(index, "periodic"), bool) and all(
        _field(index, field) == header.get(field) for field in ("format", "version", *_FILL_FIELDS, "map"))


def _field(index: dict[str, Any], field: str) -> Any:
    return index.get(field, _FIELD_DEFAULTS.get(field))


def _describe(index: dict[str, Any]) -> str:
    return ", ".join(f"{field} {_field(index, field)!r}" for field in _FILL_FIELDS)


class _Directory:
    """The directory of a write, opened once so that each name is taken in
    it and nowhere else (a directory renamed or replaced by a symlink
    meanwhile redirects nothing); by path where the system has no dir_fd."""

    def __init__(self, path: str):
        self.path = path
        self.fd: int | None = None
        if os.open in os.supports_dir_fd:
            self.fd = os.open(path, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0))

    def __enter__(self) -> _Directory:
        return self

    def __exit__(self, *_: object) -> None:
        if self.fd is not None:
            os.close(self.fd)

    def _name(self, name: str) -> str:
        return name if self.fd is not None else os.path.join(self.path, name)

    def open(self, name: str, flags: int) -> int:
        return os.open(self._name(name), flags, 0o666, dir_fd=self.fd)

    def unlink(self, name: str) -> None:
        os.unlink(self._name(name), dir_fd=self.fd)

    def names(self) -> list[str]:
        return os.listdir(self.fd if self.fd is not None else self.path)

    def replace_with(self, name: str, tag: str, chunks: list[bytes | memoryview]) -> None:
        """Writes `chunks` to `name` by way of a temporary file of this write
        (tagged `tag`), renamed over it."""
        temporary = f".{name}.{tag}.{os.getpid()}.{os.urandom(4).hex()}.tmp"
        fd = self.open(temporary, _CREATE)
        try:
            with os.fdopen(fd, "wb") as out:
                for chunk in chunks:
                    out.write(chunk)
            os.replace(self._name(temporary), self._name(name), src_dir_fd=self.fd, dst_dir_fd=self.fd)
        except BaseException:
            try:
                self.unlink(temporary)
            except OSError:
                pass
            raise

    def load_index(self) -> dict[str, Any] | None:
        """The index as it stands (None: there is none); never through a
        symlink, which this module does not write."""
        try:
            with os.fdopen(self.open(INDEX_FILE, _READ_NO_LINK), "rb") as index_file:
                text = index_file.read()
        except FileNotFoundError:
            return None
        except OSError as error:
            raise FileExistsError(f"{INDEX_FILE} cannot be read as a file of its own ({error.strerror})") from None
        try:
            index = json.loads(text)
        except (ValueError, UnicodeDecodeError):
            index = None
        if not isinstance(index, dict) or index.get("format") != FORMAT:
            raise FileExistsError(f"{INDEX_FILE} is {_not_an_index(index)}")
        return index


def _claim(directory: str, header: dict[str, Any]) -> str:
    """Takes the directory for this write before any tile goes in: refuses
    one that holds another fill (complete or not), and marks it as a write
    in progress. Returns the write's tag, which its files carry while they
    are temporary and which the final index checks it still holds."""
    tag = os.urandom(8).hex()
    with _Directory(directory) as target:
        try:
            held = target.load_index()
        except FileExistsError as error:
            raise FileExistsError(f"{directory}: {error}; write into an empty directory") from None
        if held is not None and not _same_fill(held, header):
            raise FileExistsError(f"{directory} holds another fill ({_describe(held)}); remove it or write "
                                  f"elsewhere")
        if held is None:
            # Tiles without an index: whose fill they are is unknown, so this
            # write would mix its tiles with them.
            strays = sorted(name for name in target.names() if _TILE_FILE.fullmatch(name))
            if strays:
                raise FileExistsError(f"{directory} holds {len(strays)} tile files ({strays[0]}, ...) but no "
                                      f"{INDEX_FILE}, of a fill that cannot be told; remove them or write elsewhere")
        claim: dict[str, Any] = dict(header, complete=False, write=tag, points=0, tiles=[])
        target.replace_with(INDEX_FILE, tag, [json.dumps(claim, indent=1).encode()])
    return tag


def _npy_header(count: int) -> bytes:
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(header, {"descr": _POINT_DTYPE.str, "fortran_order": False,
                                                  "shape": (count, 2)})
    return header.getvalue()


def _write_points(directory: str, file: str, tag: str, points: Points) -> tuple[int, str]:
    """Writes one tile's points as the .npy `file`; returns their number and
    the SHA-256 of the points as little-endian doubles."""
    data = np.ascontiguousarray(points, dtype=_POINT_DTYPE)
    # A tile of no points (one inside a mask's hole, say): memoryview cannot
    # cast a view of no elements.
    raw = memoryview(data).cast("B") if data.size else memoryview(b"")
    with _Directory(directory) as target:
        target.replace_with(file, tag, [_npy_header(len(data)), raw])
    return len(data), hashlib.sha256(raw).hexdigest()


def _write_tile(directory: str, file: str, tag: str, state: _native.Tile) -> tuple[int, str]:
    return _write_points(directory, file, tag, _tile_points(state))


def _write_index(directory: str, header: dict[str, Any], tag: str, files: list[str],
                 written: list[tuple[int, str]]) -> str:
    with _Directory(directory) as target:
        held = target.load_index()
        if held is None or held.get("write") != tag:
            raise FileExistsError(f"{directory}: another write took the directory while this one ran; its "
                                  f"tiles may be mixed with this one's, so this write gives it no index")
        tiles = [{"file": file, "points": count, "sha256": digest} for file, (count, digest) in zip(files, written)]
        index = dict(header, complete=True, points=sum(count for count, _ in written), tiles=tiles)
        target.replace_with(INDEX_FILE, tag, [json.dumps(index, indent=1).encode()])
        # What a worker killed half way through a file of this write left.
        for name in target.names():
            if name.startswith(".") and name.endswith(".tmp") and f".{tag}." in name:
                target.unlink(name)
    return os.path.join(directory, INDEX_FILE)


PathArgument = str | os.PathLike[str]


@overload
def write(path: PathArgument, width: Real, height: Real, r: Real | npt.ArrayLike | da.Array,
          seed: SupportsIndex | None = None, *, mask: npt.ArrayLike | da.Array | None = None,
          tile_side: Real | None = None, periodic: bool = False, compute: Literal[True] = True) -> Path: ...
@overload
def write(path: PathArgument, width: Real, height: Real, r: Real | npt.ArrayLike | da.Array,
          seed: SupportsIndex | None = None, *, mask: npt.ArrayLike | da.Array | None = None,
          tile_side: Real | None = None, periodic: bool = False, compute: Literal[False]) -> Delayed: ...
def write(path: Any, width: Any, height: Any, r: Any, seed: Any = None, *, mask: Any = None,
          tile_side: Real | None = None, periodic: bool = False, compute: bool = True,
          tile: Real | None | _NotGiven = _NOT_GIVEN) -> Path | Delayed:
    """Writes the points of fill(width, height, r, seed, tile_side=tile_side,
    periodic=periodic) to the
    directory `path` (created if missing; the workers must see it), without
    gathering them anywhere: each tile's points as tile-<column>-<row>.npy,
    written by the worker that finishes the tile, and index.json, which
    names the files in the order of the in-process fill with their numbers
    of points and SHA-256s, written last, and the fill's arguments, its seed
    among them (the one drawn, for seed=None). read(path) gives them back as
    one dask array.

    A directory that holds another fill is refused (FileExistsError) and
    left as it is; the same fill again is written anew, so that a write that
    was interrupted can be run again. Computes at once and returns the
    index's path; with compute=False, returns the Delayed that does so when
    computed.

    The directory comes first, as in dask's own writers (to_npy_stack,
    to_zarr); the earlier order, write(width, height, r, seed, path), is
    still taken, with a DeprecationWarning, and will not be; so is tile, the
    former name of tile_side. r and mask may be a radius map and a mask, as
    fill() takes them; the index then records the map's largest radius as r
    and the map's token as map."""
    if isinstance(seed, (str, os.PathLike)) and not isinstance(path, (str, os.PathLike)):
        warnings.warn("write(width, height, r, seed, path) is deprecated: the directory comes first, "
                      "write(path, width, height, r, seed)", DeprecationWarning, stacklevel=2)
        path, width, height, r, seed = seed, path, width, height, r
    seed = _drawn(seed)
    plan = _any_plan(width, height, r, mask, seed, _tile_side(tile_side, tile, "quorvel_tiles.dask.write"), periodic)
    if plan is None:
        # A map without a finite radius: no tiles, as a rectangle without area.
        plan = _plan(0.0, 0.0, 1.0, seed, _tile_side(tile_side, tile, "quorvel_tiles.dask.write"))
    directory = os.path.abspath(path)
    Path(directory).mkdir(parents=True, exist_ok=True)
    graph, order = _schedule_graph(plan)
    # The keys of the writes name the directory: the same fill written to
    # two directories is two writes, though it is filled once.
    target = dask.base.tokenize(plan.token, directory)
    header = _fill_header(plan)
    claim = f"quorvel-claim-{target}"
    graph[claim] = (_claim, directory, header)
    files: list[str] = []
    written: list[str] = []
    for column, row, state in order:
        files.append(_tile_file(column, row))
        written.append(f"quorvel-write-{target}-{column}-{row}")
        graph[written[-1]] = (_write_tile, directory, files[-1], claim, state)
    key = f"quorvel-index-{target}"
    graph[key] = (_write_index, directory, header, claim, files, written)
    index = Delayed(key, HighLevelGraph.from_collections(key, graph, dependencies=plan.dependencies))
    if not compute:
        return index
    return Path(index.compute())


def _refuse(where: str, what: str) -> ValueError:
    return ValueError(f"{where}: {what}")


def _whole_number(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _check_index(directory: str, index: Any) -> list[tuple[str, int, str]]:
    """The tiles that a complete fill's index lists, as (file, points,
    sha256), after checking that the index is this module's and describes
    every tile of its fill, each under its own name."""
    where = os.path.join(directory, INDEX_FILE)
    if not isinstance(index, dict) or index.get("format") != FORMAT:
        raise _refuse(where, _not_an_index(index))
    if index.get("version") != FORMAT_VERSION:
        raise _refuse(where, f"format version {index.get('version')!r}, not {FORMAT_VERSION}: write the fill again")
    if index.get("complete") is not True:
        raise _refuse(where, "the write that began here did not finish (interrupted, or still running): "
                             "not a complete fill")
    periodic = _field(index, "periodic")
    if not isinstance(periodic, bool):
        raise _refuse(where, f"periodic is {periodic!r}, not true or false")
    try:
        plan = _plan(index["width"], index["height"], index["r"], index["seed"], index["tile_side"], periodic)
    except (KeyError, TypeError, ValueError, OverflowError) as error:
        raise _refuse(where, f"not the arguments of a fill ({error!r})") from None
    # A radius map's layout is that of its largest radius; the map itself is
    # not in the directory, only its token.
    if not _same_fill(index, dict(_fill_header(plan), map=index.get("map"))):
        raise _refuse(where, f"its layout is not its fill's ({_describe(index)})")
    tiles = index.get("tiles")
    expected = [_tile_file(column, row) for row in range(plan.tiling.rows) for column in range(plan.tiling.columns)]
    if not isinstance(tiles, list) or len(tiles) != len(expected):
        raise _refuse(where, f"lists {len(tiles) if isinstance(tiles, list) else 'no'} tiles, not the fill's "
                             f"{len(expected)}")
    listed: list[tuple[str, int, str]] = []
    for position, (entry, file) in enumerate(zip(tiles, expected)):
        if not isinstance(entry, dict) or entry.get("file") != file:
            named = entry.get("file") if isinstance(entry, dict) else entry
            raise _refuse(where, f"tile {position} is {named!r}, not {file!r}")
        count: Any = entry.get("points")
        digest: Any = entry.get("sha256")
        if not _whole_number(count) or not (isinstance(digest, str) and len(digest) == 64
                                            and all(c in "0123456789abcdef" for c in digest)):
            raise _refuse(where, f"the entry of {file} has no number of points or SHA-256")
        listed.append((file, int(count), digest))
    if index.get("points") != sum(count for _, count, _ in listed):
        raise _refuse(where, f"its total of {index.get('points')!r} points is not the sum of its tiles'")
    with os.scandir(directory) as entries:
        present = {entry.name for entry in entries if entry.is_file()}
    for file, _, _ in listed:
        if file not in present:
            raise _refuse(os.path.join(directory, file), "missing (or not a file), though the index lists it")
    return listed


def _load_tile(directory: str, file: str, count: int, digest: str) -> Points:
    """One tile's points, checked against what the index says of them."""
    path = os.path.join(directory, file)
    with open(path, "rb") as tile_file:
        try:
            version = np.lib.format.read_magic(tile_file)
            if version not in ((1, 0), (2, 0)):
                raise ValueError(f"version {version[0]}.{version[1]}")
            read_header = np.lib.format.read_array_header_1_0 if version == (1, 0) else \
                np.lib.format.read_array_header_2_0
            shape, fortran_order, dtype = read_header(tile_file)
        except ValueError as error:
            raise _refuse(path, f"not a .npy file of write()'s ({error})") from None
        if dtype != _POINT_DTYPE:
            raise _refuse(path, f"holds {dtype}, not float64 ({_POINT_DTYPE.str})")
        if shape != (count, 2) or fortran_order:
            raise _refuse(path, f"holds an array of shape {shape}{' (Fortran order)' if fortran_order else ''}, "
                                f"not the index's ({count}, 2)")
        # The length checked before the points are given room: an index may
        # claim any number of them.
        length = count * _POINT_DTYPE.itemsize * 2
        if os.fstat(tile_file.fileno()).st_size != tile_file.tell() + length:
            raise _refuse(path, f"its length is not that of {count} points")
        data = bytearray(length)
        if tile_file.readinto(data) != length or tile_file.read(1):
            raise _refuse(path, f"its length is not that of {count} points")
    if hashlib.sha256(data).hexdigest() != digest:
        raise _refuse(path, "its points are not those the index lists (changed, or of another fill)")
    return np.frombuffer(data, dtype=_POINT_DTYPE).reshape(count, 2)


def read(path: str | os.PathLike[str]) -> da.Array:
    """The points that write() left in the directory `path`, as a dask array
    with one chunk a tile, of known sizes, in the order of the in-process
    fill.

    The index is checked here: a directory whose index is not one that
    write() finished, or does not list every tile of its fill under the
    tile's own name, or misses a file, is refused with a ValueError that
    names the file. Each tile's file is checked as it is read: its dtype,
    shape and length against the index, and its points against the
    index's SHA-256."""
    directory = os.path.abspath(path)
    where = os.path.join(directory, INDEX_FILE)
    with open(where, "rb") as index_file:
        text = index_file.read()
    try:
        index = json.loads(text)
    except (ValueError, UnicodeDecodeError) as error:
        raise _refuse(where, f"not JSON ({error})") from None
    tiles = _check_index(directory, index)
    if not tiles:
        # A rectangle without lattice squares has no tiles.
        return da.from_array(_NO_POINTS)
    name = "quorvel-read-" + dask.base.tokenize(directory, text)
    graph: dict[Any, Any] = {(name, i, 0): (_load_tile, directory, file, count, digest)
             for i, (file, count, digest) in enumerate(tiles)}
    chunks = (tuple(count for _, count, _ in tiles), (2,))
    return da.Array(HighLevelGraph.from_collections(name, graph), name, chunks, dtype=np.float64)
