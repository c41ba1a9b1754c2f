"""The C++ library against C++ Bridson samplers, the textbook form and the
tuned one, as the C++ program bench/cpp/library_vs_bridson.cpp printed it in
the same run of bench.sh (its own turns, in one process without Python)."""

from __future__ import annotations

from report.measured import Measured


def section(measured: Measured) -> list[str]:
    if measured.cpp_yardstick is None:
        return []
    return ["### From C++: quorvel::Sampler against a textbook and a tuned Bridson (bench/cpp/library_vs_bridson.cpp)", ""] + (
        measured.cpp_yardstick.rstrip("\n").splitlines()
    )
