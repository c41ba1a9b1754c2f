# The native half of quorvel_tiles; its functions take their arguments by
# position only, a fill's in the order width, height, r, seed, tile_side (a
# Tiling standing for width, height, r and tile_side once built), and are
# called by the package's own modules alone.
from typing import NamedTuple, SupportsFloat, SupportsIndex, final
from collections.abc import Buffer, Callable

_Real = SupportsFloat | SupportsIndex
_MapWindow = tuple[bytes, int, int, int, int, int, int, float, float]
_MaskWindow = tuple[bytes, int, int, int, int, int, int]

class PointBuffer(Buffer):
    def __buffer__(self, flags: int, /) -> memoryview: ...

@final
class Tiling:
    """The cut of a rectangle into tiles; never changed once made."""
    # With a fifth argument alone: periodic. With map and mask: one tile's
    # windows of a radius map, (values as
    # native float64 bytes, window rows, window columns, raster rows, raster
    # columns, first row, first column, largest, smallest), and of a mask,
    # (flags as bytes and the same six sizes), either None.
    def __new__(
        cls,
        width: _Real,
        height: _Real,
        r: _Real,
        tile_side: _Real | None,
        map: _MapWindow | None | bool = ...,
        mask: _MaskWindow | None = ...,
        /,
    ) -> Tiling: ...
    @property
    def width(self) -> float: ...
    @property
    def height(self) -> float: ...
    @property
    def r(self) -> float: ...
    @property
    def tile_side(self) -> float | None: ...
    @property
    def periodic(self) -> bool: ...
    @property
    def squares_per_tile(self) -> int: ...
    @property
    def columns(self) -> int: ...
    @property
    def rows(self) -> int: ...
    @property
    def steps(self) -> int: ...
    @property
    def colours(self) -> bytes: ...
    # The pixels (first row, first column, rows, columns) of the map and of
    # the mask that the tile (column, row) reads.
    def map_window(self, column: int, row: int, /) -> tuple[int, int, int, int]: ...
    def mask_window(self, column: int, row: int, /) -> tuple[int, int, int, int]: ...
    def __reduce__(
        self,
    ) -> tuple[
        type[Tiling],
        tuple[float, float, float, float | None]
        | tuple[float, float, float, float | None, bool]
        | tuple[float, float, float, float | None, _MapWindow | None, _MaskWindow | None],
    ]: ...

# A struct sequence at run time: a tuple whose items are also attributes.
@final
class Plan(NamedTuple):
    tiling: Tiling
    seed: int

@final
class Tile:
    """A tile of the tiled fill between its steps; never changed once made."""
    @property
    def column(self) -> int: ...
    @property
    def row(self) -> int: ...
    @property
    def advances(self) -> int: ...
    @property
    def finished(self) -> bool: ...
    def advanced(self, neighbours: Buffer, /) -> Tile: ...
    def points(self) -> PointBuffer: ...
    def border_points(self) -> PointBuffer: ...
    def __reduce__(self) -> tuple[Callable[..., Tile], tuple[Tiling, int, bytes]]: ...

def fill(
    width: _Real,
    height: _Real,
    r: _Real | Buffer,
    seed: SupportsIndex | None,
    tile_side: _Real | None,
    threads: SupportsIndex,
    progress: Callable[[int, int], object] | None,
    mask: Buffer | None,
    periodic: bool = False,
    /,
) -> tuple[PointBuffer, int]: ...
def plan(
    width: _Real, height: _Real, r: _Real, seed: SupportsIndex, tile_side: _Real | None, periodic: bool = False, /
) -> Plan: ...
def advance(
    tiling: Tiling, seed: int, column: int, row: int, state: Tile | None, neighbours: Buffer, /
) -> tuple[Tile, PointBuffer]: ...
def restore(tiling: Tiling, seed: int, saved: bytes, /) -> Tile: ...
def default_tile_side() -> float: ...
def draw_seed() -> int: ...
