"""How the report writes a figure: three significant digits, whole numbers
from 1000 on, a dash for what was not measured."""

from __future__ import annotations

from turns import SquareMeasurement


def figure(value: float, digits: int = 3) -> str:
    if value != value:  # NaN
        return "—"
    if value >= 10 ** digits:
        return "%.0f" % value
    return "%.*g" % (digits, value)


def spread(measurement: SquareMeasurement) -> str:
    """The range of µs/point over a measurement's fills."""
    if len(measurement.seconds) < 2:
        return "—"
    low, high = min(measurement.seconds), max(measurement.seconds)
    return "%s–%s" % (figure(measurement.us_per_point(low)), figure(measurement.us_per_point(high)))
