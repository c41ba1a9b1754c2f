"""The peak resident memory of one fill, and the memory the machine has
available. Standard library only: the worker processes probe their own fills."""

from __future__ import annotations

import resource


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
