#!/usr/bin/env bash
# The demo, from a fresh clone: installs the module with the demo extras into
# .venv, generates a point set, prints its figures and writes the pictures.
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"

echo "demo: setting up .venv and building the module (under a minute; pip prints nothing meanwhile)" >&2
ensure_venv "$root"
# numpy and matplotlib, and the module's build backend, CMake and Ninja, at
# the versions of constraints.txt.
pip_install_pinned ".[demo]"
echo "demo: built; filling 1000 x 1000" >&2
"$VENV_PY" examples/demo.py --out "$root/out" "$@"
