# Sourced by the project's scripts: packages from PyPI go into .venv at the
# versions of constraints.txt, and only where that is safe. scripts/test.sh
# installs every one of them in its first stage and exports
# QUORVEL_VENV_FROZEN=1 to the stages after it, which run side by side and
# share .venv: a pip run there would replace files that another stage is
# executing (zig's launcher, seen as "Text file busy"), so in them a missing
# or other version is an error that names the package, never an install.
# A script run on its own installs what it lacks, from the same file.

# The requirements of one extra of pyproject.toml (test, demo, bench, ...),
# one a line; with names after it, only the requirements of those packages.
extra_requirements() {
    "$VENV_PY" - "$root/pyproject.toml" "$@" <<'EOF'
import re, sys, tomllib
path, extra, *wanted = sys.argv[1:]
with open(path, "rb") as file:
    for requirement in tomllib.load(file)["project"]["optional-dependencies"][extra]:
        if not wanted or re.match(r"[A-Za-z0-9._-]+", requirement)[0] in wanted:
            print(requirement)
EOF
}

# pip_install_pinned ARGUMENTS...: pip install into .venv, every package at
# its version in constraints.txt. --build-constraint carries the pins into
# the environment where pip builds a package from source (`pip install .`):
# pip 26 applies --constraint to what it installs, not to what a build
# installs.
pip_install_pinned() {
    "$VENV_PY" -m pip install --quiet --constraint "$root/constraints.txt" \
        --build-constraint "$root/constraints.txt" "$@"
}

# compare_with_pins lacking REQUIREMENT...: prints the requirements whose
# package is not in .venv at its pinned version, one a line (each package
# must be pinned). compare_with_pins all: fails, naming them, when .venv
# holds any package at a version that constraints.txt does not give, the
# module itself aside (scripts/demo.sh and scripts/bench.sh install it
# there): a package that a new release of another brings in would otherwise
# come at whatever version the registry offers on the day.
compare_with_pins() {
    "$VENV_PY" - "$root/constraints.txt" "$@" <<'PYTHON'
import re, sys
from importlib import metadata


def key(name):
    return re.sub(r"[-_.]+", "-", name).lower()


pins = {}
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.split("#")[0].strip()
    if line:
        name, version = line.split("==")
        pins[key(name)] = version
mode, requirements = sys.argv[2], sys.argv[3:]
if mode == "lacking":
    for requirement in requirements:
        name = re.match(r"[A-Za-z0-9._-]+", requirement)[0]
        if key(name) not in pins:
            sys.exit(f"{name} has no version in constraints.txt: add it there")
        try:
            installed = metadata.version(name)
        except metadata.PackageNotFoundError:
            installed = None
        if installed != pins[key(name)]:
            print(requirement)
else:
    off = sorted(f"{d.metadata['Name']}=={d.version} (constraints.txt: {pins.get(key(d.metadata['Name']), 'none')})"
                 for d in metadata.distributions()
                 if key(d.metadata["Name"]) != "quorvel-sampling" and pins.get(key(d.metadata["Name"])) != d.version)
    if off:
        sys.exit(".venv holds packages at versions that constraints.txt does not give:\n  " + "\n  ".join(off)
                 + "\n(a package that the test command's own brought in belongs in constraints.txt;"
                 " one installed by hand, uninstall, or remove .venv)")
PYTHON
}

# ensure_python_packages REQUIREMENT...: each package in .venv at its pinned
# version (a requirement may name extras, as "dask[array,distributed]").
ensure_python_packages() {
    local lacking
    lacking="$(compare_with_pins lacking "$@")" || return 1
    [ -n "$lacking" ] || return 0
    if [ -n "${QUORVEL_VENV_FROZEN:-}" ]; then
        echo "$root/.venv lacks the pinned version of: $(tr '\n' ' ' <<<"$lacking")" >&2
        echo "(scripts/test.sh installs every package of constraints.txt in its python-env stage; no later stage installs into .venv)" >&2
        return 1
    fi
    local requirements
    mapfile -t requirements <<<"$lacking"
    echo "installing into $root/.venv, at the versions of constraints.txt: ${requirements[*]}" >&2
    pip_install_pinned "${requirements[@]}"
}
