#!/usr/bin/env bash
# The same bits from every build: the engine and the random source built by
# GCC and Clang 16, each at -O0, at -O3 and at -O3 -march=native; cross-built
# for aarch64 and for s390x (big-endian), statically linked and run under
# qemu-user; for Windows x86-64 by MinGW-w64 GCC, statically linked and run
# under Wine; for musl x86-64 by zig c++, statically linked and run here; and
# for macOS on arm64 and x86-64 by zig c++, compiled and linked but not run
# (nothing here runs a Mach-O program).
#
# Each build that runs runs tests/known_answers/check_known_answers over the
# table of known answers (the sequential sampler's runs, and the tiled fill's
# with one worker thread and with three), the x86-64 ones once for every
# refill form and every block-scan form this processor can run, and the program that samples
# in a static initialiser (tests/downstream/sample_while_starting), whose line
# must be the same in every build; the Windows build runs the C++ interface's
# tests (tests/cpp/api_test) too. Every run must match. Also checked: a target
# that evaluates doubles in a wider format (x87) does not compile.
# Run by scripts/test.sh; the builds go on side by side, their compilers
# sharing the job slots of scripts/lib/job-slots.sh.
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
ensure_cross_tools
# CMake, Ninja and zig from .venv, at the versions of constraints.txt.
ensure_venv "$root" && ensure_python_packages cmake ninja ziglang
export PATH="$root/.venv/bin:$PATH"
ensure_job_slots

table="$root/tests/known_answers/known_answers.txt"
out="$root/build/cross"
tools="$out/tools"
mkdir -p "$out" "$tools"

# NAME | COMPILER | FLAGS | SYSTEM (empty: this one) | PROCESSOR | HOW IT RUNS
#   here: on this machine, every form; qemu-*: under that emulator;
#   wine: under Wine, every form; not-run: compiled and linked only.
# A compiler zig:TARGET is zig c++ for that target.
builds=(
    "gcc-O0|g++|-O0|||here"
    "gcc-O3|g++|-O3|||here"
    "gcc-O3-native|g++|-O3 -march=native|||here"
    "clang16-O0|clang++-16|-O0|||here"
    "clang16-O3|clang++-16|-O3|||here"
    "clang16-O3-native|clang++-16|-O3 -march=native|||here"
    "aarch64-gcc-O3|aarch64-linux-gnu-g++|-O3|Linux|aarch64|qemu-aarch64-static"
    "s390x-gcc-O3|s390x-linux-gnu-g++|-O3|Linux|s390x|qemu-s390x-static"
    "windows-x86_64-mingw-O3|x86_64-w64-mingw32-g++-posix|-O3|Windows|x86_64|wine"
    "musl-x86_64-zig-O3|zig:x86_64-linux-musl|-O3|Linux|x86_64|here"
    "macos-arm64-zig-O3|zig:aarch64-macos|-O3|Darwin|arm64|not-run"
    "macos-x86_64-zig-O3|zig:x86_64-macos|-O3|Darwin|x86_64|not-run"
)

# zig's compiler for each target, its archiver and its indexer as the single
# commands CMake expects, written before any build starts.
zig_tool() {
    printf '#!/bin/sh\nexec %q -m ziglang %s "$@"\n' "$root/.venv/bin/python" "${*:2}" >"$tools/$1"
    chmod +x "$tools/$1"
}
zig_tool zig-ar ar
zig_tool zig-ranlib ranlib
for build in "${builds[@]}"; do
    IFS='|' read -r _ compiler _ <<<"$build"
    [[ "$compiler" == zig:* ]] && zig_tool "zig-c++-${compiler#zig:}" c++ -target "${compiler#zig:}"
done

# Wine keeps its Windows installation (the prefix) in a temporary directory
# of its own, so that the run needs nothing of the user's; its first start
# creates it, which takes seconds to minutes, so it is made while the
# compilers work. The prefix maps a drive to / by a symbolic link, which a
# tool walking the clone (the sdist's file search) would follow into the whole
# file system: outside the clone, even a run that is killed before its clean-up
# leaves no such link in the tree.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
# Creating the prefix took 10 s on an idle machine here, and each program of
# the Windows build runs in under 5 s; a limit thirty times that still
# passes a machine as loaded as the test command makes it, while a Wine that
# hangs (a wineserver that never answers) ends the stage instead of blocking it.
wine_limit=300

# The Windows programs run under one persistent wineserver, through
# run_wine (scripts/lib/wine.sh). The README's Windows steps, which
# readme-cpp.sh runs beside this, use another prefix and so another server,
# which stop_wine_server leaves alone.
wine_scratch="$out"
source scripts/lib/wine.sh
trap 'stop_wine_server; rm -rf "$WINEPREFIX"; remove_job_slots' EXIT

# GoogleTest for the Windows build's interface tests, from the sources of
# Debian's googletest package, built by the same cross compiler.
windows_gtest() {
    local prefix="$out/windows-gtest"
    [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && { echo "$prefix"; return; }
    cmake -S /usr/src/googletest -B "$out/windows-gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DBUILD_GMOCK=OFF \
          -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
          -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-deprecated >/dev/null
    with_job_slot cmake --build "$out/windows-gtest-build" >/dev/null
    cmake --install "$out/windows-gtest-build" >/dev/null
    echo "$prefix"
}

# Builds one configuration and runs what it can; its output goes to NAME.log,
# the line of the program that samples while starting to NAME.starting.
build_and_check() {
    local name compiler flags system processor runs
    IFS='|' read -r name compiler flags system processor runs <<<"$1"
    local dir="$out/$name" exe="" version
    local configure=(-DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$flags" -DQUORVEL_BUILD_MODULE=OFF
                     -DQUORVEL_BUILD_KNOWN_ANSWERS=ON)
    local targets=(check_known_answers sample_while_starting)
    if [[ "$compiler" == zig:* ]]; then
        local target="${compiler#zig:}"
        compiler="$tools/zig-c++-$target"
        configure+=(-DCMAKE_AR="$tools/zig-ar" -DCMAKE_RANLIB="$tools/zig-ranlib")
        version="zig c++ $("$root/.venv/bin/python" -m ziglang version) for $target"
    else
        version="$("$compiler" --version | head -n 1)"
    fi
    if [ -n "$system" ]; then
        configure+=(-DCMAKE_SYSTEM_NAME="$system" -DCMAKE_SYSTEM_PROCESSOR="$processor")
        # macOS links its C library dynamically, as every program there does.
        [ "$system" = Darwin ] || configure+=(-DCMAKE_EXE_LINKER_FLAGS=-static)
    fi
    if [ "$system" = Windows ]; then
        exe=.exe
        start_wine_server
        "$wine" wineboot --init >/dev/null 2>&1 &
        configure+=(-DQUORVEL_BUILD_TESTS=ON -DCMAKE_PREFIX_PATH="$(windows_gtest)"
                    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
        targets+=(api_test)
    fi
    local how
    case "$runs" in
        here) how="${system:+static, }run here" ;;
        wine) how="static, under Wine" ;;
        not-run) how="compiled and linked, not run" ;;
        *) how="static, under $runs" ;;
    esac
    {
        echo "== $name: $version, $flags, $how"
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" "${configure[@]}" >/dev/null
        with_job_slot cmake --build "$dir" --target "${targets[@]}" >/dev/null
        local check="$dir/tests/known_answers/check_known_answers$exe"
        local starting="$dir/tests/known_answers/sample_while_starting$exe"
        case "$runs" in
            here)
                "$check" --each-form "$table"
                "$starting" | tee "$out/$name.starting"
                ;;
            wine)
                wait  # for the prefix
                run_wine --prints "$check" --each-form "$table" || exit 1
                run_wine --prints "$starting" | tee "$out/$name.starting" || exit 1
                # The interface's own tests: known answers through
                # quorvel::Sampler, unseeded samplers, every exception.
                run_wine --prints "$dir/tests/cpp/api_test.exe" >"$out/$name-api_test.log" 2>&1 ||
                    { cat "$out/$name-api_test.log"; exit 1; }
                echo "api_test: $(grep -E '^\[  PASSED  \]' "$out/$name-api_test.log")"
                # The installed archive linked as a project without CMake links
                # it, by its pkg-config file alone: it must name the system
                # libraries the archive needs, and give the same points.
                cmake --install "$dir" --prefix "$dir/installed" >/dev/null
                local pc_path="$dir/installed/lib/pkgconfig" printed
                "$compiler" -std=c++20 -O2 -static -I"$root/tests/known_answers" \
                    "$root/tests/downstream/sample_while_starting.cpp" \
                    $(PKG_CONFIG_PATH="$pc_path" pkg-config --cflags --libs quorvel_sampling) \
                    -o "$dir/pkg-config-starting$exe"
                # Its points are compared only when it ran: run_wine has said why it did not.
                printed="$(run_wine --prints "$dir/pkg-config-starting$exe")" || exit 1
                [ "$printed" = "$(cat "$out/$name.starting")" ] ||
                    { echo "linked by its pkg-config file, the archive gives other points: $printed" >&2; exit 1; }
                echo "pkg-config: the installed archive links and gives the same points"
                stop_wine_server
                ;;
            not-run)
                for program in "$check" "$starting"; do
                    echo "$(basename "$program"): $(file -b "$program" | cut -d, -f1), compiled and linked, not run"
                done
                ;;
            *)
                "$runs" "$check" "$table"
                "$runs" "$starting" | tee "$out/$name.starting"
                ;;
        esac
    } >"$out/$name.log" 2>&1
}

# Each build leaves its exit status in NAME.status. zig's builds go one after
# another, beside the others, in a cache of this run's own: zig locks what it
# builds into its cache (the C and C++ runtimes of each target), and two zig
# processes that fill one cache at once were seen to deadlock, each holding a
# lock the other waits for, as when two runs share the user's cache.
export ZIG_GLOBAL_CACHE_DIR="$out/zig-cache" ZIG_LOCAL_CACHE_DIR="$out/zig-cache"
build_recording_status() {
    local status=0
    set +e
    (build_and_check "$1")
    status=$?
    set -e
    echo "$status" >"$out/${1%%|*}.status"
}
zig_builds=()
for build in "${builds[@]}"; do
    name="${build%%|*}"
    rm -f "$out/$name.starting" "$out/$name.status"
    IFS='|' read -r _ compiler _ <<<"$build"
    if [[ "$compiler" == zig:* ]]; then
        zig_builds+=("$build")
    else
        build_recording_status "$build" &
    fi
done
(for build in "${zig_builds[@]}"; do build_recording_status "$build"; done) &
wait

failed=()
reference=""
for build in "${builds[@]}"; do
    name="${build%%|*}"
    runs="${build##*|}"
    log="$out/$name.log"
    status="$(cat "$out/$name.status" 2>/dev/null || echo missing)"
    # A build that runs passes when every run of the table was reproduced
    # (on every form) and its program printed the line every other one did.
    agrees=yes
    if [ "$runs" != not-run ]; then
        if ! grep -Eq ' [0-9]+ of [0-9]+ runs reproduced$' "$log" ||
           grep -E ' runs reproduced$' "$log" | grep -Evq ' ([0-9]+) of \1 runs reproduced$'; then
            agrees=no
        fi
        line="$(cat "$out/$name.starting" 2>/dev/null || true)"
        [ -n "$reference" ] || reference="$line"
        [ -n "$line" ] && [ "$line" = "$reference" ] || agrees=no
    fi
    if [ "$status" = 0 ] && [ "$agrees" = yes ]; then
        sed 's/^/  /' "$log"
    else
        failed+=("$name")
        echo "  FAILED: $name (status $status)" && sed 's/^/    /' "$log"
    fi
done

# A build whose double arithmetic is evaluated in x87 extended precision.
if [ "$(uname -m)" = x86_64 ]; then
    if refusal="$(g++ -std=c++20 -mfpmath=387 -DQUORVEL_X86_64=1 -I src -I include -fsyntax-only src/engine/generate.cpp 2>&1)"; then
        failed+=("x87 build compiled")
    elif grep -q 'FLT_EVAL_METHOD == 0' <<<"$refusal"; then
        echo "  x87 (g++ -mfpmath=387): refused at compile time, as it must be"
    else
        failed+=("x87 build failed for another reason")
        echo "$refusal" | head -n 5
    fi
fi

if [ "${#failed[@]}" -gt 0 ]; then
    echo "cross check FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "cross check: every build that runs reproduced every known answer and sampled the same while starting;" \
     "the macOS builds compiled and linked"
