"""Pieces shared by the benchmark driver (run.py) and its worker processes
(worker.py): the point-set digest, the memory probes and the machine facts.
Standard library only, so that a run without the peers needs nothing else."""

from __future__ import annotations

import hashlib
import itertools
import os
import platform
import resource
import struct
import sys
from collections.abc import Iterable, Sequence

# Points hashed per struct.pack call: bounds the extra memory of a digest to a
# few tens of megabytes whatever the size of the point set.
_DIGEST_CHUNK = 1 << 20


def point_digest(points: Sequence[tuple[float, float]]) -> str:
    """sha256 of the points packed as little-endian doubles x0, y0, x1, y1, ...

    The same value as hashing struct.pack('<%dd' % (2 * n), *flat) at once,
    computed chunk by chunk."""
    digest = hashlib.sha256()
    for start in range(0, len(points), _DIGEST_CHUNK):
        chunk = points[start : start + _DIGEST_CHUNK]
        flat: Iterable[float] = itertools.chain.from_iterable(chunk)
        digest.update(struct.pack("<%dd" % (2 * len(chunk)), *flat))
    return digest.hexdigest()


def run_key(width: int, height: int, r: float, seed: int) -> str:
    """The name of one sampler's arguments in digests.json."""
    return f"{width}x{height}_r{r:g}_seed{seed}"


def _status_kib(field: str) -> int | None:
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                name, _, value = line.partition(":")
                if name == field:
                    return int(value.split()[0])
    except OSError:
        return None
    return None


class PeakProbe:
    """Measures the peak resident set size reached between start() and stop(),
    above the resident size at start().

    Preferred: reset the kernel's high-water mark (writing 5 to
    /proc/self/clear_refs sets VmHWM to the current VmRSS), then read VmHWM.
    Fallback: getrusage's ru_maxrss, which cannot be reset; in a fresh process
    its value before start() is close to the resident size then."""

    def __init__(self) -> None:
        self.method = ""
        self._rss_before = 0

    def start(self) -> None:
        try:
            with open("/proc/self/clear_refs", "w", encoding="ascii") as clear:
                clear.write("5")
            hwm, rss = _status_kib("VmHWM"), _status_kib("VmRSS")
            if hwm is None or rss is None or hwm > rss + 64:
                raise OSError("VmHWM was not reset")
            self.method = "VmHWM after clear_refs 5"
            self._rss_before = rss
        except OSError:
            self.method = "ru_maxrss"
            self._rss_before = _status_kib("VmRSS") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    def stop(self) -> dict[str, int | str]:
        """Returns rss_before_kib, peak_kib (absolute) and the method used."""
        if self.method.startswith("VmHWM"):
            peak = _status_kib("VmHWM") or 0
        else:
            # ru_maxrss never falls below the resident size at start(); a higher
            # peak before start() makes this an upper bound.
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return {"rss_before_kib": self._rss_before, "peak_kib": peak, "method": self.method}


def mem_available_bytes() -> int | None:
    """MemAvailable from /proc/meminfo, or None where there is no such file."""
    try:
        with open("/proc/meminfo", encoding="ascii") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def _cpu_model() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return " ".join(line.split(":", 1)[1].split())
    except OSError:
        pass
    return platform.processor() or platform.machine()


def _cache_size(level: int) -> str:
    # sysfs describes the caches of cpu0; index numbers differ between kernels,
    # so look the level up instead of assuming it.
    base = "/sys/devices/system/cpu/cpu0/cache"
    try:
        for index in sorted(os.listdir(base)):
            path = os.path.join(base, index)
            with open(os.path.join(path, "level"), encoding="ascii") as f:
                if int(f.read()) != level:
                    continue
            with open(os.path.join(path, "type"), encoding="ascii") as f:
                if f.read().strip() == "Instruction":
                    continue
            with open(os.path.join(path, "size"), encoding="ascii") as f:
                text = f.read().strip()
            if text.endswith("K"):
                kib = int(text[:-1])
                return "%g MiB" % (kib / 1024) if kib >= 1024 else "%d KiB" % kib
            return text
    except (OSError, ValueError):
        pass
    return "?"


def machine_facts() -> dict[str, str]:
    """What a reader needs to judge the figures: processor, caches, load."""
    load = os.getloadavg() if hasattr(os, "getloadavg") else (0.0, 0.0, 0.0)
    available = mem_available_bytes()
    return {
        "cpu": _cpu_model(),
        "cpus": str(os.cpu_count()),
        "l2": _cache_size(2),
        "l3": _cache_size(3),
        "load": "%.1f %.1f %.1f" % load,
        "mem_available": "?" if available is None else "%.1f GiB" % (available / 2**30),
        "python": "%s %s" % (platform.python_implementation(), platform.python_version()),
        "kernel": platform.release(),
        "byteorder": sys.byteorder,
    }
