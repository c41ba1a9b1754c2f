from typing import final

__all__ = ["QuorvelSampler"]

@final
class QuorvelSampler:
    def __new__(cls, width: float, height: float, r: float, seed: int | None = None) -> QuorvelSampler: ...
    def generate(self) -> list[tuple[float, float]]: ...
