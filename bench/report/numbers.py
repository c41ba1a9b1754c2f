"""How the report writes a figure: three significant digits, whole numbers
from 1000 on, a dash for what was not measured."""

from __future__ import annotations

from turns import Cell


def figure(value: float, digits: int = 3) -> str:
    if value != value:  # NaN
        return "—"
    if value >= 10 ** digits:
        return "%.0f" % value
    return "%.*g" % (digits, value)


def spread(cell: Cell) -> str:
    """The range of µs/point over a cell's fills."""
    if len(cell.seconds) < 2:
        return "—"
    return "%s–%s" % (figure(cell.us_per_point(min(cell.seconds))), figure(cell.us_per_point(max(cell.seconds))))
