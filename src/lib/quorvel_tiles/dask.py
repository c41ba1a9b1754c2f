"""The tiled fill on a Dask cluster: the same points as quorvel_tiles.fill
for the same arguments, made by one task a tile and step of the schedule.

Each task gets its tile's previous state (a quorvel_tiles._native.Tile, the
C++ tile itself, which goes through its saved bytes only when Dask pickles it
to move it to another worker process or machine or to spill it) and only the
border points of its neighbours (those within 1.5 r of their edges: r, and
room for rounding), never whole tiles; it hands on its new state and its own
border points. A task never changes the state it was given: it steps on a
copy, since Dask may give one result to several tasks, or the same task again
when it retries one.

    import quorvel_tiles.dask
    points = quorvel_tiles.dask.fill(12_000, 12_000, 1.0, seed=42, tile=500)   # a dask array
    quorvel_tiles.dask.write(12_000, 12_000, 1.0, 42, "points/", tile=500)       # a .npy a tile

A task's work grows with the tile's area and the graph with the number of
tiles: on a cluster, tiles of some hundreds of r keep both in proportion.
"""

from __future__ import annotations

import json
import math
import operator
import os
import sys
from pathlib import Path
from typing import Any, Literal, NamedTuple, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

try:
    import dask
    import dask.array as da
    from dask.delayed import Delayed, delayed
    from dask.highlevelgraph import HighLevelGraph
except ImportError as missing:  # pragma: no cover - depends on the environment
    raise ImportError(
        "quorvel_tiles.dask needs dask, which is not installed: pip install 'quorvel_sampling[dask]'"
    ) from missing

from quorvel_tiles import _native

__all__ = ["INDEX_FILE", "fill", "read", "write"]

Real = SupportsFloat | SupportsIndex
# What write() puts beside the tiles' files: the fill's arguments and, in the
# order of the in-process fill, each tile's file and number of points.
INDEX_FILE = "index.json"

# width, height, r and the tile side (None: the default), converted and
# checked once: every task rebuilds the tiling from them.
Shape = tuple[float, float, float, float | None]
Points = npt.NDArray[np.float64]
_NO_POINTS: Points = np.empty((0, 2), dtype=np.float64)


class _Plan(NamedTuple):
    shape: Shape
    seed: int
    # Lattice squares along a tile's side.
    squares_per_tile: int
    columns: int
    rows: int
    # For each step, the colour ((column mod 2) + 2 (row mod 2)) of the tiles
    # that work in it.
    colours: bytes
    # Names this fill's tasks apart from another fill's in one cluster.
    token: str


def _plan(width: Real, height: Real, r: Real, seed: SupportsIndex, tile: Real | None) -> _Plan:
    w, h, distance, s, side, squares, columns, rows, _, colours = _native.plan(width, height, r, seed, tile)
    # A task a tile and step: more than a dict can hold cannot be a graph.
    if columns * rows * len(colours) > sys.maxsize:
        raise ValueError(f"{columns} x {rows} tiles in {len(colours)} steps are too many tasks for one graph: "
                         "a larger tile makes fewer")
    shape: Shape = (w, h, distance, side)
    return _Plan(shape, s, squares, columns, rows, colours, dask.base.tokenize("quorvel_tiles", shape, s))


def _working(plan: _Plan, colour: int) -> list[tuple[int, int]]:
    """The tiles of a colour, as (row, column), rows from y = 0 up."""
    return [(row, column) for row in range(colour >> 1, plan.rows, 2) for column in range(colour & 1, plan.columns, 2)]


def _advance(shape: Shape, seed: int, column: int, row: int, state: _native.Tile | None,
             *borders: Points) -> tuple[_native.Tile, Points]:
    """One tile's part of a step, from its state after its last one (None: it
    starts) and its neighbours' border points as they stand now."""
    neighbours = np.concatenate(borders) if borders else _NO_POINTS
    advanced, border = _native.advance(*shape, seed, column, row, state, neighbours)
    return advanced, np.asarray(border)


def _tile_points(state: _native.Tile) -> Points:
    return np.asarray(state.points())


def _write_tile(state: _native.Tile, file: str) -> int:
    points = _tile_points(state)
    np.save(file, points)
    return len(points)


def _write_index(directory: str, header: dict[str, Any], files: list[str], counts: list[int]) -> str:
    tiles = [{"file": file, "points": count} for file, count in zip(files, counts)]
    index = dict(header, points=sum(counts), tiles=tiles)
    path = os.path.join(directory, INDEX_FILE)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(index, out, indent=1)
    return path


def _schedule_graph(plan: _Plan) -> tuple[dict[Any, Any], list[tuple[int, int, str]]]:
    """The graph of every tile's steps, and the key of each tile's state after
    the last step that names it, as (column, row, key), rows of tiles from
    y = 0 up, each from x = 0: the order of the in-process fill's points.

    Built as one plain graph: dask.delayed's objects carry each its
    ancestors' graphs, and merging them grows with the square of the steps."""
    graph: dict[Any, Any] = {}
    states: dict[tuple[int, int], str] = {}
    borders: dict[tuple[int, int], str] = {}
    for step, colour in enumerate(plan.colours):
        # The tiles of a step read only what earlier steps left.
        advanced: dict[tuple[int, int], str] = {}
        for row, column in _working(plan, colour):
            near = [borders[c, r] for r in (row - 1, row, row + 1) for c in (column - 1, column, column + 1)
                    if (c, r) != (column, row) and (c, r) in borders]
            key = f"quorvel-tile-{plan.token}-{step}-{column}-{row}"
            graph[key] = (_advance, plan.shape, plan.seed, column, row, states.get((column, row)), *near)
            advanced[column, row] = key
        for (column, row), key in advanced.items():
            states[column, row] = f"quorvel-state-{plan.token}-{step}-{column}-{row}"
            borders[column, row] = f"quorvel-border-{plan.token}-{step}-{column}-{row}"
            graph[states[column, row]] = (operator.getitem, key, 0)
            graph[borders[column, row]] = (operator.getitem, key, 1)
    order = [(column, row, states[column, row]) for row in range(plan.rows) for column in range(plan.columns)]
    return graph, order


def fill(width: Real, height: Real, r: Real, seed: SupportsIndex, *, tile: Real | None = None) -> da.Array:
    """The points of quorvel_tiles.fill(width, height, r, seed, tile=tile), bit
    for bit and in its order, as a dask array of shape (N, 2), float64, one
    chunk a tile. The arguments are checked here, as quorvel_tiles.fill checks
    them; nothing is computed until the array is."""
    plan = _plan(width, height, r, seed, tile)
    graph, order = _schedule_graph(plan)
    if not order:
        # A rectangle without lattice squares has no tiles.
        return da.from_array(_NO_POINTS)
    name = f"quorvel-points-{plan.token}"
    for i, (_, _, state) in enumerate(order):
        graph[name, i, 0] = (_tile_points, state)
    chunks = ((math.nan,) * len(order), (2,))
    return da.Array(HighLevelGraph.from_collections(name, graph), name, chunks, dtype=np.float64)


@overload
def write(width: Real, height: Real, r: Real, seed: SupportsIndex, path: str | os.PathLike[str], *,
          tile: Real | None = None, compute: Literal[True] = True) -> Path: ...
@overload
def write(width: Real, height: Real, r: Real, seed: SupportsIndex, path: str | os.PathLike[str], *,
          tile: Real | None = None, compute: Literal[False]) -> Delayed: ...
def write(width: Real, height: Real, r: Real, seed: SupportsIndex, path: str | os.PathLike[str], *,
          tile: Real | None = None, compute: bool = True) -> Path | Delayed:
    """Writes the points of fill(...) to the directory `path` (created if
    missing; the workers must see it), without gathering them anywhere: each
    tile's points as tile-<row>-<column>.npy, written by the worker that
    finishes the tile, and index.json, which names the files in the order of
    the in-process fill with their numbers of points. read(path) gives them
    back as one dask array.

    Computes at once and returns the index's path; with compute=False,
    returns the Delayed that does so when computed."""
    plan = _plan(width, height, r, seed, tile)
    directory = Path(path)
    directory.mkdir(parents=True, exist_ok=True)
    graph, order = _schedule_graph(plan)
    files: list[str] = []
    counts: list[str] = []
    for column, row, state in order:
        file = f"tile-{row}-{column}.npy"
        files.append(file)
        counts.append(f"quorvel-write-{plan.token}-{column}-{row}")
        graph[counts[-1]] = (_write_tile, state, str(directory / file))
    width_, height_, r_, side = plan.shape
    header = {"width": width_, "height": height_, "r": r_, "seed": plan.seed, "tile": side,
              "squares_per_tile": plan.squares_per_tile, "columns": plan.columns, "rows": plan.rows}
    key = f"quorvel-index-{plan.token}"
    graph[key] = (_write_index, str(directory), header, files, counts)
    index = Delayed(key, HighLevelGraph.from_collections(key, graph))
    if not compute:
        return index
    return Path(index.compute())


def read(path: str | os.PathLike[str]) -> da.Array:
    """The points that write() left in the directory `path`, as a dask array
    with one chunk a tile, in the order of the in-process fill."""
    directory = Path(path)
    with open(directory / INDEX_FILE, encoding="utf-8") as index_file:
        index = json.load(index_file)
    chunks = [
        da.from_delayed(delayed(np.load)(str(directory / tile["file"])), shape=(tile["points"], 2),
                        dtype=np.float64)
        for tile in index["tiles"]
    ]
    return da.concatenate(chunks, axis=0) if chunks else da.from_array(_NO_POINTS)
