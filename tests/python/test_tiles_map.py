"""quorvel_tiles.fill with a radius map and a mask: a map of one value is the
fill of that r bit for bit, whatever the array's dtype and strides (copied or
not, the same points); a mask true everywhere changes nothing and a mask
keeps the points inside; the same bits for every thread count; progress and
the errors that name the argument. The rule itself (separation and
maximality under the larger radius) is tested beside the C++ library, and
here only on one map, enough that a binding which mixed up rows and columns
would fail."""

import numpy as np
import pytest

import quorvel_tiles

WIDTH, HEIGHT, SEED = 40.0, 30.0, 7


def scalar(r, tile_side=4):
    return quorvel_tiles.fill(WIDTH, HEIGHT, r, SEED, tile_side=tile_side, threads=1)


def mapped(r, tile_side=4, **options):
    options.setdefault("threads", 1)
    return quorvel_tiles.fill(WIDTH, HEIGHT, r, SEED, tile_side=tile_side, **options)


@pytest.mark.parametrize(
    "make",
    [
        lambda: np.full((3, 5), 1.5),
        lambda: np.full((3, 5), 1.5, dtype=np.float32),  # 1.5 is a float: the same r
        lambda: np.full((4, 6), 1.5)[::-1],  # a negative row stride
        lambda: np.full((5, 3), 1.5).T,  # columns apart: copied
        lambda: np.full((3, 10), 1.5)[:, ::2],  # every other column: copied
        lambda: np.full((3, 5), 1.5, dtype=">f8"),  # the other byte order: copied
        lambda: np.broadcast_to(1.5, (3, 5)),  # a row stride of 0
        lambda: [[1.5, 1.5], [1.5, 1.5]],  # a list of lists
        # Values one byte off their alignment, as an array unpickled from a
        # buffer can be: copied.
        lambda: np.frombuffer(b"\0" + np.full((3, 5), 1.5).tobytes(), dtype=np.float64, offset=1).reshape(3, 5),
    ],
    ids=["float64", "float32", "rows reversed", "transposed", "strided", "big-endian", "broadcast", "list", "unaligned"],
)
def test_a_map_of_one_value_is_the_fill_of_that_r_whatever_its_layout(make):
    assert np.array_equal(mapped(make()), scalar(1.5))


def test_integer_maps_and_true_masks_change_nothing():
    expected = scalar(2.0)
    # numpy's scalars are numbers, not maps of no dimension.
    assert np.array_equal(mapped(np.float32(2.0)), expected)
    assert np.array_equal(mapped(np.int64(2)), expected)
    assert np.array_equal(mapped(np.full((2, 2), 2, dtype=np.int16)), expected)
    assert np.array_equal(mapped(np.full((2, 2), 2.0), mask=np.ones((7, 9), dtype=bool)), expected)
    assert np.array_equal(mapped(2.0, mask=np.ones((1, 1), dtype=np.uint8)), expected)
    assert np.array_equal(mapped(2.0, mask=np.full((3, 3), 5, dtype=np.int64)), expected)  # nonzero: inside


def ramp():
    # rho from 1 at x = 0 to 3 at x = WIDTH, across 32 columns; one row.
    return (1.0 + 2.0 * (np.arange(32) + 0.5) / 32)[np.newaxis, :]


def test_a_ramp_keeps_the_larger_radius_apart_and_its_rows_and_columns_the_right_way_round():
    points = mapped(ramp())
    rho = np.interp(points[:, 0] * 32 / WIDTH - 0.5, np.arange(32), ramp()[0])
    d = np.hypot(*(points[:, None, :] - points[None, :, :]).transpose(2, 0, 1))
    np.fill_diagonal(d, np.inf)
    # Every pair at least the larger radius apart (np.interp's rounding is
    # not the fill's: a few units in the last place of slack).
    assert (d >= np.maximum(rho[:, None], rho[None, :]) * (1 - 1e-12)).all()
    # Denser where rho is small: the left third holds more than the right
    # third by about (3 / 1.67)^2; mixed up axes would spread them evenly.
    left, right = (points[:, 0] < WIDTH / 3).sum(), (points[:, 0] > 2 * WIDTH / 3).sum()
    assert left > 2 * right
    # The same map along y, transposed, gives the points mirrored in x = y.
    square = quorvel_tiles.fill(30.0, 30.0, ramp(), SEED, tile_side=4, threads=1)
    assert (square[:, 0] < 10).sum() > 2 * (square[:, 0] > 20).sum()
    upright = quorvel_tiles.fill(30.0, 30.0, ramp().T, SEED, tile_side=4, threads=1)
    assert (upright[:, 1] < 10).sum() > 2 * (upright[:, 1] > 20).sum()


def test_a_mask_keeps_every_point_inside_and_the_same_bits_for_every_thread_count():
    rows, columns = np.mgrid[0:60, 0:80]
    inside = (columns + 0.5 - 40) ** 2 + (rows + 0.5 - 30) ** 2 < 25**2
    points = mapped(ramp(), mask=inside)
    assert len(points) > 50
    pixel = inside[(points[:, 1] * 60 / HEIGHT).astype(int).clip(0, 59), (points[:, 0] * 80 / WIDTH).astype(int).clip(0, 79)]
    assert pixel.all()
    for threads in (2, 0):
        assert np.array_equal(mapped(ramp(), mask=inside, threads=threads), points)


def test_nowhere_to_fill_gives_no_points():
    assert mapped(np.full((2, 2), np.inf)).shape == (0, 2)
    assert mapped(1.0, mask=np.zeros((4, 4), dtype=bool)).shape == (0, 2)


def test_progress_counts_the_steps_of_a_maps_fill():
    seen = []
    mapped(ramp(), progress=lambda done, total: seen.append((done, total)))
    assert seen and seen[-1][0] == seen[-1][1] and all(a[0] < b[0] for a, b in zip(seen, seen[1:]))


@pytest.mark.parametrize(
    "r, mask, error, words",
    [
        (np.ones(4), None, ValueError, "r must be a number or a 2-D array of radii, not 1-D"),
        ([1], None, ValueError, "r must be a number or a 2-D array of radii, not 1-D"),
        (np.ones((2, 2, 2)), None, ValueError, "not 3-D"),
        (np.ones((0, 3)), None, ValueError, "r: the radius map is empty"),
        (np.array([[1.0, 1.0], [1.0, np.nan]]), None, ValueError, "row 1, column 1 is NaN"),
        (np.array([[1.0, 0.0]]), None, ValueError, "row 0, column 1 is zero"),
        (np.array([[-2.0]]), None, ValueError, "negative"),
        (np.ones((2, 2), dtype=complex), None, TypeError, "r must be numeric"),
        (np.array([["a"]]), None, TypeError, "r must be numeric"),
        (1.0, np.ones(3, dtype=bool), ValueError, "mask must be a 2-D array of flags, not 1-D"),
        (1.0, np.ones((0, 2), dtype=bool), ValueError, "mask: the mask is empty"),
        (1.0, np.array([["x"]]), TypeError, "mask must be numeric"),
    ],
    ids=["1-D", "a list", "3-D", "empty", "NaN", "zero", "negative", "complex", "strings", "mask 1-D", "mask empty", "mask strings"],
)
def test_bad_maps_and_masks_are_refused_naming_the_argument(r, mask, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(")):
        quorvel_tiles.fill(WIDTH, HEIGHT, r, SEED, mask=mask, threads=1)


MAP_TOO_LARGE = r"""
import numpy as np
import quorvel_tiles
from support import limit_address_space

quorvel_tiles.fill(10, 10, np.ones((2, 2)), 1, threads=1)
limit_address_space(256 << 20)
# A view of one value, whose copy would take 20 GB: refused, and the
# fill goes on with what memory there is.
huge = np.broadcast_to(np.float32(1.0), (100_000, 100_000))[:, ::2]
for _ in range(2):
    try:
        quorvel_tiles.fill(10, 10, huge, 1, threads=1)
        print("filled")
    except MemoryError:
        print("MemoryError")
print(len(quorvel_tiles.fill(10, 10, np.ones((2, 2)), 1, threads=1)) > 0)
"""


@pytest.mark.unsanitized("the sanitizer's shadow memory takes more address space than any limit leaves")
def test_a_map_too_large_to_copy_is_a_memory_error_and_the_process_goes_on(python):
    result = python(MAP_TOO_LARGE)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "MemoryError\n" * 2 + "True\n"
