"""quorvel_tiles.dask: the graph (one task a tile and step, each given its own
previous state and only its neighbours' border points), the same bits as the
in-process fill on a LocalCluster of two worker processes, through the dask
array and through write() and read(), and a fill whose points outweigh a
worker's memory limit written to disk all the same."""

import json
import logging
import os
import pickle
import sys

import numpy as np
import pytest

import quorvel_tiles
import quorvel_tiles.dask as tiles_dask
from support import SQRT2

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

    def advance(self, width, height, r, tile, seed, column, row, state, neighbours):
        advanced, border = self.native.advance(width, height, r, tile, seed, column, row, state, neighbours)
        self.steps.append({"tile": (column, row), "state": state, "neighbours": np.array(neighbours),
                           "advanced": advanced})
        return advanced, border

    def __getattr__(self, name):
        return getattr(self.native, name)


def test_each_task_gets_its_own_state_and_only_its_neighbours_border_points(monkeypatch):
    recording = Recording(tiles_dask._native)
    monkeypatch.setattr(tiles_dask, "_native", recording)
    points = tiles_dask.fill(*SHAPE, SEED, tile=TILE).compute(scheduler="sync")
    assert np.array_equal(bits(points), bits(quorvel_tiles.fill(*SHAPE, SEED, tile=TILE)))

    width, height, r = SHAPE
    _, _, _, _, _, squares, columns, rows, steps, schedule = quorvel_tiles._native.plan(*SHAPE, SEED, TILE)
    side = squares * (r / SQRT2)
    working = np.frombuffer(schedule, dtype=np.uint8).reshape(steps, rows, columns)
    assert len(recording.steps) == int(working.sum())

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
        owner_column, owner_row = near[:, 0] // side, near[:, 1] // side
        # From the eight tiles around it, not its own.
        assert (np.abs(owner_column - column) <= 1).all() and (np.abs(owner_row - row) <= 1).all()
        assert ((owner_column != column) | (owner_row != row)).all()
        # Near their own tile's edges: border strips, not whole tiles.
        x0, y0 = owner_column * side, owner_row * side
        x1, y1 = np.minimum(x0 + side, width), np.minimum(y0 + side, height)
        to_edge = np.minimum.reduce([near[:, 0] - x0, x1 - near[:, 0], near[:, 1] - y0, y1 - near[:, 1]])
        assert (to_edge <= BORDER_REACH * r).all()
    assert border_points > 0


def tile_steps(shape, seed, tile, column, row):
    """The states of one tile through the schedule as the graph's tasks make
    them, without neighbours."""
    w, h, r, s, side, _, columns, rows, steps, schedule = quorvel_tiles._native.plan(*shape, seed, tile)
    working = np.frombuffer(schedule, dtype=np.uint8).reshape(steps, rows, columns)
    states = [None]
    for step in range(steps):
        if working[step, row, column]:
            states.append(tiles_dask._advance((w, h, r, side), s, column, row, states[-1])[0])
    return states[1:]


def test_a_task_leaves_the_state_it_was_given_as_it_was():
    states = tile_steps(SHAPE, SEED, TILE, 2, 1)
    for before, after in zip(states, states[1:]):
        kept = (bits(np.asarray(before.points())).copy(), bits(np.asarray(before.border_points())).copy(),
                before.steps_done, pickle.dumps(before))
        # The same task again, as a retry runs it, and on the state's copy from
        # another process: the same new state, and the state given unchanged.
        again = tiles_dask._advance((*SHAPE, TILE), SEED, 2, 1, before)[0]
        moved = tiles_dask._advance((*SHAPE, TILE), SEED, 2, 1, pickle.loads(pickle.dumps(before)))[0]
        for other in (again, moved):
            assert other is not before and other.steps_done == after.steps_done == before.steps_done + 1
            assert np.array_equal(bits(np.asarray(other.points())), bits(np.asarray(after.points())))
            assert pickle.dumps(other) == pickle.dumps(after)
        assert np.array_equal(bits(np.asarray(before.points())), kept[0])
        assert np.array_equal(bits(np.asarray(before.border_points())), kept[1])
        assert (before.steps_done, pickle.dumps(before)) == kept[2:]
    assert states[-1].finished and not states[-2].finished


def test_a_pickled_tile_is_the_same_tile_and_counts_what_it_holds():
    for state in tile_steps(SHAPE, SEED, TILE, 1, 2):
        copy = pickle.loads(pickle.dumps(state))
        assert type(copy) is quorvel_tiles._native.Tile
        assert (copy.column, copy.row, copy.steps_done, copy.finished) == (1, 2, state.steps_done, state.finished)
        for view in ("points", "border_points"):
            assert np.array_equal(bits(np.asarray(getattr(copy, view)())), bits(np.asarray(getattr(state, view)())))
        # Its points alone, 16 bytes each, are less than what it tells Dask it holds.
        assert sys.getsizeof(state) > 16 * (len(np.asarray(state.points())) + len(np.asarray(state.border_points())))


def test_a_step_refuses_a_state_of_another_tile_or_tiling():
    first = tile_steps(SHAPE, SEED, TILE, 1, 1)[0]
    native = quorvel_tiles._native
    w, h, r = SHAPE
    cases = [
        ((w, h, r, TILE, SEED, 2, 1, first), ValueError, "argument 'state': not the tile at column 2, row 1 of this tiling"),
        ((w + 1, h, r, TILE, SEED, 1, 1, first), ValueError, "argument 'state': not the tile at column 1, row 1 of this tiling"),
        ((w, h, r, TILE, SEED, 1, 1, pickle.dumps(first)), TypeError, "argument 'state': must be a Tile or None"),
        ((w, h, r, TILE, SEED, 99, 1, None), ValueError, "the tiling has no tile at column 99, row 1"),
    ]
    for arguments, kind, message in cases:
        with pytest.raises(kind) as caught:
            native.advance(*arguments, _NO_POINTS)
        assert str(caught.value) == message
    with pytest.raises(ValueError, match="not a saved tile of this tiling"):
        native.restore(w, h, r, TILE, pickle.dumps(first)[-40:])
    with pytest.raises(TypeError):
        native.Tile()


def test_arguments_are_checked_when_the_graph_is_built():
    cases = [
        ((3, 2, 0, 1), {}, ValueError, "r must be positive"),
        (("3", 2, 1, 1), {}, TypeError, "argument 'width': must be real number, not str"),
        ((3, 2, 1, -1), {}, OverflowError, "can't convert negative int to unsigned"),
        ((3, 2, 1, 1), {"tile": "4"}, TypeError, "argument 'tile_side': must be real number, not str"),
    ]
    for arguments, keywords, kind, message in cases:
        with pytest.raises(kind) as caught:
            tiles_dask.fill(*arguments, **keywords)
        assert str(caught.value) == message
    with pytest.raises(TypeError):
        tiles_dask.fill(3, 2, 1, None)


def test_a_rectangle_without_tiles_gives_no_points(tmp_path):
    assert tiles_dask.fill(0, 5, 1.0, 1).compute(scheduler="sync").shape == (0, 2)
    index_path = tiles_dask.write(5, 0, 1.0, 1, tmp_path, compute=False).compute(scheduler="sync")
    assert json.loads(open(index_path).read())["tiles"] == []
    assert tiles_dask.read(tmp_path).compute(scheduler="sync").shape == (0, 2)


def test_the_cluster_makes_the_in_process_fills_bits(client):
    expected = quorvel_tiles.fill(*SHAPE, SEED, tile=TILE)
    array = tiles_dask.fill(*SHAPE, SEED, tile=TILE)
    _, _, _, _, _, _, columns, rows, _, _ = quorvel_tiles._native.plan(*SHAPE, SEED, TILE)
    assert array.numblocks == (columns * rows, 1)
    assert np.array_equal(bits(array.compute()), bits(expected))


def test_write_and_read_give_the_in_process_fills_bits(client, tmp_path):
    expected = quorvel_tiles.fill(*SHAPE, SEED, tile=TILE)
    index_path = tiles_dask.write(*SHAPE, SEED, tmp_path / "points", tile=TILE)
    assert index_path == tmp_path / "points" / tiles_dask.INDEX_FILE
    index = json.loads(index_path.read_text())
    assert index["points"] == len(expected) == sum(tile["points"] for tile in index["tiles"])
    assert (index["width"], index["height"], index["r"], index["seed"], index["tile"]) == (*SHAPE, SEED, TILE)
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

    index_path = tiles_dask.write(width, width, r, SEED, tmp_path / "large", tile=tile)

    # No worker died and was restarted on the way, and each
    # had to put tiles on disk.
    assert {address: info["id"] for address, info in client.scheduler_info()["workers"].items()} == workers
    assert client.run(os.getpid) == pids
    spilled = client.run(bytes_spilled)
    assert all(spilled[worker] > spilled_before[worker] for worker in workers), spilled
    index = json.loads(index_path.read_text())
    expected = quorvel_tiles.fill(width, width, r, SEED, tile=tile)
    assert index["points"] == len(expected)
    start = 0
    for entry in index["tiles"]:
        written = np.load(tmp_path / "large" / entry["file"], mmap_mode="r")
        assert np.array_equal(bits(written), bits(expected[start:start + entry["points"]])), entry["file"]
        start += entry["points"]
    assert start == len(expected)
