"""Everything a run measured, as the report's sections read it."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from core_bench import CoreFigures
from turns import Cell


@dataclass
class Measured:
    # implementation -> square -> its fills
    cells: dict[str, dict[int, Cell]]
    sizes: Sequence[int]
    # None without the C++ benchmark
    core: CoreFigures | None
    facts: dict[str, str]
    # implementation -> its versions
    info: dict[str, dict[str, Any]]
    runs: int
    big_runs: int
    quick: bool
