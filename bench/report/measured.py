"""Everything a run measured, as the report's sections read it."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from core_bench import CoreFigures
from turns import SquareMeasurement


@dataclass
class Measured:
    # implementation -> square -> its fills
    measurements: dict[str, dict[int, SquareMeasurement]]
    sizes: Sequence[int]
    # None without the C++ benchmark
    core: CoreFigures | None
    facts: dict[str, str]
    # implementation -> its versions
    info: dict[str, dict[str, Any]]
    runs: int
    big_runs: int
    quick: bool
    # the C++ library against Bridson, as library_vs_bridson printed it; None when not run
    cpp_yardstick: str | None = None
    # the same program's figures (its JSON: "rows" of implementation, size, points_per_r2, us_per_point_median)
    cpp_figures: dict[str, Any] | None = None
    # the tiled fill's table, as tiled_vs_sequential printed it; None when not run
    tiled_fill: str | None = None
