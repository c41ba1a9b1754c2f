#!/usr/bin/env bash
# The whole test suite, from a fresh clone: builds the sdist and from it the
# repaired manylinux wheel (wheel.sh), installs that wheel into .venv, builds
# and runs the C++ tests (ctest), then the Python tests (pytest), the property
# tests once more at 10 000 examples each, the known answers in builds of other
# compilers, levels and architectures (cross-check.sh), and finally everything
# again under AddressSanitizer and UndefinedBehaviorSanitizer (sanitize.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/find-python.sh
source scripts/ensure-system-library.sh

ensure_venv "$root"
# The suite runs on the wheel that would be published. Its version does not
# change between builds, so the module itself is reinstalled by force.
wheel="$(bash scripts/wheel.sh)"
"$VENV_PY" -m pip install --quiet "$wheel[test]"
"$VENV_PY" -m pip install --quiet --force-reinstall --no-deps "$wheel"
export QUORVEL_WHEEL="$wheel"
export PATH="$root/.venv/bin:$PATH"

ensure_gtest
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp-tests
ctest --test-dir build/cpp-tests --output-on-failure -j "$(nproc)"

"$VENV_PY" -m pytest -q tests/python

QUORVEL_HYPOTHESIS_PROFILE=thorough "$VENV_PY" -m pytest -q -m hypothesis tests/python/test_properties.py

# The C++ library installed, found and linked as its users do, against the module.
QUORVEL_PYTHON="$VENV_PY" bash scripts/downstream.sh

bash scripts/cross-check.sh

bash scripts/sanitize.sh
