"""The Hann-tapered periodogram of a point set over the window,
P(f) = |sum_j w_j exp(-2 pi i f . x_j)|^2 / sum_j w_j^2, with w the product of
Hann tapers along x and y: about 1 at high frequencies, the blue-noise peak
near 0.9 / r, and, where tiles leave a seam, peaks on the axes at multiples
of 1 / (tile side).

On the axes it is summed exactly at the frequencies n / T, of the points
less their mean density. The radial average
comes from the points' weights gathered onto a grid of side r / 8 and a fast
Fourier transform: the gathering scales the spectrum by a known factor and
folds in power from beyond the grid's Nyquist frequency (4 / r), the same for
every sampler, so that comparisons between samplers are not affected."""

from __future__ import annotations

import functools
from dataclasses import dataclass

import numpy as np

from .geometry import TilingGeometry

AXIS_TOP = 2.0  # the highest axis frequency, in units of 1 / r
GRID = 8  # grid cells along r
RADIAL_LOW = 0.05  # below this (in 1 / r) the taper's leakage from f = 0 shows
RADIAL_TOP = 2.0
RADIAL_BIN = 0.02


def taper(geometry: TilingGeometry, points: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The window's points and their Hann weights."""
    inside = points[geometry.in_window(points)]
    x0, x1, y0, y1 = geometry.window
    u = (inside[:, 0] - x0) / (x1 - x0)
    v = (inside[:, 1] - y0) / (y1 - y0)
    return inside, np.sin(np.pi * u) ** 2 * np.sin(np.pi * v) ** 2


def axis_harmonics(geometry: TilingGeometry) -> np.ndarray:
    """n = 1, 2, ... up to AXIS_TOP / r."""
    return np.arange(1, int(AXIS_TOP * geometry.tile_side / geometry.r) + 1)


def hann_transform(f: np.ndarray, start: float, length: float) -> np.ndarray:
    """The Fourier transform of the Hann taper sin^2(pi (x - start) / length)
    on [start, start + length] at frequencies f: the taper is 1/2 - e/4 - 1/e/4
    with e = exp(2 pi i (x - start) / length), each term a box's transform."""

    def box(g: np.ndarray) -> np.ndarray:
        return length * np.exp(-1j * np.pi * g * length) * np.sinc(g * length)

    step = 1.0 / length
    return np.exp(-2j * np.pi * f * start) * (0.5 * box(f) - 0.25 * box(f - step) - 0.25 * box(f + step))


def axis_periodogram(geometry: TilingGeometry, points: np.ndarray) -> np.ndarray:
    """The periodogram at (n / T, 0) and (0, n / T), averaged over the two
    axes, of the points less their mean density: the taper's own transform
    times the mean density is taken away, since at the lowest harmonics,
    a few frequency steps from 0, it would outweigh what the points hold."""
    inside, w = taper(geometry, points)
    harmonics = axis_harmonics(geometry)
    frequencies = harmonics / geometry.tile_side
    x0, x1, y0, y1 = geometry.window
    spans = ((x0, x1 - x0), (y0, y1 - y0))
    # The taper's integral is a quarter of the window's area.
    density = np.sum(w) / ((x1 - x0) * (y1 - y0) / 4.0)
    norm = np.sum(w * w)
    power = np.zeros(len(harmonics))
    for axis in (0, 1):
        (start, length), (_, across) = spans[axis], spans[1 - axis]
        mean_part = density * hann_transform(frequencies, start, length) * (across / 2.0)
        # exp(-2 pi i n x / T) as the n-th power of the first harmonic's, one
        # product a harmonic: far cheaper than an exponential each.
        first = np.exp(-2j * np.pi * inside[:, axis] / geometry.tile_side)
        term = w.astype(complex)
        for i in range(len(harmonics)):
            term *= first
            power[i] += abs(term.sum() - mean_part[i]) ** 2 / norm
    return power / 2.0


@dataclass(frozen=True)
class Spectrum:
    radial: np.ndarray  # mean periodogram in each radial bin
    image: np.ndarray  # the periodogram over |fx|, |fy| <= RADIAL_TOP / r, fx along the last axis
    frequency_step: tuple[float, float]  # (along fy, along fx), in 1 / r


def radial_bin_edges() -> np.ndarray:
    count = round((RADIAL_TOP - RADIAL_LOW) / RADIAL_BIN)
    return RADIAL_LOW + RADIAL_BIN * np.arange(count + 1)


def _smooth(n: int) -> int:
    """The least m >= n with no prime factor above 5."""
    while True:
        m = n
        for p in (2, 3, 5):
            while m % p == 0:
                m //= p
        if m == 1:
            return n
        n += 1


@functools.lru_cache(maxsize=4)
def _radial_bins(ny: int, nx: int, step: float) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The grid's frequencies (in 1 / r), each frequency's radial bin (the
    number of bins for those outside them all) and each bin's count."""
    fy = np.fft.fftfreq(ny, d=step)
    fx = np.fft.rfftfreq(nx, d=step)
    magnitude = np.hypot(fy[:, None], fx[None, :]).ravel()
    edges = radial_bin_edges()
    bins = len(edges) - 1
    which = np.digitize(magnitude, edges) - 1
    which[(which < 0) | (which >= bins)] = bins
    counts = np.bincount(which, minlength=bins + 1)[:bins]
    return fy, fx, which, counts


def spectrum(geometry: TilingGeometry, points: np.ndarray) -> Spectrum:
    inside, w = taper(geometry, points)
    x0, x1, y0, y1 = geometry.window
    h = geometry.r / GRID
    nx = int(np.ceil((x1 - x0) / h))
    ny = int(np.ceil((y1 - y0) / h))
    ix = np.minimum(((inside[:, 0] - x0) / h).astype(np.int64), nx - 1)
    iy = np.minimum(((inside[:, 1] - y0) / h).astype(np.int64), ny - 1)
    grid = np.bincount(iy * nx + ix, weights=w, minlength=nx * ny).reshape(ny, nx)
    # Padded with zeros to sizes whose prime factors are 2, 3 and 5, which the
    # transform takes fastest: the frequencies are sampled more finely, nothing else.
    ny, nx = _smooth(ny), _smooth(nx)
    power = np.abs(np.fft.rfft2(grid, s=(ny, nx))) ** 2 / np.sum(w * w)  # (ny, nx // 2 + 1)
    fy, fx, which, counts = _radial_bins(ny, nx, h / geometry.r)
    sums = np.bincount(which, weights=power.ravel(), minlength=len(counts) + 1)[: len(counts)]

    rows = np.abs(fy) <= RADIAL_TOP
    columns = fx <= RADIAL_TOP
    half = power[rows][:, columns]
    order = np.argsort(fy[rows])
    half = half[order]
    image = np.concatenate([half[::-1, :0:-1], half], axis=1)  # the other half by P(-f) = P(f)
    return Spectrum(sums / counts, image, (float(fy[1]), float(fx[1])))


def torus_periodogram(points: np.ndarray, width: float, height: float, frequencies: np.ndarray) -> np.ndarray:
    """P(k) = |sum_j exp(-2 pi i (kx x_j / width + ky y_j / height))|^2 / N
    of a point set on the torus [0, width) x [0, height), at integer
    frequencies k = (kx, ky), shape (m, 2). The box wraps, so its transform
    needs no taper: every exp(-2 pi i k . x) is periodic over it, the mean
    density's transform is exactly 0 at every k but 0, and the periodogram is
    the same wherever the origin is put."""
    k = np.asarray(frequencies, dtype=np.int64).reshape(-1, 2)
    top = int(np.max(np.abs(k))) if len(k) else 0
    along_x, along_y = (_orders(np.exp(-2j * np.pi * points[:, axis] / extent), top)
                        for axis, extent in ((0, width), (1, height)))
    sums = (along_x[k[:, 0] + top] * along_y[k[:, 1] + top]).sum(axis=1)
    return np.abs(sums) ** 2 / len(points)


def _orders(first: np.ndarray, top: int) -> np.ndarray:
    """first^n for n = -top, ..., top, row n + top: powers by products (their
    rounding grows with n, to some 1e-14 at the orders used here, far below
    the periodogram's noise), far cheaper than an exponential each."""
    powers = np.empty((2 * top + 1, len(first)), dtype=complex)
    powers[top] = 1.0
    for n in range(1, top + 1):
        powers[top + n] = powers[top + n - 1] * first
        powers[top - n] = np.conj(powers[top + n])
    return powers
