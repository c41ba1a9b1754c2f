"""What a reader needs to judge the figures: the processor, its caches, the
interpreter, the kernel, the load and the memory available."""

from __future__ import annotations

import os
import platform
import sys

from peak_memory import mem_available_bytes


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
