"""The statistics of a tiled fill against the sequential sampler, over
seeds, each figure with its standard error: points per r^2, the border
profile, the axis periodogram at the tile harmonics, the radial spectrum and
the nearest-neighbour distances (numpy only)."""

from .geometry import SQRT2, TilingGeometry
from .measure import Measured, Verdict, measure, verdict

__all__ = ["SQRT2", "TilingGeometry", "Measured", "Verdict", "measure", "verdict"]
