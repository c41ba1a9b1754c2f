#!/usr/bin/env bash
# The benchmarks, from a fresh clone: installs the module and the peers (scipy,
# bridson) into .venv, builds the C++ benchmark into build/bench, then runs
# bench/run.py, which prints one markdown report. Arguments go to bench/run.py
# (for example --scale, --no-peers, --runs 7); the raw figures are kept in
# build/bench/results.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/find-python.sh

# Google Benchmark comes from the system (Debian's libbenchmark-dev).
ensure_google_benchmark() {
    local header
    for header in /usr/include/benchmark/benchmark.h /usr/local/include/benchmark/benchmark.h; do
        [ -f "$header" ] && return 0
    done
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Google Benchmark is missing: installing Debian's libbenchmark-dev" >&2
        apt-get update -qq && apt-get install -y -qq libbenchmark-dev >/dev/null && return 0
    fi
    echo "Google Benchmark is missing: install it (Debian/Ubuntu: apt-get install libbenchmark-dev)" >&2
    return 1
}

ensure_venv "$root"
# A build directory of its own, so that a test build running at the same time
# does not share it.
"$VENV_PY" -m pip install --quiet -C build-dir=build/bench-module ".[bench]" >&2
export PATH="$root/.venv/bin:$PATH"

ensure_google_benchmark
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench >&2

exec "$VENV_PY" bench/run.py --core-bench build/bench/bench/core_bench --json build/bench/results.json "$@"
