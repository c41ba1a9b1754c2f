# Sourced by the project's scripts: sets PYTHON_BIN to a CPython 3.13 interpreter.
# Order: $PYTHON if set, then `python3.13` if it actually runs (a pyenv shim may
# exist without answering), then pyenv's own 3.13, then the system's.
is_python313() {
    "$@" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' >/dev/null 2>&1
}

find_python313() {
    if [ -n "${PYTHON:-}" ]; then
        if is_python313 "$PYTHON"; then PYTHON_BIN="$PYTHON"; return 0; fi
        echo "PYTHON=$PYTHON is not a CPython 3.13 interpreter" >&2
        return 1
    fi
    if is_python313 python3.13; then PYTHON_BIN="$(command -v python3.13)"; return 0; fi
    if command -v pyenv >/dev/null 2>&1; then
        local root candidate
        root="$(pyenv root 2>/dev/null)"
        for candidate in "$root"/versions/3.13*/bin/python3.13; do
            if [ -x "$candidate" ] && is_python313 "$candidate"; then PYTHON_BIN="$candidate"; return 0; fi
        done
    fi
    for candidate in /usr/bin/python3.13 /usr/local/bin/python3.13; do
        if is_python313 "$candidate"; then PYTHON_BIN="$candidate"; return 0; fi
    done
    echo "CPython 3.13 not found: install it, or set PYTHON to its path" >&2
    return 1
}

# Creates (once) the project's virtual environment in .venv, with the pip of
# constraints.txt, and sets VENV_PY. While scripts/test.sh runs its stages
# (QUORVEL_VENV_FROZEN, scripts/lib/pinned-packages.sh), .venv is its first
# stage's to make: a later stage that finds none stops.
ensure_venv() {
    local root="$1"
    find_python313 || return 1
    if [ ! -x "$root/.venv/bin/python" ] || ! is_python313 "$root/.venv/bin/python"; then
        if [ -n "${QUORVEL_VENV_FROZEN:-}" ]; then
            echo "$root/.venv has no CPython 3.13, and no stage after scripts/test.sh's python-env may make it" >&2
            return 1
        fi
        rm -rf "$root/.venv"
        "$PYTHON_BIN" -m venv "$root/.venv" || return 1
        "$root/.venv/bin/python" -m pip install --quiet --constraint "$root/constraints.txt" --upgrade pip || return 1
    fi
    VENV_PY="$root/.venv/bin/python"
}
