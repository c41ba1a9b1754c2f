"""quorvel_tiles.dask with a radius map and a mask: the same bits as the
in-process fill on a LocalCluster of worker processes (tiles pickled between
them, their saved bytes carrying a digest of the pixels they read), from
numpy arrays and from chunked dask arrays, through the dask array and through
write() and read(); each tile's tiling made by a task from its own windows of
the map and the mask alone; bad maps named as in process."""

import logging

import numpy as np
import pytest

import quorvel_tiles
import quorvel_tiles.dask as tiles_dask

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402
import dask.array as da  # noqa: E402

WIDTH, HEIGHT, SEED, TILE = 60.0, 45.0, 11, 4


def ramp():
    # rho from 1 to 3 along x and up by a half along y: 18 x 24 pixels.
    rows, columns = np.mgrid[0:18, 0:24]
    return 1.0 + 2.0 * (columns + 0.5) / 24 + 0.5 * (rows + 0.5) / 18


def lake():
    rows, columns = np.mgrid[0:90, 0:120]
    return (columns + 0.5 - 60) ** 2 + (rows + 0.5 - 45) ** 2 >= 30**2


CASES = [
    ("a numpy map", lambda: (ramp(), None)),
    ("a numpy map and mask", lambda: (ramp(), lake())),
    ("one r and a mask", lambda: (1.5, lake())),
    ("chunked dask arrays", lambda: (da.from_array(ramp(), chunks=(5, 7)), da.from_array(lake(), chunks=(32, 25)))),
]


def in_process(r, mask):
    as_numpy = (lambda a: None if a is None else np.asarray(a))
    return quorvel_tiles.fill(WIDTH, HEIGHT, r if np.ndim(r) == 0 else as_numpy(r), SEED, mask=as_numpy(mask),
                              tile_side=TILE)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


@pytest.mark.parametrize("make", [make for _, make in CASES], ids=[name for name, _ in CASES])
def test_the_same_bits_as_in_process_on_worker_processes_and_through_a_directory(make, client, tmp_path):
    r, mask = make()
    expected = in_process(r, mask)
    assert len(expected) > 100
    assert np.array_equal(tiles_dask.fill(WIDTH, HEIGHT, r, SEED, mask=mask, tile_side=TILE).compute(), expected)
    tiles_dask.write(tmp_path, WIDTH, HEIGHT, r, SEED, mask=mask, tile_side=TILE)
    assert np.array_equal(tiles_dask.read(tmp_path).compute(), expected)


def test_each_tiles_tiling_is_made_from_its_own_windows_alone():
    map_, mask = ramp(), lake()
    points = tiles_dask.fill(WIDTH, HEIGHT, map_, SEED, mask=mask, tile_side=TILE)
    graph = dict(points.__dask_graph__())
    made = {key: task for key, task in graph.items() if isinstance(key, str) and key.startswith("quorvel-tiling-")}
    whole = quorvel_tiles._native.Tiling(WIDTH, HEIGHT, float(map_.max()), TILE,
                                        (map_.tobytes(), *map_.shape, *map_.shape, 0, 0, float(map_.max()),
                                         float(map_.min())), None)
    assert len(made) == whole.columns * whole.rows > 4
    for key, task in made.items():
        column, row = map(int, key.rsplit("-", 2)[1:])
        first_row, first_column, rows, columns = whole.map_window(column, row)
        # The task's own window of the map, and no more of it.
        given = task[5]
        assert given.shape == (rows, columns) and given.size < map_.size
        assert np.array_equal(given, map_[first_row:first_row + rows, first_column:first_column + columns])
        assert task[7].size < mask.size


@pytest.mark.parametrize("wrap", [np.asarray, lambda a: da.from_array(a, chunks=(3, 5))], ids=["numpy", "dask"])
def test_a_bad_value_is_named_as_in_process(wrap):
    map_ = ramp()
    map_[7, 9] = np.nan
    map_[12, 2] = -1.0
    with pytest.raises(ValueError, match=r"row 7, column 9 is NaN"):
        tiles_dask.fill(WIDTH, HEIGHT, wrap(map_), SEED, tile_side=TILE)
    with pytest.raises(ValueError, match=r"row 7, column 9 is NaN"):
        quorvel_tiles.fill(WIDTH, HEIGHT, map_, SEED, tile_side=TILE)
    with pytest.raises(ValueError, match="not 1-D"):
        tiles_dask.fill(WIDTH, HEIGHT, wrap(np.ones((2, 2)))[0], SEED)
    # A map without a finite radius: no points, and nothing to compute.
    assert tiles_dask.fill(WIDTH, HEIGHT, wrap(np.full((2, 2), np.inf)), SEED).compute().shape == (0, 2)


@pytest.mark.parametrize("given", [{"r": ramp()}, {"r": 1.0, "mask": lake()}], ids=["map", "mask"])
def test_a_map_on_a_periodic_box_is_refused_on_dask_and_sent_to_the_in_process_fill(given, tmp_path):
    for call in (lambda: tiles_dask.fill(WIDTH, HEIGHT, seed=SEED, tile_side=TILE, periodic=True, **given),
                 lambda: tiles_dask.write(tmp_path, WIDTH, HEIGHT, seed=SEED, tile_side=TILE, periodic=True, **given)):
        with pytest.raises(ValueError, match=r"on a periodic box is not taken on Dask yet; quorvel_tiles\.fill"):
            call()
    assert not any(tmp_path.iterdir())
