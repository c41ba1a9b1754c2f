"""The markdown report of a run, one section a file. compose() writes the
sections in the order of SECTIONS, a blank line between them; a section that
has nothing to say (the random stream without the C++ benchmark) is left out.
A new section is one more file with a section(measured) function, named here."""

from __future__ import annotations

from report import (
    cpp_yardstick_table,
    fills_table,
    machine_notes,
    random_stream_table,
    ratios_table,
    summary_table,
    tiled_fill_table,
)
from report.measured import Measured

SECTIONS = (summary_table, fills_table, ratios_table, cpp_yardstick_table, tiled_fill_table, random_stream_table, machine_notes)


def compose(measured: Measured) -> str:
    sections = [lines for lines in (section.section(measured) for section in SECTIONS) if lines]
    return "\n\n".join("\n".join(lines) for lines in sections) + "\n"
