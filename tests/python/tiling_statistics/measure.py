"""Every statistic of one sampler over its seeds, and the verdict of a tiled
fill against the sequential sampler:

- points per r^2 within 0.1 % of the sequential sampler's;
- every band of the border profile within 3 % of the bulk, for all borders
  and for each colour's side;
- the axis periodogram at n / T within two standard errors of the
  sequential sampler's, for the harmonics where a seam puts its peaks
  (n = 1 and 2; every other harmonic is reported with its deviation);
- the radially averaged spectrum within its noise: chi^2 per bin at most 1.3;
- the nearest-neighbour distances the same distribution: their histogram in
  bins that share the sequential sampler's distances equally within its
  noise, chi^2 per bin below what independent normal deviates exceed once in
  a thousand."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass

import numpy as np

from .border_profile import points_per_r2, profile
from .estimates import Estimate, chi2_per_bin, difference, relative_difference
from .geometry import TilingGeometry
from .neighbours import HISTOGRAM_BINS, chi2_limit, histogram, nearest_distances, quantile_edges
from .spectrum import axis_periodogram, spectrum

DENSITY_LIMIT = 0.001
PROFILE_LIMIT = 0.03
AXIS_SE = 2.0
SEAM_HARMONICS = (1, 2)
CHI2_LIMIT = 1.3


@dataclass(frozen=True)
class Measured:
    geometry: TilingGeometry
    density: Estimate  # points per r^2
    all_borders: Estimate  # (BANDS,)
    by_colour: Estimate  # (4, BANDS)
    colour_bulk: Estimate  # (4,)
    axis: Estimate  # (harmonics,)
    radial: Estimate  # (radial bins,)
    neighbour_distances: list[np.ndarray]  # each seed's, in units of r
    mean_neighbour: Estimate  # scalar, in units of r
    image: np.ndarray  # mean 2D periodogram
    frequency_step: tuple[float, float]


def measure(geometry: TilingGeometry, point_sets: Iterable[np.ndarray]) -> Measured:
    rows: dict[str, list] = {key: [] for key in ("density", "all", "colour", "bulk", "axis", "radial", "nn", "nn_mean")}
    image = None
    step = (0.0, 0.0)
    for points in point_sets:
        points = np.ascontiguousarray(points, dtype=float).reshape(-1, 2)
        rows["density"].append(points_per_r2(geometry, points))
        p = profile(geometry, points)
        rows["all"].append(p.all_borders)
        rows["colour"].append(p.by_colour)
        rows["bulk"].append(p.colour_bulk)
        rows["axis"].append(axis_periodogram(geometry, points))
        s = spectrum(geometry, points)
        rows["radial"].append(s.radial)
        image = s.image if image is None else image + s.image
        step = s.frequency_step
        nn = nearest_distances(geometry, points) / geometry.r
        rows["nn"].append(nn)
        rows["nn_mean"].append(nn.mean())
    e = {key: Estimate.over_seeds(np.array(value)) for key, value in rows.items() if key != "nn"}
    return Measured(
        geometry,
        e["density"],
        e["all"],
        e["colour"],
        e["bulk"],
        e["axis"],
        e["radial"],
        rows["nn"],
        e["nn_mean"],
        image / e["density"].seeds,
        step,
    )


@dataclass(frozen=True)
class Verdict:
    density: Estimate  # relative difference to the sequential sampler
    worst_band_all: float  # largest |ratio - 1| over the bands of all borders
    worst_band_colour: float  # the same over every colour's side
    axis_z: np.ndarray  # (tiled - sequential) / SE at each harmonic
    radial_chi2: float
    neighbour_chi2: float
    passes: dict[str, bool]

    @property
    def passed(self) -> bool:
        return all(self.passes.values())


def seam_z(tiled: Measured, sequential: Measured) -> np.ndarray:
    d = difference(tiled.axis, sequential.axis)
    return d.mean / d.se


def verdict(tiled: Measured, sequential: Measured) -> Verdict:
    if tiled.geometry != sequential.geometry:
        raise ValueError("the two samplers were measured over different tilings")
    density = relative_difference(tiled.density, sequential.density)
    worst_all = float(np.max(np.abs(tiled.all_borders.mean - 1.0)))
    worst_colour = float(np.max(np.abs(tiled.by_colour.mean - 1.0)))
    z = seam_z(tiled, sequential)
    radial = chi2_per_bin(tiled.radial, sequential.radial)
    edges = quantile_edges(sequential.neighbour_distances)
    nn = chi2_per_bin(
        Estimate.over_seeds(np.array([histogram(d, edges) for d in tiled.neighbour_distances])),
        Estimate.over_seeds(np.array([histogram(d, edges) for d in sequential.neighbour_distances])),
    )
    passes = {
        "density": abs(float(density.mean)) <= DENSITY_LIMIT,
        "profile, all borders": worst_all <= PROFILE_LIMIT,
        "profile, each colour": worst_colour <= PROFILE_LIMIT,
        "axis peaks": bool(np.all(np.abs(z[[n - 1 for n in SEAM_HARMONICS]]) <= AXIS_SE)),
        "radial spectrum": radial <= CHI2_LIMIT,
        "nearest neighbours": nn <= chi2_limit(HISTOGRAM_BINS),
    }
    return Verdict(density, worst_all, worst_colour, z, radial, nn, passes)
