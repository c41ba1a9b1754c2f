#!/usr/bin/env bash
# The same bits from every build: the engine and the random source built by
# GCC and Clang 16, each at -O0, at -O3 and at -O3 -march=native, and cross-built
# for aarch64 and for s390x (big-endian), statically linked and run under
# qemu-user. Each build runs tests/known_answers/check_known_answers over the
# table of known answers, the native ones once for every refill form and every
# block-scan form this processor can run; every run must match. Also checked:
# a target that evaluates doubles in a wider format (x87) does not compile.
# Run by scripts/test.sh; the builds go on side by side, their compilers
# sharing the job slots of scripts/lib/job-slots.sh.
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
ensure_cross_tools
ensure_job_slots

table="$root/tests/known_answers/known_answers.txt"
out="$root/build/cross"
mkdir -p "$out"

# NAME COMPILER FLAGS PROCESSOR (empty: this machine) EMULATOR
builds=(
    "gcc-O0|g++|-O0||"
    "gcc-O3|g++|-O3||"
    "gcc-O3-native|g++|-O3 -march=native||"
    "clang16-O0|clang++-16|-O0||"
    "clang16-O3|clang++-16|-O3||"
    "clang16-O3-native|clang++-16|-O3 -march=native||"
    "aarch64-gcc-O3|aarch64-linux-gnu-g++|-O3|aarch64|qemu-aarch64-static"
    "s390x-gcc-O3|s390x-linux-gnu-g++|-O3|s390x|qemu-s390x-static"
)

# Builds one configuration and runs the check; its output goes to NAME.log.
build_and_check() {
    local name compiler flags processor emulator
    IFS='|' read -r name compiler flags processor emulator <<<"$1"
    local dir="$out/$name"
    local cross=()
    if [ -n "$processor" ]; then
        cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" -DCMAKE_EXE_LINKER_FLAGS=-static)
    fi
    {
        echo "== $name: $("$compiler" --version | head -n 1), $flags${processor:+, static, under $emulator}"
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler" \
              -DCMAKE_CXX_FLAGS="$flags" -DQUORVEL_BUILD_MODULE=OFF -DQUORVEL_BUILD_KNOWN_ANSWERS=ON \
              "${cross[@]}" >/dev/null
        with_job_slot cmake --build "$dir" --target check_known_answers >/dev/null
        if [ -n "$processor" ]; then
            "$emulator" "$dir/tests/known_answers/check_known_answers" "$table"
        else
            "$dir/tests/known_answers/check_known_answers" --each-form "$table"
        fi
    } >"$out/$name.log" 2>&1
}

failed=()
for build in "${builds[@]}"; do
    build_and_check "$build" &
done
wait || true

for build in "${builds[@]}"; do
    name="${build%%|*}"
    log="$out/$name.log"
    # A build passes when its check printed only lines of full agreement.
    if grep -q '^==' "$log" && grep -Eq ' [0-9]+ of [0-9]+ runs reproduced$' "$log" &&
       ! grep -Ev '^==|^(.*) ([0-9]+) of \2 runs reproduced$' "$log" | grep -q .; then
        sed 's/^/  /' "$log"
    else
        failed+=("$name")
        echo "  FAILED: $name" && sed 's/^/    /' "$log"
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
echo "cross check: every build reproduced every known answer"
