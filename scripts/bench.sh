#!/usr/bin/env bash
# The benchmarks, from a fresh clone: installs the module and, unless only ours
# is measured, the peers (scipy, bridson) into .venv, builds the C++ benchmark
# into build/bench, then runs the C++ library against C++ Bridson samplers
# (bench/cpp/library_vs_bridson.cpp), then bench/run.py, which prints one
# markdown report. Arguments go to bench/run.py (for example --scale,
# --no-peers, --runs 7); the raw figures are kept in build/bench/results.json.
# `bench.sh --dask [arguments]` instead runs only the tiled fill in process
# against quorvel_tiles.dask on worker processes (bench/dask_vs_in_process.py,
# which takes the arguments that follow, for example --width 12000).
# `bench.sh --pictures [--out DIR] [--threads N] [--tileable-only]` instead
# draws the README's pictures of the tiled fill and of a periodic box's
# tileable pattern into docs/ (bench/tiled_pictures.py, which declares their
# rectangles, seeds and schedules): about a minute on 6 cores.
# `bench.sh --variable [arguments]` instead runs only the fills with a radius
# map, the variable-radius Bridson on a ramp and a stipple-like map at about
# 10^6 and 10^7 points (bench/cpp/variable_radius.cpp, which takes the
# arguments that follow, for example --points 100000 --runs 1): its table
# on standard output, its figures in build/bench/variable_radius.json.
# `bench.sh --help` prints this header.
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"

ensure_venv "$root"
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^source/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
    exit 0
fi
if [ "${1:-}" = "--pictures" ]; then
    shift
    pip_install_pinned -C build-dir=build/bench-module ".[demo]" cmake ninja >&2
    export PATH="$root/.venv/bin:$PATH"
    ensure_google_benchmark
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/bench --target tiled_points >&2
    exec "$VENV_PY" bench/tiled_pictures.py --program build/bench/bench/tiled_points "$@"
fi
if [ "${1:-}" = "--variable" ]; then
    shift
    pip_install_pinned cmake ninja >&2
    export PATH="$root/.venv/bin:$PATH"
    ensure_google_benchmark
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/bench --target variable_radius >&2
    exec build/bench/bench/variable_radius --json build/bench/variable_radius.json "$@"
fi
if [ "${1:-}" = "--dask" ]; then
    shift
    pip_install_pinned -C build-dir=build/bench-module ".[dask]" >&2
    exec "$VENV_PY" bench/dask_vs_in_process.py "$@"
fi
# The peers and numpy only where they are measured: a run of ours alone
# (--no-peers, --scale) needs the module and the tools that build the C++
# benchmark.
requirement=".[bench]"
for argument in "$@"; do
    case "$argument" in --no-peers | --scale) requirement="." ;; esac
done
# A build directory of its own, so that a test build running at the same time
# does not share it. Every package, and the build's backend, CMake and Ninja,
# at the versions of constraints.txt.
pip_install_pinned -C build-dir=build/bench-module "$requirement" >&2
if [ "$requirement" = "." ]; then pip_install_pinned cmake ninja >&2; fi
export PATH="$root/.venv/bin:$PATH"

ensure_google_benchmark
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench >&2

# The C++ library against C++ Bridson samplers (textbook and tuned), in one
# process of its own; the library's first fill of each square is written to
# build/bench/cpp_points and checked against bench/digests.json (later fills
# must equal it to the bit): its markdown table goes to standard error and
# build/bench/library_vs_bridson.md,
# its figures to build/bench/library_vs_bridson.json.
# A quick run takes one turn on the two smaller squares; the scale run leaves it out.
cpp_args=()
case " $* " in
    *" --quick "*) cpp_args=(--runs 1 --big-runs 1 --sizes 100,300 --probes 100000) ;;
esac
# Its table also goes into the report.
yardstick=()
case " $* " in
    *" --scale "*) ;;
    *) yardstick=(--cpp-yardstick build/bench/library_vs_bridson.md --cpp-figures build/bench/library_vs_bridson.json)
       rm -rf build/bench/cpp_points && mkdir -p build/bench/cpp_points
       build/bench/bench/library_vs_bridson "${cpp_args[@]}" --json build/bench/library_vs_bridson.json \
           --points-dir build/bench/cpp_points | tee build/bench/library_vs_bridson.md >&2
       "$VENV_PY" bench/digests.py --check-points build/bench/cpp_points
       rm -rf build/bench/cpp_points ;;
esac

# The tiled fill with one thread and every core beside quorvel::Sampler and
# the tuned Bridson (bench/cpp/tiled_vs_sequential.cpp), in one process of its
# own: W = 300, 1000, 3000 and 10 000 (300 and 1000, one turn, with --quick).
# With --scale, one fill of about 10^8 points each of the tiled fill and of
# quorvel::Sampler, each in a process of its own for its peak memory. The
# tables go into the report; the figures to build/bench/tiled_fill*.json.
tiled=()
case " $* " in
    *" --scale "*)
        : >build/bench/tiled_scale.md
        for implementation in tiled sequential; do
            build/bench/bench/tiled_vs_sequential --scale "$implementation" \
                --json "build/bench/tiled_fill_scale_$implementation.json" | tee -a build/bench/tiled_scale.md >&2
        done
        tiled=(--tiled-scale build/bench/tiled_scale.md) ;;
    *)
        tiled_args=()
        case " $* " in
            *" --quick "*) tiled_args=(--runs 1 --sizes 300,1000 --probes 100000) ;;
        esac
        build/bench/bench/tiled_vs_sequential "${tiled_args[@]}" --json build/bench/tiled_fill.json \
            | tee build/bench/tiled_fill.md >&2
        tiled=(--tiled-table build/bench/tiled_fill.md) ;;
esac

exec "$VENV_PY" bench/run.py --core-bench build/bench/bench/core_bench --json build/bench/results.json \
    "${yardstick[@]}" "${tiled[@]}" "$@"
