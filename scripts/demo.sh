#!/usr/bin/env bash
# The demo, from a fresh clone: installs the module with the demo extras into
# .venv, generates a point set, prints its figures and writes the pictures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/find-python.sh

ensure_venv "$root"
"$VENV_PY" -m pip install --quiet ".[demo]"
"$VENV_PY" examples/demo.py --out "$root/out" "$@"
