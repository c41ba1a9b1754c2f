"""Where a point lies in the tiling: the lattice of squares of side
r / sqrt 2 with corners (j x base, k x base), cut along each axis into
floor(J / n) tiles (one when J < n) of n squares, the J mod n left over shared
out one square each to the first tiles, as the tiled fill cuts it
(docs/tiled-fill.md; `layout="blocks"`, the cut it replaced, blocks of n
from the origin and whatever is left in a last, narrower tile; and
`layout="periodic"`, the periodic box's: floor(J / n) rounded down to an
even number of tiles, the lines left over going one each to the last tiles,
the last tile ending at the box's far edge, where it meets the first across
the wrap), and the window the statistics look at, which keeps
a margin from the rectangle's own edges so that their effect on the density
is not taken for a seam's (none for a periodic box, which has no edges).

The distance that the border profile bins is a point's distance to the
nearest side of its own tile that another tile shares: the nearest tile
border of all is always one of the sides of the tile a point lies in, so
the profile of all borders is the sum of the tiles' own, and a colour's side
of a border is the points of that colour's tiles."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

SQRT2 = 1.4142135623730951


@dataclass(frozen=True)
class TilingGeometry:
    width: float
    height: float
    r: float
    squares_per_tile: int
    # The window's distance from the rectangle's edges, in units of r.
    margin: float = 3.0
    # "shared": the remainder shared out; "blocks": blocks of n from the origin;
    # "periodic": the periodic box's, every side of a tile shared.
    layout: str = "shared"

    @property
    def periodic(self) -> bool:
        return self.layout == "periodic"

    @property
    def base(self) -> float:
        # As the sampler forms it: r divided by sqrt 2, not multiplied by its inverse.
        return self.r / SQRT2

    @property
    def tile_side(self) -> float:
        """The tiles' period along x: n squares for blocks; with the lines
        left over shared out, the mean tile width, for the borders then lie
        within a square of the multiples of it, and a seam's peaks in the
        spectrum sit at its harmonics."""
        if self.layout == "blocks":
            return self.squares_per_tile * self.base
        return self.lattice_squares(self.width) / max(self.columns, 1) * self.base

    def lattice_squares(self, extent: float) -> int:
        """Squares along one side: those whose corner j x base lies in [0, extent)."""
        count = math.ceil(extent / self.base)
        while count > 0 and (count - 1) * self.base >= extent:
            count -= 1
        while count * self.base < extent:
            count += 1
        return count

    def tile_starts(self, extent: float) -> np.ndarray:
        """The first lattice square of each tile along an axis, and one past
        the last square of the last tile: tiles + 1 integers."""
        squares, n = self.lattice_squares(extent), self.squares_per_tile
        if self.layout == "blocks":
            return np.minimum(np.arange(-(-squares // n) + 1) * n, squares)
        if self.periodic:
            tiles = squares // n - (squares // n) % 2
            if tiles < 2:
                raise ValueError("a periodic box holds at least two tiles along each axis")
            index = np.arange(tiles + 1)
            return index * (squares // tiles) + np.maximum(0, index - (tiles - squares % tiles))
        tiles = max(squares // n, 1) if squares > 0 else 0
        index = np.arange(tiles + 1)
        return index * (squares // max(tiles, 1)) + np.minimum(index, squares % max(tiles, 1))

    def edges(self, axis: int) -> np.ndarray:
        """The tiles' edges along x (0) or y (1) as coordinates, j x base;
        in a periodic box the last is the box's far edge, where the last
        tile meets the first (its squares reach past it, but its points do
        not)."""
        extent = self.width if axis == 0 else self.height
        edges = self.tile_starts(extent).astype(float) * self.base
        if self.periodic:
            edges[-1] = extent
        return edges

    @property
    def columns(self) -> int:
        return len(self.tile_starts(self.width)) - 1

    @property
    def rows(self) -> int:
        return len(self.tile_starts(self.height)) - 1

    @property
    def window(self) -> tuple[float, float, float, float]:
        """(x0, x1, y0, y1) of the window the statistics look at."""
        m = self.margin * self.r
        return (m, self.width - m, m, self.height - m)

    @property
    def window_area(self) -> float:
        x0, x1, y0, y1 = self.window
        return (x1 - x0) * (y1 - y0)

    def tile_of(self, points: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Each point's tile column and row, from the lattice square it lies in."""
        located = []
        for axis in (0, 1):
            starts = self.tile_starts(self.width if axis == 0 else self.height)
            square = np.floor(points[:, axis] / self.base).astype(np.int64)
            located.append(np.clip(np.searchsorted(starts, square, side="right") - 1, 0, len(starts) - 2))
        return located[0], located[1]

    def colour_of(self, column: np.ndarray, row: np.ndarray) -> np.ndarray:
        """The colour 0..3 of a tile: column parity + 2 x row parity."""
        return (column & 1) + 2 * (row & 1)

    def in_window(self, points: np.ndarray) -> np.ndarray:
        x0, x1, y0, y1 = self.window
        x, y = points[:, 0], points[:, 1]
        return (x >= x0) & (x < x1) & (y >= y0) & (y < y1)

    def border_distance(self, points: np.ndarray, column: np.ndarray, row: np.ndarray) -> np.ndarray:
        """Distance to the nearest side of a point's own tile that is shared
        with another tile (infinite for a tiling of one tile)."""
        along_x = _side_distance(points[:, 0], column, self.edges(0), self.periodic)
        along_y = _side_distance(points[:, 1], row, self.edges(1), self.periodic)
        return np.minimum(along_x, along_y)

    def band_areas(self, edges: np.ndarray) -> np.ndarray:
        """Area within the window at border distance of at least each edge,
        for each colour: shape (4, len(edges)). A tile's share is a product,
        since a distance of at least a to its shared sides is a condition on
        x and one on y."""
        x0, x1, y0, y1 = self.window
        ex, ey = self.edges(0), self.edges(1)
        fx = np.stack([_interval_at_least(i, ex, x0, x1, edges, self.periodic) for i in range(self.columns)])
        fy = np.stack([_interval_at_least(j, ey, y0, y1, edges, self.periodic) for j in range(self.rows)])
        areas = np.zeros((4, len(edges)))
        for parity_y in (0, 1):
            rows = fy[parity_y::2].sum(axis=0)
            for parity_x in (0, 1):
                areas[parity_x + 2 * parity_y] = fx[parity_x::2].sum(axis=0) * rows
        return areas


def _side_distance(coordinate: np.ndarray, index: np.ndarray, tile_edges: np.ndarray, periodic: bool) -> np.ndarray:
    """In a periodic box both ends of every tile are shared: the first
    tile's low end and the last one's high end with each other."""
    count = len(tile_edges) - 1
    low = np.where(periodic | (index > 0), coordinate - tile_edges[index], np.inf)
    high = np.where(periodic | (index < count - 1), tile_edges[np.minimum(index + 1, count)] - coordinate, np.inf)
    return np.minimum(low, high)


def _interval_at_least(index: int, tile_edges: np.ndarray, lo: float, hi: float, edges: np.ndarray,
                       periodic: bool) -> np.ndarray:
    """Length of the part of tile `index`'s interval within [lo, hi] at
    least each edge from its shared ends."""
    count = len(tile_edges) - 1
    start = np.full(len(edges), max(tile_edges[index], lo))
    end = np.full(len(edges), min(tile_edges[index + 1], hi))
    if periodic or index > 0:
        start = np.maximum(start, tile_edges[index] + edges)
    if periodic or index < count - 1:
        end = np.minimum(end, tile_edges[index + 1] - edges)
    return np.maximum(end - start, 0.0)
