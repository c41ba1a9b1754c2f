"""The loop stops at a remaining area of 2^-52 in the units of the
coordinates, whatever r is: the README's figures for a small r, which a stop
relative to r² (or none) would change."""

import pytest

from quorvel_sampling import QuorvelSampler


def test_a_fill_whose_whole_area_is_below_the_stop_gives_no_points():
    # 1e-16 < 2^-52: not a single dart is thrown.
    assert QuorvelSampler(1e-8, 1e-8, 1e-9, seed=1).generate() == []


@pytest.mark.parametrize(("r", "count"), [(2.0**-20, 664), (2.0**-30, 506), (2.0**-32, 0)])
def test_a_power_of_two_r_gives_a_prefix_of_the_fill_at_r_one_cut_where_the_area_left_reaches_the_stop(r, count):
    # Scaling by a power of two is exact, so the draws and tests are those of
    # the fill at r = 1, scaled; the run stops when what is left of the
    # 900 r² falls to 2^-52, which for these r comes before that fill ends.
    full = QuorvelSampler(30.0, 30.0, 1.0, seed=1).generate()
    cut = [(x / r, y / r) for x, y in QuorvelSampler(30 * r, 30 * r, r, seed=1).generate()]
    assert (len(cut), len(full)) == (count, 666)
    assert cut == full[:count]
