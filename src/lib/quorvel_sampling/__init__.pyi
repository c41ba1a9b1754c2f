from typing import final

__all__ = ["QuorvelSampler"]

@final
class QuorvelSampler:
    """Fills [0, width) x [0, height) with a maximal Poisson-disk point set of
    minimum distance r; with an integer seed the points are reproducible bit
    for bit, without one the stream is keyed from the operating system."""

    def __new__(cls, width: float, height: float, r: float, seed: int | None = None) -> QuorvelSampler: ...
    def generate(self) -> list[tuple[float, float]]:
        """Every accepted point, in order of acceptance, as (x, y) tuples."""
        ...
