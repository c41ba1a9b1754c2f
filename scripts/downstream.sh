#!/usr/bin/env bash
# The C++ library as its users get it. Builds and installs the library alone
# (no Python, no test tools on the way) into a temporary prefix, static and
# shared; builds the downstream project of tests/downstream against each with
# find_package, through add_subdirectory and FetchContent of this tree, and its
# program once with nothing but pkg-config; links an archive built by Clang
# with GCC and with Clang, neither with link-time optimisation; runs each
# build on the table of known answers; and checks that every build prints the
# same lines as the Python module for the same runs, that the README's example
# prints what the module gives, that a program sampling in a static
# initialiser prints the module's points against either library, and that the
# C++ example writes the same picture, byte for byte, as its Python twin.
#
#     scripts/downstream.sh     (QUORVEL_PYTHON: an interpreter with the module; default .venv/bin/python)
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
python="${QUORVEL_PYTHON:-$root/.venv/bin/python}"
table="$root/tests/known_answers/known_answers.txt"
ensure_job_slots
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-downstream.XXXXXX")"
trap 'rm -rf "$work"; remove_job_slots' EXIT

step() { printf '\n== %s\n' "$*"; }

# The library alone: configured without the developers' options, so without Python.
install_library() {
    local name="$1"; shift
    step "library ($name): configure, build, install into $work/$name"
    cmake -S "$root" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$work/$name" "$@"
    with_job_slot cmake --build "$work/build-$name"
    cmake --install "$work/build-$name"
    if grep -q '^\(Python\|GTest\|benchmark\)' "$work/build-$name/CMakeCache.txt"; then
        echo "the library's build looked for Python or a test tool" >&2
        exit 1
    fi
}

# The downstream project: configure, build, reproduce the table into OUT.
downstream() {
    local name="$1" out="$2"; shift 2
    step "downstream ($name): configure, build, run"
    cmake -S "$root/tests/downstream" -B "$work/downstream-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    with_job_slot cmake --build "$work/downstream-$name"
    "$work/downstream-$name/reproduce_known_answers" "$table" >"$out"
    cat "$out"
}

install_library static
downstream find_package-static "$work/static.txt" -DCMAKE_PREFIX_PATH="$work/static"

install_library shared -DBUILD_SHARED_LIBS=ON
downstream find_package-shared "$work/shared.txt" -DCMAKE_PREFIX_PATH="$work/shared"

# A program that samples in a static initialiser, before main: against the
# archive its initialiser may run before any of the library's.
step "sampling while the program starts, against the static and the shared library"
for build in static shared; do
    "$work/downstream-find_package-$build/sample_while_starting" | tee "$work/while-starting-$build.txt"
done
"$python" - "$work/while-starting-static.txt" "$work/while-starting-shared.txt" <<'EOF'
import hashlib, struct, sys
from quorvel_sampling import QuorvelSampler
points = QuorvelSampler(20.0, 20.0, 1.0, seed=7).generate()
digest = hashlib.sha256(b"".join(struct.pack("<dd", x, y) for x, y in points)).hexdigest()
expected = f"20 x 20, r 1, seed 7, sampled while starting: {len(points)} points, sha256 {digest}\n"
for path in sys.argv[1:]:
    if open(path, encoding="utf-8").read() != expected:
        sys.exit(f"{path}: the program printed something else than the module's {expected!r}")
print("both as the module's")
EOF
# The shared object exports the C++ interface (the sequential sampler's and
# the tiled fill's) and nothing else: no name of
# the engine, and no type information of the standard library's inline types
# that its code instantiates (a handler elsewhere matches those by name).
library="$(find "$work/shared" -name 'libquorvel_sampling.so.*.*.*' | head -n 1)"
exported="$(nm -D --defined-only -C "$library" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }')"
echo "exported by $(basename "$library"):"
sed 's/^/    /' <<<"$exported"
if grep -v '^quorvel::\(Sampler\|PanicError\|set_failure_reports\|Tiling::\|Tile::\|fill_tiled(\)\|^\(typeinfo\|typeinfo name\|vtable\) for quorvel::PanicError$' <<<"$exported"; then
    echo "the shared library exports names beyond its interface (above)" >&2
    exit 1
fi
# macOS's linker exports by a list of patterns of mangled names of its own
# (src/cxx/exports.txt, which nothing here links with): it must match every
# name this one exports, with the underscore that Mach-O puts before each, or
# a program linked against the dylib misses what the list left out (the const
# members, whose names begin __ZNK, once did).
unlisted=""
while read -r name; do
    listed=0
    while read -r pattern; do
        # shellcheck disable=SC2053 # the pattern is a glob
        [[ "_$name" == $pattern ]] && { listed=1; break; }
    done <"$root/src/cxx/exports.txt"
    [ "$listed" = 1 ] || unlisted+="    _$name"$'\n'
done < <(nm -D --defined-only "$library" | awk '{ print $3 }')
if [ -n "$unlisted" ]; then
    printf 'src/cxx/exports.txt leaves out names that the interface exports:\n%s' "$unlisted" >&2
    exit 1
fi

downstream add_subdirectory "$work/subdirectory.txt" -DQUORVEL_SOURCE_DIR="$root"
downstream FetchContent "$work/fetchcontent.txt" -DQUORVEL_FETCH_SOURCE_DIR="$root"

# Where there is one, by another compiler than the library's: the archive
# holds ordinary code beside that for link-time optimisation.
cxx=c++
command -v clang++-16 >/dev/null && cxx=clang++-16
step "pkg-config: one $cxx command against the static prefix"
export PKG_CONFIG_PATH="$(dirname "$(find "$work/static" -name quorvel_sampling.pc)")"
echo "pkg-config --cflags --libs quorvel_sampling: $(pkg-config --cflags --libs quorvel_sampling)"
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 -O2 -I"$root/tests/known_answers" "$root/tests/downstream/reproduce_known_answers.cpp" \
    $(pkg-config --cflags --libs quorvel_sampling) -o "$work/pkg-config-program"
"$work/pkg-config-program" "$table" >"$work/pkg-config.txt"

# An archive that Clang built and installed, linked as any user would: by
# GCC, and by Clang without link-time optimisation, through pkg-config, and by
# GCC through find_package. Clang 16 writes no objects with ordinary code
# beside its bitcode, so the installed archive must have been built without
# link-time optimisation for any of these to link.
if ! command -v clang++-16 >/dev/null; then
    echo "the Clang-built archive needs clang++-16 (scripts/lib/system-packages.sh installs it)" >&2
    exit 1
fi
install_library clang-static -DCMAKE_CXX_COMPILER=clang++-16
clang_archive="$(find "$work/clang-static" -name libquorvel_sampling.a)"
clang_pc_path="$(dirname "$(find "$work/clang-static" -name quorvel_sampling.pc)")"
for linker in g++ clang++-16; do
    step "pkg-config: one $linker command, without -flto, against the archive Clang built"
    # shellcheck disable=SC2046 # the flags are words
    PKG_CONFIG_PATH="$clang_pc_path" "$linker" -std=c++20 -O2 -I"$root/tests/known_answers" \
        "$root/tests/downstream/reproduce_known_answers.cpp" \
        $(PKG_CONFIG_PATH="$clang_pc_path" pkg-config --cflags --libs quorvel_sampling) \
        -o "$work/clang-archive-$linker"
    "$work/clang-archive-$linker" "$table" >"$work/clang-archive-$linker.txt"
    echo "$linker linked $(basename "$clang_archive") built by Clang: $(wc -l <"$work/clang-archive-$linker.txt") runs"
done
downstream find_package-clang-archive-g++ "$work/clang-archive-find_package.txt" \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$work/clang-static"

step "README: the example of \"From C++\", built with pkg-config"
"$python" - "$root/README.md" "$work/readme_example.cpp" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text[text.index("\n## From C++\n"):]
section = section[:section.index("\n## ", 1)]
# The section's first program, ~/app/app.cpp: the one whose points the module
# gives too (readme-cpp.sh builds and runs every program of the section).
example = re.search(r"`~/app/app\.cpp`:\n\n```cpp\n(.*?)^```$", section, re.M | re.S)[1]
open(sys.argv[2], "w", encoding="utf-8").write(example)
EOF
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 -O2 "$work/readme_example.cpp" $(pkg-config --cflags --libs quorvel_sampling) -o "$work/readme_example"
"$work/readme_example" | tee "$work/readme_example.txt"
"$python" - "$work/readme_example.txt" <<'EOF'
import sys
from quorvel_sampling import QuorvelSampler
points = QuorvelSampler(100.0, 50.0, 2.0, seed=42).generate()
expected = "%d points, the first at (%.17g, %.17g)\n" % (len(points), *points[0])
printed = open(sys.argv[1], encoding="utf-8").read()
if printed != expected:
    sys.exit(f"the README's example printed {printed!r}; the module gives {expected!r}")
print("the same as the module's")
EOF

step "Python: the same runs through the module"
"$python" - "$table" >"$work/python.txt" <<'EOF'
import hashlib, struct, sys
from quorvel_sampling import QuorvelSampler

for line in open(sys.argv[1], encoding="ascii"):
    fields = line.split()
    if not fields or fields[0] != "run":
        continue
    width, height, r, seed = fields[1:5]
    points = QuorvelSampler(float(width), float(height), float(r), int(seed)).generate()
    digest = hashlib.sha256(b"".join(struct.pack("<dd", x, y) for x, y in points)).hexdigest()
    print("run", width, height, r, seed, len(points), digest)
EOF
cat "$work/python.txt"
for build in static shared subdirectory fetchcontent pkg-config \
             clang-archive-g++ clang-archive-clang++-16 clang-archive-find_package; do
    if ! cmp -s "$work/python.txt" "$work/$build.txt"; then
        echo "the $build build of the C++ library and the Python module differ:" >&2
        diff "$work/python.txt" "$work/$build.txt" >&2 || true
        exit 1
    fi
done
echo "C++ (static, shared, add_subdirectory, FetchContent, pkg-config; Clang's archive by GCC, Clang and find_package) and Python: identical, $(wc -l <"$work/python.txt") runs"

step "example: examples/terrazzo_svg.cpp"
"$work/downstream-find_package-static/terrazzo_svg" --out "$work/terrazzo.svg" --width 120 --height 80 --r 2 --seed 3
"$python" "$root/examples/terrazzo_svg.py" --out "$work/terrazzo-python.svg" --width 120 --height 80 --r 2 --seed 3
if ! cmp "$work/terrazzo.svg" "$work/terrazzo-python.svg"; then
    echo "the C++ example and its Python twin wrote different pictures for the same arguments" >&2
    exit 1
fi
echo "the C++ example's picture is byte for byte its Python twin's"
