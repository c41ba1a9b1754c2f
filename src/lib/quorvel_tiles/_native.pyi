# The native half of quorvel_tiles; its functions take their arguments by
# position only and are called by the package's own modules alone.
from typing import SupportsFloat, SupportsIndex, final
from collections.abc import Buffer, Callable

_Real = SupportsFloat | SupportsIndex

class PointBuffer(Buffer):
    def __buffer__(self, flags: int, /) -> memoryview: ...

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
    def __reduce__(self) -> tuple[Callable[..., Tile], tuple[float, float, float, float | None, int, bytes]]: ...

def fill(
    width: _Real,
    height: _Real,
    r: _Real,
    seed: SupportsIndex | None,
    tile_side: _Real | None,
    threads: SupportsIndex,
    progress: Callable[[int, int], object] | None,
    /,
) -> tuple[PointBuffer, int]: ...
def plan(
    width: _Real, height: _Real, r: _Real, seed: SupportsIndex, tile: _Real | None, /
) -> tuple[float, float, float, int, float | None, int, int, int, int, bytes]: ...
def advance(
    width: float,
    height: float,
    r: float,
    tile: float | None,
    seed: int,
    column: int,
    row: int,
    state: Tile | None,
    neighbours: Buffer,
    /,
) -> tuple[Tile, PointBuffer]: ...
def restore(width: float, height: float, r: float, tile: float | None, seed: int, saved: bytes, /) -> Tile: ...
def default_tile_side() -> float: ...
def draw_seed() -> int: ...
