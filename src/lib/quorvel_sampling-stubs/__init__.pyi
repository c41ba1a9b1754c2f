from typing import SupportsFloat, SupportsIndex, final

__all__ = ["QuorvelSampler"]

@final
class QuorvelSampler:
    # The sizes and r are converted as float() does (__float__, else __index__),
    # the seed as operator.index() does: numpy scalars and Fractions pass too.
    def __new__(
        cls,
        width: SupportsFloat | SupportsIndex,
        height: SupportsFloat | SupportsIndex,
        r: SupportsFloat | SupportsIndex,
        seed: SupportsIndex | None = None,
    ) -> QuorvelSampler: ...
    def generate(self) -> list[tuple[float, float]]: ...
