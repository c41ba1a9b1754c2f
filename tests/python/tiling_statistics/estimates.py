"""Figures over seeds: each statistic is computed for every seed's point set
on its own, and a figure is their mean with its standard error (the seeds'
standard deviation over the square root of their number)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np


@dataclass(frozen=True)
class Estimate:
    """Means and standard errors, elementwise over whatever shape a statistic has."""

    mean: np.ndarray
    se: np.ndarray
    seeds: int

    @staticmethod
    def over_seeds(values: np.ndarray) -> "Estimate":
        """From one row a seed: shape (seeds, ...)."""
        values = np.asarray(values, dtype=float)
        seeds = values.shape[0]
        if seeds < 2:
            raise ValueError("a standard error needs at least two seeds")
        return Estimate(values.mean(axis=0), values.std(axis=0, ddof=1) / np.sqrt(seeds), seeds)


def difference(a: Estimate, b: Estimate) -> Estimate:
    """a - b for independent seeds: the standard errors add in quadrature."""
    return Estimate(a.mean - b.mean, np.hypot(a.se, b.se), min(a.seeds, b.seeds))


def relative_difference(a: Estimate, b: Estimate) -> Estimate:
    """a / b - 1 for independent seeds, its standard error to first order."""
    ratio = a.mean / b.mean
    se = np.hypot(a.se / b.mean, ratio * b.se / b.mean)
    return Estimate(ratio - 1.0, se, min(a.seeds, b.seeds))


def chi2_per_bin(a: Estimate, b: Estimate) -> float:
    """Mean over bins of the squared difference over its variance: about 1
    when a and b differ by their noise alone."""
    d = difference(a, b)
    return float(np.mean((d.mean / d.se) ** 2))
