# The native half of quorvel_tiles; its functions take their arguments by
# position only and are called by the package's own modules alone.
from typing import SupportsFloat, SupportsIndex
from collections.abc import Buffer, Callable

_Real = SupportsFloat | SupportsIndex

class PointBuffer(Buffer):
    def __buffer__(self, flags: int, /) -> memoryview: ...

def fill(
    width: _Real,
    height: _Real,
    r: _Real,
    seed: SupportsIndex | None,
    tile: _Real | None,
    threads: SupportsIndex,
    progress: Callable[[int, int], object] | None,
    /,
) -> PointBuffer: ...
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
    state: bytes | None,
    neighbours: Buffer,
    /,
) -> tuple[bytes, PointBuffer]: ...
def points(width: float, height: float, r: float, tile: float | None, state: bytes, /) -> PointBuffer: ...
def default_tile_side() -> float: ...
