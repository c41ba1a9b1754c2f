#!/usr/bin/env bash
# The suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (QUORVEL_SANITIZE): the C++ tests with leak checking on, then the Python tests
# against a sanitized build of the module, the interpreter running with the
# sanitizer's runtime preloaded. Any finding ends a test with an error, so the
# stage passes only with none. `sanitize.sh cpp` builds and runs the C++ tests
# only, `sanitize.sh python` the Python tests only (building what is missing);
# scripts/test.sh runs the two as stages of their own, the second once .venv
# has the test extra and the module. `sanitize.sh threads` builds, with
# ThreadSanitizer, the library and the one program of tests/downstream that
# samples from eight threads at once while it starts, and runs it; it is a
# stage of its own too.
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
part="${1:-all}"
case "$part" in
    cpp | python | threads | all) ;;
    *) echo "usage: $0 [cpp | python | threads | all]" >&2; exit 2 ;;
esac

# ThreadSanitizer cannot share a build with AddressSanitizer, and its program
# needs no test framework: the library is built as a downstream project's
# subdirectory, with nothing but that program beside it. Any race it reports
# ends the run with the sanitizer's exit code. Clang builds it: a list of forms
# whose entries are constants but for what the processor says is, by the
# language, initialised whole when first asked for, and Clang writes it so;
# GCC writes only the entries known at run time, and its sanitizer sees the
# others as never written, so a read that nothing publishes would go unseen.
check_threads() {
    local build="${QUORVEL_THREAD_SANITIZE_BUILD_DIR:-build/sanitize-threads}"
    ensure_command "Clang 16" clang++-16 clang-16
    ensure_file "Clang 16's ThreadSanitizer runtime" \
        "$(clang++-16 -print-resource-dir)/lib/linux/libclang_rt.tsan-x86_64.a" libclang-rt-16-dev
    cmake -S tests/downstream -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=clang++-16 \
          -DCMAKE_CXX_FLAGS="-fsanitize=thread -Og -g1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
          -DQUORVEL_SOURCE_DIR="$root" >/dev/null
    with_job_slot cmake --build "$build" --target sample_from_threads_while_starting
    # A race is reported only while the sanitizer's history still holds the
    # earlier access: the first thread's writes of the forms lie between 32 K
    # (history_size 0, where they are lost) and 128 K accesses (2) back when
    # the others read them; 5 keeps the last 1 M of each thread.
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:history_size=5" \
        "$build/sample_from_threads_while_starting"
}

# CMake and Ninja, and for the Python tests the test extra, from .venv at
# the versions of constraints.txt (installed here only when run on its own).
ensure_venv "$root"
if [ "$part" = python ] || [ "$part" = all ]; then
    mapfile -t requirements < <(extra_requirements test)
    ensure_python_packages "${requirements[@]}"
else
    ensure_python_packages cmake ninja
fi
export PATH="$root/.venv/bin:$PATH"
ensure_job_slots
if [ "$part" = threads ]; then
    check_threads
    exit 0
fi
ensure_gtest

build="${QUORVEL_SANITIZE_BUILD_DIR:-build/sanitize}"
# -Og builds in about half the time of -O1, runs several times faster than
# -O0 and hides nothing from the sanitizers; -g1 keeps file and line in their
# reports.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-Og -g1" \
      -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_MODULE=ON \
      -DPython_EXECUTABLE="$VENV_PY" >/dev/null
with_job_slot cmake --build "$build"

# Requests too large for any allocator are part of the tests (refused memory
# must be a std::bad_alloc), so the allocator answers them with null as the
# system's would, instead of reporting them.
common_asan="allocator_may_return_null=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ "$part" != python ]; then
    ASAN_OPTIONS="$common_asan:detect_leaks=1" \
        ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi
[ "$part" = cpp ] && exit 0

# The interpreter is not built with the sanitizer: its runtime has to be loaded
# first, and libstdc++ with it, so that the runtime finds the C++ exception
# functions it wraps. The interpreter's own allocations at exit are not ours;
# leaks of the module are looked for by tests/python/test_leaks.py instead.
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
preload="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libstdc++.so.6)"
module_dir="$root/$build/src/lib"

# The sanitizer holds freed memory back (its quarantine, 256 MiB a process by
# default) to catch a use after free; in an interpreter that frees as much as
# it allocates that alone took a worker of the statistics' tests to a peak of
# 1008 MiB, against 334 MiB with a quarantine of 32 MiB (pytest -n 4). Two
# test commands side by side, each with a worker a core, ran a 24 GiB machine
# out of memory with the default. 64 MiB still keeps a use of memory freed
# many megabytes of frees earlier in view.
python_quarantine_mb=64

run_sanitized_python() {
    LD_PRELOAD="$preload" ASAN_OPTIONS="$common_asan:detect_leaks=0:quarantine_size_mb=$python_quarantine_mb" \
        PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}" \
        QUORVEL_SANITIZED=1 QUORVEL_HYPOTHESIS_PROFILE=sanitized \
        "$VENV_PY" "$@"
}

# The tests side by side, as many at a time as there are job slots.
# As many as the memory free now affords too, at the peak of a worker of the
# heaviest tests (about 400 MiB with the quarantine above) and room for what
# each starts (a Dask cluster, a subprocess): 768 MiB a worker.
available_kib="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
workers="$(job_slot_count)"
if [ "${available_kib:-0}" -gt 0 ] && [ $((available_kib / (768 * 1024))) -lt "$workers" ]; then
    workers=$((available_kib / (768 * 1024)))
    [ "$workers" -ge 1 ] || workers=1
    echo "sanitized tests: $workers workers, as many as $((available_kib / 1024)) MiB of free memory affords"
fi
export PYTEST_ADDOPTS="--numprocesses=$workers ${PYTEST_ADDOPTS:-}"

# The tests must see this build, not the module installed in .venv.
run_sanitized_python -c '
import sys, quorvel_sampling, quorvel_tiles
for module in quorvel_sampling, quorvel_tiles:
    if not module.__file__.startswith(sys.argv[1]):
        sys.exit(f"imported {module.__file__}, not the sanitized build in {sys.argv[1]}")
' "$module_dir"

# Tests of the address space and of resident memory measure what the sanitizer
# changes: its shadow memory takes terabytes of address space, so no address
# space limit leaves room to run, and its quarantine holds freed memory back.
# They carry the mark `unsanitized` and skip themselves when QUORVEL_SANITIZED
# is set.
run_sanitized_python -m pytest -q tests/python
if [ "$part" = all ]; then check_threads; fi
