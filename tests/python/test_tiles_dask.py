"""quorvel_tiles.dask: the graph (one task a tile and step, each given its own
previous state and only its neighbours' border points), the same bits as the
in-process fill on a LocalCluster of two worker processes, through the dask
array and through write() and read(), and a fill whose points outweigh a
worker's memory limit written to disk all the same; and the directory of
write(): read() refusing every damaged or foreign one, and write() refusing
another fill's, never writing through a symlink, leaving an interrupted write
unreadable, and writing one fill to two directories as two writes."""

import json
import logging
import os
import pickle
import re
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest

import quorvel_tiles
import quorvel_tiles.dask as tiles_dask
from support import tile_edges

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402

SANITIZED = bool(os.environ.get("QUORVEL_SANITIZED"))
SHAPE = (41.5, 30.25, 1.0)
# Tiles with room for points farther than a border strip's reach from every edge.
TILE = 6.0
SEED = 77
# How far from its tile's edges a border point may lie: r and room for rounding.
BORDER_REACH = 1.5
_NO_POINTS = np.empty((0, 2))
# The tiling's columns and rows, as the plan cuts SHAPE.
TILING = quorvel_tiles._native.Tiling(*SHAPE, TILE)
COLUMNS, ROWS = TILING.columns, TILING.rows


def bits(points):
    return np.ascontiguousarray(points).view(np.uint64)


# Each worker process may hold this much (of which the interpreter, numpy and
# dask take some 70 MiB before any task runs).
WORKER_MEMORY = 128 << 20
# The large fill's points come to this share of a worker's limit. Until a
# tile's last step the cluster holds its state (its points, grid and squares,
# 47 to 55 bytes a point in all), so at their peak the fill's data come to
# about 1.2 times a worker's limit: the workers must spill tiles to disk to go
# on. (Kept this small: it is the slowest test of the suite.)
POINTS_SHARE = 0.37


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    """Two worker processes of one thread each, which spill to their own
    scratch folder what does not fit their limit."""
    scratch = tmp_path_factory.mktemp("dask-scratch")
    # Under the sanitizer a worker's resident memory says nothing of its data.
    limit = 0 if SANITIZED else WORKER_MEMORY
    # A worker spills what passes its limit's target share, and never pauses:
    # the interpreter, numpy and dask take much of so small a limit, memory
    # that no spilling gives back, and a worker paused on it would wait for
    # ever. Nor is one ever restarted for its memory, so that the test sees
    # what a worker had to put on disk.
    memory_settings = {
        "temporary-directory": str(scratch),
        "distributed.worker.memory.pause": False,
        "distributed.worker.memory.terminate": False,
    }
    with dask.config.set(memory_settings):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, memory_limit=limit,
                                      dashboard_address=":0", silence_logs=logging.ERROR) as cluster:
            with distributed.Client(cluster) as connected:
                yield connected


class Recording:
    """Stands for the native module in quorvel_tiles.dask, recording what each
    task handed to a tile's step."""

    def __init__(self, native):
        self.native = native
        self.steps = []

    def advance(self, tiling, seed, column, row, state, neighbours):
        advanced, border = self.native.advance(tiling, seed, column, row, state, neighbours)
        self.steps.append({"tile": (column, row), "tiling": tiling, "state": state,
                           "neighbours": np.array(neighbours), "advanced": advanced})
        return advanced, border

    def __getattr__(self, name):
        return getattr(self.native, name)


def test_each_task_gets_its_own_state_and_only_its_neighbours_border_points(monkeypatch):
    recording = Recording(tiles_dask._native)
    monkeypatch.setattr(tiles_dask, "_native", recording)
    points = tiles_dask.fill(*SHAPE, SEED, tile_side=TILE).compute(scheduler="sync")
    assert np.array_equal(bits(points), bits(quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE)))

    width, height, r = SHAPE
    columns, rows, colours = TILING.columns, TILING.rows, TILING.colours
    x_edges, y_edges = np.array(tile_edges(width, r, columns)), np.array(tile_edges(height, r, rows))
    # Every tile works once in each step of its colour.
    tiles_of_colour = np.bincount([column % 2 + 2 * (row % 2) for row in range(rows) for column in range(columns)],
                                  minlength=4)
    assert len(recording.steps) == sum(int(tiles_of_colour[colour]) for colour in colours)
    # Every task is handed the one tiling the graph was built with, not numbers to build it from again.
    assert {id(step["tiling"]) for step in recording.steps} == {id(recording.steps[0]["tiling"])}
    assert type(recording.steps[0]["tiling"]) is quorvel_tiles._native.Tiling

    last_saved = {}
    border_points = 0
    for step in recording.steps:
        column, row = step["tile"]
        # Its own previous state (none the first time), never another tile's.
        assert step["state"] is last_saved.get((column, row))
        last_saved[column, row] = step["advanced"]
        near = step["neighbours"]
        if len(near) == 0:
            continue
        border_points += len(near)
        owner_column = np.searchsorted(x_edges[1:-1], near[:, 0], side="right")
        owner_row = np.searchsorted(y_edges[1:-1], near[:, 1], side="right")
        # From the eight tiles around it, not its own.
        assert (np.abs(owner_column - column) <= 1).all() and (np.abs(owner_row - row) <= 1).all()
        assert ((owner_column != column) | (owner_row != row)).all()
        # Near their own tile's edges: border strips, not whole tiles.
        x0, y0 = x_edges[owner_column], y_edges[owner_row]
        x1, y1 = np.minimum(x_edges[owner_column + 1], width), np.minimum(y_edges[owner_row + 1], height)
        to_edge = np.minimum.reduce([near[:, 0] - x0, x1 - near[:, 0], near[:, 1] - y0, y1 - near[:, 1]])
        assert (to_edge <= BORDER_REACH * r).all()
    assert border_points > 0


def tile_steps(shape, seed, tile, column, row):
    """The states of one tile through the schedule as the graph's tasks make
    them, without neighbours."""
    tiling, s = quorvel_tiles._native.plan(*shape, seed, tile)
    states = [None]
    for colour in tiling.colours:
        if colour == column % 2 + 2 * (row % 2):
            states.append(tiles_dask._advance(tiling, s, column, row, states[-1])[0])
    return states[1:]


def test_a_task_leaves_the_state_it_was_given_as_it_was():
    states = tile_steps(SHAPE, SEED, TILE, 2, 1)
    for before, after in zip(states, states[1:]):
        kept = (bits(np.asarray(before.points())).copy(), bits(np.asarray(before.border_points())).copy(),
                before.advances, pickle.dumps(before))
        # The same task again, as a retry runs it, and on the state's copy from
        # another process: the same new state, and the state given unchanged.
        again = tiles_dask._advance(TILING, SEED, 2, 1, before)[0]
        moved = tiles_dask._advance(pickle.loads(pickle.dumps(TILING)), SEED, 2, 1,
                                    pickle.loads(pickle.dumps(before)))[0]
        for other in (again, moved):
            assert other is not before and other.advances == after.advances == before.advances + 1
            assert np.array_equal(bits(np.asarray(other.points())), bits(np.asarray(after.points())))
            assert pickle.dumps(other) == pickle.dumps(after)
        assert np.array_equal(bits(np.asarray(before.points())), kept[0])
        assert np.array_equal(bits(np.asarray(before.border_points())), kept[1])
        assert (before.advances, pickle.dumps(before)) == kept[2:]
    assert states[-1].finished and not states[-2].finished


def test_a_pickled_tile_is_the_same_tile_and_counts_what_it_holds():
    for state in tile_steps(SHAPE, SEED, TILE, 1, 2):
        copy = pickle.loads(pickle.dumps(state))
        assert type(copy) is quorvel_tiles._native.Tile
        assert (copy.column, copy.row, copy.advances, copy.finished) == (1, 2, state.advances, state.finished)
        for view in ("points", "border_points"):
            assert np.array_equal(bits(np.asarray(getattr(copy, view)())), bits(np.asarray(getattr(state, view)())))
        # Its points alone, 16 bytes each, are less than what it tells Dask it holds.
        assert sys.getsizeof(state) > 16 * (len(np.asarray(state.points())) + len(np.asarray(state.border_points())))


def test_a_step_refuses_a_state_of_another_tile_or_tiling():
    first = tile_steps(SHAPE, SEED, TILE, 1, 1)[0]
    native = quorvel_tiles._native
    w, h, r = SHAPE
    wider = native.Tiling(w + 1, h, r, TILE)
    cases = [
        ((TILING, SEED, 2, 1, first), ValueError, "argument 'state': not the tile at column 2, row 1 of this tiling"),
        ((wider, SEED, 1, 1, first), ValueError, "argument 'state': not the tile at column 1, row 1 of this tiling"),
        ((TILING, SEED, 1, 1, pickle.dumps(first)), TypeError, "argument 'state': must be a Tile or None"),
        ((TILING, SEED, 99, 1, None), ValueError, "the tiling has no tile at column 99, row 1"),
        ((TILING, SEED + 1, 1, 1, first), ValueError,
         f"argument 'state': a tile of the fill with seed {SEED}, not {SEED + 1}"),
        (((w, h, r, TILE), SEED, 1, 1, first), TypeError, "argument 'tiling': must be a Tiling"),
    ]
    for arguments, kind, message in cases:
        with pytest.raises(kind) as caught:
            native.advance(*arguments, _NO_POINTS)
        assert str(caught.value) == message
    with pytest.raises(ValueError, match="checksum does not match"):
        native.restore(TILING, SEED, pickle.dumps(first)[-40:])
    with pytest.raises(TypeError):
        native.Tile()


def test_arguments_are_checked_when_the_graph_is_built():
    cases = [
        ((3, 2, 0, 1), {}, ValueError, "r must be positive"),
        (("3", 2, 1, 1), {}, TypeError, "argument 'width': must be real number, not str"),
        ((3, 2, 1, -1), {}, OverflowError, "can't convert negative int to unsigned"),
        ((3, 2, 1, 1), {"tile_side": "4"}, TypeError, "argument 'tile_side': must be real number, not str"),
    ]
    for arguments, keywords, kind, message in cases:
        with pytest.raises(kind) as caught:
            tiles_dask.fill(*arguments, **keywords)
        assert str(caught.value) == message
    with pytest.raises(TypeError):
        tiles_dask.fill(3, 2, 1, 1.5)


def test_the_former_tile_keyword_warns_and_gives_the_same_graph(tmp_path):
    with pytest.warns(DeprecationWarning, match="quorvel_tiles.dask.fill: tile= is deprecated") as warned:
        former = tiles_dask.fill(*SHAPE, SEED, tile=TILE)
    # Charged to the caller's line, not to the module.
    assert [w.filename for w in warned] == [__file__]
    assert former.name == tiles_dask.fill(*SHAPE, SEED, tile_side=TILE).name
    with pytest.warns(DeprecationWarning, match="quorvel_tiles.dask.write: tile= is deprecated"):
        tiles_dask.write(tmp_path / "points", *SHAPE, SEED, tile=TILE, compute=False)
    for function in (tiles_dask.fill, lambda *a, **k: tiles_dask.write(tmp_path / "both", *a, compute=False, **k)):
        with pytest.raises(TypeError, match="takes tile_side or its former name tile, not both"):
            function(*SHAPE, SEED, tile=TILE, tile_side=TILE)


def test_a_rectangle_without_tiles_gives_no_points(tmp_path):
    assert tiles_dask.fill(0, 5, 1.0, 1).compute(scheduler="sync").shape == (0, 2)
    index_path = tiles_dask.write(tmp_path, 5, 0, 1.0, 1, compute=False).compute(scheduler="sync")
    assert json.loads(open(index_path).read())["tiles"] == []
    assert tiles_dask.read(tmp_path).compute(scheduler="sync").shape == (0, 2)


def test_the_cluster_makes_the_in_process_fills_bits(client):
    expected = quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE)
    array = tiles_dask.fill(*SHAPE, SEED, tile_side=TILE)
    assert array.numblocks == (COLUMNS * ROWS, 1)
    assert np.array_equal(bits(array.compute()), bits(expected))


def test_the_periodic_box_on_the_cluster_and_through_its_files_has_the_in_process_fills_bits(client, tmp_path):
    expected = quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE, periodic=True)
    array = tiles_dask.fill(*SHAPE, SEED, tile_side=TILE, periodic=True)
    assert np.array_equal(bits(array.compute()), bits(expected))
    directory = tmp_path / "points"
    index = json.loads(tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, periodic=True).read_text())
    assert index["periodic"] is True
    assert np.array_equal(bits(tiles_dask.read(directory).compute()), bits(expected))
    # The open rectangle of the same arguments is another fill.
    with pytest.raises(FileExistsError, match="holds another fill"):
        tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE)


def test_an_index_written_before_the_periodic_box_reads_as_the_open_rectangles(written, tmp_path):
    original, expected = written
    directory = tmp_path / "points"
    shutil.copytree(original, directory)
    edit_index(lambda index, _: index.pop("periodic"))(directory)
    assert np.array_equal(bits(read_back(directory)), bits(expected))


def test_write_and_read_give_the_in_process_fills_bits(client, tmp_path):
    expected = quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE)
    index_path = tiles_dask.write(tmp_path / "points", *SHAPE, SEED, tile_side=TILE)
    assert index_path == tmp_path / "points" / tiles_dask.INDEX_FILE
    index = json.loads(index_path.read_text())
    assert index["points"] == len(expected) == sum(tile["points"] for tile in index["tiles"])
    assert (index["width"], index["height"], index["r"], index["seed"], index["tile_side"]) == (*SHAPE, SEED, TILE)
    assert np.array_equal(bits(tiles_dask.read(tmp_path / "points").compute()), bits(expected))


def bytes_spilled(dask_worker):
    """What the worker wrote to its scratch folder because memory ran short."""
    return sum(value for key, value in dask_worker.digests_total.items() if "disk-write" in key and key[-1] == "bytes")


@pytest.mark.unsanitized("the sanitizer's shadow memory and quarantine outgrow any worker's memory limit")
def test_a_fill_larger_than_a_workers_memory_completes_by_writing(client, tmp_path):
    r, tile = 1.0, 200.0
    # The square's side from the density of a smaller fill, which differs
    # from the larger one's by far less than the margins above.
    sample = quorvel_tiles.fill(400, 400, r, SEED)
    width = float(np.ceil(np.sqrt(POINTS_SHARE * WORKER_MEMORY / (16 * len(sample) / 400**2))))
    workers = {address: info["id"] for address, info in client.scheduler_info()["workers"].items()}
    pids = client.run(os.getpid)
    spilled_before = client.run(bytes_spilled)

    index_path = tiles_dask.write(tmp_path / "large", width, width, r, SEED, tile_side=tile)

    # No worker died and was restarted on the way, and each
    # had to put tiles on disk.
    assert {address: info["id"] for address, info in client.scheduler_info()["workers"].items()} == workers
    assert client.run(os.getpid) == pids
    spilled = client.run(bytes_spilled)
    assert all(spilled[worker] > spilled_before[worker] for worker in workers), spilled
    index = json.loads(index_path.read_text())
    expected = quorvel_tiles.fill(width, width, r, SEED, tile_side=tile)
    assert index["points"] == len(expected)
    start = 0
    for entry in index["tiles"]:
        written = np.load(tmp_path / "large" / entry["file"], mmap_mode="r")
        assert np.array_equal(bits(written), bits(expected[start:start + entry["points"]])), entry["file"]
        start += entry["points"]
    assert start == len(expected)


# --- The directory of write() and read() ------------------------------------

@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """A directory that write() filled (on the synchronous scheduler), and the
    points it holds; tests change copies of it."""
    directory = tmp_path_factory.mktemp("written") / "points"
    tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
    return directory, quorvel_tiles.fill(*SHAPE, SEED, tile_side=TILE)


def read_back(directory):
    return tiles_dask.read(directory).compute(scheduler="sync")


def edit_index(change):
    def edit(directory):
        path = directory / tiles_dask.INDEX_FILE
        index = json.loads(path.read_text())
        change(index, directory)
        path.write_text(json.dumps(index))
    return edit


def rewrite_tile(position, make):
    """Puts make(points, raw bytes of the file) in place of the file of the
    index's tile at `position`."""
    def edit(directory):
        entry = json.loads((directory / tiles_dask.INDEX_FILE).read_text())["tiles"][position]
        path = directory / entry["file"]
        made = make(np.load(path), path.read_bytes())
        if isinstance(made, bytes):
            path.write_bytes(made)
        else:
            np.save(path, made)
    return edit


def equal_counts(tiles):
    """The first two files of the index's tiles with the same number of points."""
    by_count = {}
    for entry in tiles:
        by_count.setdefault(entry["points"], []).append(entry["file"])
    return next(files for files in by_count.values() if len(files) > 1)[:2]


def swap_files_of_equal_counts(directory):
    first, second = equal_counts(json.loads((directory / tiles_dask.INDEX_FILE).read_text())["tiles"])
    (directory / first).rename(directory / "swap")
    (directory / second).rename(directory / first)
    (directory / "swap").rename(directory / second)


def outside_copy(index, directory, position, absolute):
    """Points the index's tile at `position` to a copy of its own file
    outside the directory: the same points, so only the name is wrong."""
    outside = directory.parent / f"outside-{position}.npy"
    outside.write_bytes((directory / index["tiles"][position]["file"]).read_bytes())
    index["tiles"][position]["file"] = str(outside) if absolute else f"../{outside.name}"


def flip_last_bit(points, raw):
    return raw[:-1] + bytes([raw[-1] ^ 1])


def claim_a_petabyte(index, directory):
    # Counts and total agree; only the file does not.
    index["points"] += 10**14 - index["tiles"][13]["points"]
    index["tiles"][13]["points"] = 10**14


def forge_a_petabyte(directory):
    """The index and the file's header both claim 10^14 points (1.6 PB) that
    the file does not hold: refused before any room is made for them."""
    edit_index(claim_a_petabyte)(directory)
    path = directory / json.loads((directory / tiles_dask.INDEX_FILE).read_text())["tiles"][13]["file"]
    points = np.load(path)
    with open(path, "wb") as out:
        np.lib.format.write_array_header_1_0(out, {"descr": "<f8", "fortran_order": False, "shape": (10**14, 2)})
        out.write(points.tobytes())


def drop_last_tile(index, directory):
    index["points"] -= index["tiles"].pop()["points"]


# Each case: what is done to a copy of a written directory, the file that the
# error names (the index's tile at a position, a name, or either of the files
# that a function picks from the index's tiles; None: the index itself) and
# what it says.
BAD_DIRECTORIES = [
    ("a name that leaves the directory", edit_index(lambda i, d: outside_copy(i, d, 0, False)), None,
     r"tile 0 is '\.\./outside-0\.npy', not 'tile-0-0\.npy'"),
    ("an absolute name", edit_index(lambda i, d: outside_copy(i, d, 1, True)), None,
     r"tile 1 is '/.*outside-1\.npy', not 'tile-1-0\.npy'"),
    ("two tiles' entries swapped", edit_index(lambda i, d: i["tiles"].insert(0, i["tiles"].pop(1))), None,
     r"tile 0 is 'tile-1-0\.npy', not 'tile-0-0\.npy'"),
    ("a tile left out of the index", edit_index(drop_last_tile), None, rf"lists {COLUMNS * ROWS - 1} tiles, not the fill's {COLUMNS * ROWS}"),
    ("a total that is not the tiles' sum", edit_index(lambda i, d: i.update(points=i["points"] + 1)), None,
     r"its total of \d+ points is not the sum of its tiles'"),
    ("an unfinished write's index", edit_index(lambda i, d: i.update(complete=False)), None,
     r"the write that began here did not finish .*: not a complete fill"),
    ("a layout that is not its fill's", edit_index(lambda i, d: i.update(columns=i["columns"] + 1)), None,
     r"its layout is not its fill's"),
    ("an index of the earlier format", edit_index(lambda i, d: [i.pop(key) for key in ("format", "version")]), None,
     r"the index of an earlier version's write \(format 1\), which cannot be checked: write the fill again"),
    ("a JSON file that is no index", lambda d: (d / tiles_dask.INDEX_FILE).write_text('{"tiles": []}'), None,
     r"not an index that quorvel_tiles\.dask\.write wrote"),
    ("an index that is not JSON", lambda d: (d / tiles_dask.INDEX_FILE).write_text("{"), None, r"not JSON"),
    ("a missing file", lambda d: (d / "tile-3-2.npy").unlink(), "tile-3-2.npy",
     r"missing \(or not a file\), though the index lists it"),
    ("int64 points", rewrite_tile(5, lambda p, raw: p.astype(np.int64)), 5, r"holds int64, not float64 \(<f8\)"),
    ("big-endian points", rewrite_tile(6, lambda p, raw: p.astype(">f8")), 6, r"holds >f8, not float64"),
    ("a file with a row fewer", rewrite_tile(7, lambda p, raw: p[:-1]), 7,
     r"holds an array of shape \((\d+), 2\), not the index's \(\d+, 2\)"),
    ("a file in Fortran order", rewrite_tile(8, lambda p, raw: np.asfortranarray(p)), 8,
     r"holds an array of shape \(\d+, 2\) \(Fortran order\), not the index's \(\d+, 2\)"),
    ("a file cut short", rewrite_tile(9, lambda p, raw: raw[:-8]), 9, r"its length is not that of \d+ points"),
    ("an index claiming 10^14 points of one file", edit_index(claim_a_petabyte), 13,
     r"holds an array of shape \(\d+, 2\), not the index's \(100000000000000, 2\)"),
    ("an index and a header claiming 10^14 points", forge_a_petabyte, 13,
     r"its length is not that of 100000000000000 points"),
    ("a file with bytes after its points", rewrite_tile(10, lambda p, raw: raw + b"\0" * 16), 10,
     r"its length is not that of \d+ points"),
    ("a file that is not .npy", rewrite_tile(11, lambda p, raw: b"not an array"), 11,
     r"not a \.npy file of write\(\)'s"),
    ("one bit of one point changed", rewrite_tile(12, flip_last_bit), 12,
     r"its points are not those the index lists"),
    ("two tiles' files of equal counts swapped", swap_files_of_equal_counts, equal_counts,
     r"its points are not those the index lists"),
    ("a periodic field that is no bool", edit_index(lambda i, d: i.update(periodic="yes")), None,
     r"periodic is 'yes', not true or false"),
    ("a periodic field of 1", edit_index(lambda i, d: i.update(periodic=1)), None, r"periodic is 1, not true or false"),
]


@pytest.mark.parametrize("change, names, message", [case[1:] for case in BAD_DIRECTORIES],
                         ids=[case[0] for case in BAD_DIRECTORIES])
def test_read_refuses_what_is_not_the_complete_fill_that_write_left(written, tmp_path, change, names, message):
    original, _ = written
    directory = tmp_path / "points"
    shutil.copytree(original, directory)
    tiles = json.loads((original / tiles_dask.INDEX_FILE).read_text())["tiles"]
    if names is None:
        files = [tiles_dask.INDEX_FILE]
    elif isinstance(names, int):
        files = [tiles[names]["file"]]
    else:
        files = [names] if isinstance(names, str) else names(tiles)
    named = "|".join(re.escape(str(directory / file)) for file in files)
    change(directory)
    with pytest.raises(ValueError, match=f"^({named}): {message}"):
        read_back(directory)


def test_read_gives_the_fill_with_its_chunk_sizes_known(written):
    directory, expected = written
    array = tiles_dask.read(directory)
    counts = [entry["points"] for entry in json.loads((directory / tiles_dask.INDEX_FILE).read_text())["tiles"]]
    assert array.chunks == (tuple(counts), (2,))
    assert np.array_equal(bits(array.compute(scheduler="sync")), bits(expected))


def test_an_interrupted_write_reads_as_unfinished_and_another_fill_is_refused(written, tmp_path, monkeypatch):
    _, expected = written
    directory = tmp_path / "points"
    real_write_tile = tiles_dask._write_tile
    calls = []

    def failing_write_tile(*arguments):
        calls.append(arguments)
        if len(calls) == 10:
            raise OSError("the disk went away")
        return real_write_tile(*arguments)

    monkeypatch.setattr(tiles_dask, "_write_tile", failing_write_tile)
    with pytest.raises(OSError, match="the disk went away"):
        tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
    monkeypatch.undo()
    # Nine tiles went in, and no temporary file stayed behind.
    assert len([name for name in os.listdir(directory) if name.startswith("tile-")]) == 9
    assert sorted(name for name in os.listdir(directory) if name.startswith(".")) == []
    with pytest.raises(ValueError, match="did not finish"):
        read_back(directory)

    # The same fill again finishes it.
    tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
    assert np.array_equal(bits(read_back(directory)), bits(expected))

    # Another fill, into it: refused before any of its tiles goes in, as it is
    # into a directory where another fill's write stopped half way.
    before = {name: (directory / name).read_bytes() for name in os.listdir(directory)}
    for holder in (directory, tmp_path / "unfinished"):
        if holder != directory:
            shutil.copytree(directory, holder)
            edit_index(lambda i, d: i.update(complete=False, write="0" * 16))(holder)
        with pytest.raises(FileExistsError, match=re.escape(f"{holder} holds another fill (width 41.5, height 30.25, "
                                                            f"r 1.0, seed {SEED}, ")):
            tiles_dask.write(holder, *SHAPE, SEED + 1, tile_side=TILE, compute=False).compute(scheduler="sync")
    assert {name: (directory / name).read_bytes() for name in os.listdir(directory)} == before

    # Nor is a file named as the index that write() did not write, nor tiles
    # that no index names.
    foreign = tmp_path / "foreign"
    for files, message in (({tiles_dask.INDEX_FILE: b'{"someone": "else"}'},
                            "index.json is not an index that quorvel_tiles.dask.write wrote"),
                           ({"tile-0-0.npy": b"", "tile-3-1.npy": b""},
                            "holds 2 tile files (tile-0-0.npy, ...) but no index.json")):
        shutil.rmtree(foreign, ignore_errors=True)
        foreign.mkdir()
        for name, content in files.items():
            (foreign / name).write_bytes(content)
        with pytest.raises(FileExistsError, match=re.escape(message)):
            tiles_dask.write(foreign, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
        assert {name: (foreign / name).read_bytes() for name in os.listdir(foreign)} == files


def test_a_write_replaces_planted_symlinks_without_writing_through_them(written, tmp_path):
    original, expected = written
    victim = tmp_path / "victim"
    victim.write_bytes(b"not to be overwritten")
    # Symlinks in place of two tiles of a directory that holds the fill, which
    # is written again.
    directory = tmp_path / "points"
    shutil.copytree(original, directory)
    for file in ("tile-0-0.npy", f"tile-{COLUMNS - 1}-{ROWS - 1}.npy"):
        (directory / file).unlink()
        (directory / file).symlink_to(victim)
    tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
    assert victim.read_bytes() == b"not to be overwritten"
    assert not any((directory / name).is_symlink() for name in os.listdir(directory))
    assert np.array_equal(bits(read_back(directory)), bits(expected))

    # A symlink or a directory in the index's place: the write refuses, and
    # leaves it.
    for plant, reason in ((lambda index: index.symlink_to(victim), "Too many levels of symbolic links"),
                          (lambda index: index.mkdir(), "Is a directory")):
        planted = tmp_path / "planted"
        shutil.rmtree(planted, ignore_errors=True)
        planted.mkdir()
        plant(planted / tiles_dask.INDEX_FILE)
        refusal = f"index.json cannot be read as a file of its own ({reason})"
        with pytest.raises(FileExistsError, match=re.escape(refusal)):
            tiles_dask.write(planted, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
        assert os.listdir(planted) == [tiles_dask.INDEX_FILE]
    assert victim.read_bytes() == b"not to be overwritten"


def test_a_write_removes_the_temporary_files_that_its_killed_attempts_left(written, tmp_path, monkeypatch):
    _, expected = written
    directory = tmp_path / "points"
    real_write_tile = tiles_dask._write_tile
    others = [".tile-0-0.npy.0123456789abcdef.1.00000000.tmp"]

    def write_tile_after_a_killed_attempt(directory, file, tag, state):
        # What a worker killed between creating its file and renaming it leaves.
        (Path(directory) / f".{file}.{tag}.1.00000000.tmp").write_bytes(b"half")
        return real_write_tile(directory, file, tag, state)

    directory.mkdir()
    (directory / others[0]).write_bytes(b"another write's")
    monkeypatch.setattr(tiles_dask, "_write_tile", write_tile_after_a_killed_attempt)
    tiles_dask.write(directory, *SHAPE, SEED, tile_side=TILE, compute=False).compute(scheduler="sync")
    assert sorted(name for name in os.listdir(directory) if name.startswith(".")) == others
    assert np.array_equal(bits(read_back(directory)), bits(expected))


def test_one_fill_written_to_two_directories_at_once_is_two_writes(client, tmp_path, written):
    _, expected = written
    first, second = tmp_path / "first", tmp_path / "second"
    indexes = dask.compute(tiles_dask.write(first, *SHAPE, SEED, tile_side=TILE, compute=False),
                           tiles_dask.write(second, *SHAPE, SEED, tile_side=TILE, compute=False))
    assert [Path(index) for index in indexes] == [first / tiles_dask.INDEX_FILE, second / tiles_dask.INDEX_FILE]
    third = tiles_dask.write(tmp_path / "third", *SHAPE, SEED, tile_side=TILE)
    assert third == tmp_path / "third" / tiles_dask.INDEX_FILE
    for directory in (first, second, tmp_path / "third"):
        assert np.array_equal(bits(tiles_dask.read(directory).compute()), bits(expected)), directory


def test_an_unseeded_write_records_the_one_seed_that_every_task_used(client, tmp_path):
    index_path = tiles_dask.write(tmp_path / "unseeded", *SHAPE, tile_side=TILE)
    seed = json.loads(index_path.read_text())["seed"]
    expected = quorvel_tiles.fill(*SHAPE, seed, tile_side=TILE)
    assert np.array_equal(bits(tiles_dask.read(tmp_path / "unseeded").compute()), bits(expected))
    # Two unseeded fills draw two seeds (the same one with odds of 2^-64).
    first, second = tiles_dask.fill(*SHAPE, tile_side=TILE), tiles_dask.fill(*SHAPE, tile_side=TILE)
    assert first.name != second.name


def test_write_takes_the_earlier_argument_order_with_a_deprecation_warning(written, tmp_path):
    _, expected = written
    with pytest.warns(DeprecationWarning, match=r"write\(width, height, r, seed, path\) is deprecated"):
        delayed_write = tiles_dask.write(*SHAPE, SEED, tmp_path / "points", tile_side=TILE, compute=False)
    assert Path(delayed_write.compute(scheduler="sync")) == tmp_path / "points" / tiles_dask.INDEX_FILE
    assert np.array_equal(bits(read_back(tmp_path / "points")), bits(expected))
