"""The machine and the versions the figures were taken with."""

from __future__ import annotations

import os

from plan import LABELS
from report.measured import Measured
from worker_processes import OPENBLAS_OVERRIDES


def section(measured: Measured) -> list[str]:
    facts = measured.facts
    out = ["### Machine", ""]
    out.append(
        f"- {facts['cpu']}, {facts['cpus']} logical CPUs (shared with other work), L2 {facts['l2']} per core, "
        f"L3 {facts['l3']}; {facts['python']}, Linux {facts['kernel']}."
    )
    out.append(f"- Load average at start {facts['load']}, at end {facts['load_end']}; memory available at start {facts['mem_available']}.")
    for impl, data in measured.info.items():
        extra = ""
        if "numpy" in data:
            extra = f", numpy {data['numpy']}; BLAS: {'; '.join(data.get('blas', [])) or 'none loaded'}"
        out.append(f"- {LABELS[impl]} {data.get('version', '?')}{extra}.")
    overridden = [name for name in OPENBLAS_OVERRIDES if name in os.environ]
    if overridden:
        out.append(f"- {' and '.join(overridden)} set in this environment; unset for the scipy worker.")
    return out
