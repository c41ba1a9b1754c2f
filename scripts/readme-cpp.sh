#!/usr/bin/env bash
# The README's "From C++" steps, run as a new user would run them: in a copy of
# the clone, with a HOME of its own under a temporary directory and nothing of
# this environment but the tools (the system's compilers, MinGW-w64 and Wine,
# zig from .venv, and CMake and Ninja from .venv: no CMAKE_PREFIX_PATH,
# PKG_CONFIG_PATH or LD_LIBRARY_PATH). Every `bash` block of the section runs
# as written, in order, after the files it names (the `cpp` and `cmake`
# blocks, each saved under the `~/...` name given just before it) are written;
# where an unlabelled block follows, it is what the block's last command must
# print. This is done twice: as written (the static library) and with the one
# change the section gives for the shared library. Then each installed tree
# must hold the licence, CMake must have found the package in ~/.local, and
# the programs must link the library as asked. Last, the `bash` blocks of the
# Systems section's "Windows" and "musl Linux" steps run the same way, each in
# a clone and a HOME of its own that hold the files of "From C++".
#
#     scripts/readme-cpp.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
python="${QUORVEL_PYTHON:-$root/.venv/bin/python}"
ensure_job_slots
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-readme-cpp.XXXXXX")"
trap 'rm -rf "$work"; remove_job_slots' EXIT

# What a clone holds, as this work tree has it (uncommitted changes included).
copy_clone() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null --files-from - -cf - | tar -xf - -C "$1"
}

# extract_steps VARIANT STEPS HOME: the section's blocks as files. Into STEPS,
# step-N.sh for the Nth bash block and step-N.out for the output shown after
# it; under HOME, the files the section names. For the shared library the
# first command gets the option the section names. Prints how many steps.
extract_steps() {
    "$python" - "$root/README.md" "$@" <<'EOF'
import os, re, sys
readme, variant, steps, home = sys.argv[1:]
text = open(readme, encoding="utf-8").read()


def part(text, heading):
    """The text under HEADING ("## Name" or "### Name"), up to the next heading of its level or above."""
    level = heading.split()[0]
    start = text.index(f"\n{heading}\n")
    ends = [at for at in (text.find(f"\n{'#' * n} ", start + 1) for n in range(2, len(level) + 1)) if at >= 0]
    return text[start:min(ends, default=len(text))]


cpp_section = part(text, "## From C++")
# The systems' steps: the files of "From C++", then the commands of the system's own part.
system_parts = {"windows": "### Windows", "musl": "### musl Linux"}
section = part(part(text, "## Systems"), system_parts[variant]) if variant in system_parts else cpp_section
shared_option = "-DBUILD_SHARED_LIBS=ON"
if variant == "shared" and f"add `{shared_option}` to the first command" not in " ".join(section.split()):
    sys.exit(f"the section no longer says to add {shared_option} to the first command")

blocks = list(re.finditer(r"^```(?P<language>\w*)\n(?P<body>.*?)^```$", section, re.M | re.S))
if section is not cpp_section:
    files = [b for b in re.finditer(r"^```(?P<language>\w*)\n(?P<body>.*?)^```$", cpp_section, re.M | re.S)
             if b["language"] in ("cpp", "cmake")]
    blocks = [(b, cpp_section) for b in files] + [(b, section) for b in blocks if b["language"] != "bat"]
else:
    blocks = [(b, section) for b in blocks]
previous_end, step = 0, 0
for at, (block, source) in enumerate(blocks):
    language, body = block["language"], block["body"]
    if at > 0 and blocks[at - 1][1] is not source:
        previous_end = 0
    before = source[previous_end:block.start()]
    previous_end = block.end()
    if language in ("cpp", "cmake"):
        names = re.findall(r"`(~/[^`\s]+)`", before)
        if not names:
            sys.exit(f"no ~/... file name before the {language} block:\n{body}")
        path = os.path.join(home, names[-1][2:])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w", encoding="utf-8").write(body)
    elif language == "bash":
        lines = body.rstrip("\n").split("\n")
        if variant == "shared" and step == 0:
            if not lines[0].startswith("cmake -S "):
                sys.exit(f"the first command configures nothing: {lines[0]}")
            lines[0] += " " + shared_option
        step += 1
        open(os.path.join(steps, f"step-{step}.commands"), "w", encoding="utf-8").write("\n".join(lines) + "\n")
        # The commands before the last one write to the log; the last one's
        # output is compared with what the README shows.
        script = ("{\n" + "\n".join(lines[:-1]) + "\n} >&2\n" if len(lines) > 1 else "") + lines[-1] + "\n"
        open(os.path.join(steps, f"step-{step}.sh"), "w", encoding="utf-8").write(script)
        if at + 1 < len(blocks) and blocks[at + 1][0]["language"] == "":
            open(os.path.join(steps, f"step-{step}.out"), "w", encoding="utf-8").write(blocks[at + 1][0]["body"])
if step == 0:
    sys.exit("the section has no bash block")
print(step)
EOF
}

follow() {
    local variant="$1" home="$work/$1/home" clone="$work/$1/clone" steps="$work/$1/steps"
    case "$variant" in
        static | shared) printf '\n== the README'\''s "From C++" steps, %s library, HOME=%s\n' "$variant" "$home" ;;
        *) printf '\n== the README'\''s %s steps (Systems), HOME=%s\n' "$variant" "$home" ;;
    esac
    mkdir -p "$home" "$steps"
    copy_clone "$clone"
    local count step printed
    count="$(extract_steps "$variant" "$steps" "$home")"

    local status attempt wine_said
    for ((step = 1; step <= count; step++)); do
        sed 's/^/    $ /' "$steps/step-$step.commands"
        # A step of the Windows part that failed in Wine's own machinery (its
        # client lost the server) is made once more, in a fresh server; the
        # step's program is the README's, so this is all that tells Wine's
        # failure from its. That server is this HOME's prefix's alone: the
        # cross check's, beside it, is another prefix's.
        for attempt in 1 2; do
            status=0
            # Ninja takes its jobs past the first from the shared pool (MAKEFLAGS).
            printed="$(cd "$clone" && with_job_slot env -i HOME="$home" PATH="$tools:$root/.venv/bin:/usr/local/bin:/usr/bin:/bin" \
                MAKEFLAGS="$MAKEFLAGS" bash -euo pipefail "$steps/step-$step.sh" 2>"$steps/step-$step.err")" || status=$?
            cat "$steps/step-$step.err" >&2
            wine_said=""
            if [ "$variant" = windows ]; then
                wine_said="$(grep -E -m 3 'wine client error|wineserver' "$steps/step-$step.err" | tr -d '\r' | tr '\n' ' ' || true)"
            fi
            [ -n "$wine_said" ] || break
            if [ "$attempt" = 2 ]; then
                echo "$variant: Wine failed to run step $step, twice: $wine_said" >&2
                exit 1
            fi
            echo "$variant: Wine failed to run step $step ($wine_said): running it once more, in a fresh wineserver" >&2
            env -i HOME="$home" PATH="/usr/bin:/bin" wineserver -k 2>/dev/null || true
            env -i HOME="$home" PATH="/usr/bin:/bin" wineserver -w 2>/dev/null || true
        done
        if [ "$status" != 0 ]; then
            echo "$variant: step $step failed (above)" >&2
            exit 1
        fi
        # Windows programs end their lines with CR LF.
        printed="$(tr -d '\r' <<<"$printed")"
        printf '%s\n' "$printed"
        if [ -f "$steps/step-$step.out" ] && [ "$printed" != "$(cat "$steps/step-$step.out")" ]; then
            echo "$variant: step $step printed the above; the README shows:" >&2
            cat "$steps/step-$step.out" >&2
            exit 1
        fi
    done

    case "$variant" in
        static | shared) ;;
        windows)
            # Wine's server outlives the program by a few seconds; it goes now, with the HOME.
            env -i HOME="$home" PATH="/usr/bin:/bin" wineserver -k 2>/dev/null || true
            echo "$variant: every step as the README shows it"
            return ;;
        *) echo "$variant: every step as the README shows it"; return ;;
    esac

    local licence="$home/.local/share/doc/quorvel_sampling/LICENSE"
    if ! cmp -s "$root/LICENSE" "$licence"; then
        echo "$variant: the installed tree has no copy of LICENSE at $licence" >&2
        exit 1
    fi

    # A package elsewhere on the system would let find_package pass without
    # the README's CMAKE_PREFIX_PATH: it must be the one installed here.
    local cache found
    while IFS= read -r cache; do
        found="$(sed -n 's/^quorvel_sampling_DIR:PATH=//p' "$cache")"
        [ -n "$found" ] || continue
        case "$found" in
            "$home/.local/"*) echo "find_package: $found" ;;
            *) echo "$variant: find_package took the package from $found, not from $home/.local" >&2; exit 1 ;;
        esac
    done < <(find "$home" -path "$home/.local" -prune -o -name CMakeCache.txt -print)

    # Every program built outside the clone: linked to the shared object
    # exactly when the shared library was asked for.
    local program programs=0
    while IFS= read -r program; do
        readelf -h "$program" >/dev/null 2>&1 || continue
        programs=$((programs + 1))
        if readelf -d "$program" | grep -q 'NEEDED.*libquorvel_sampling\.so'; then
            [ "$variant" = shared ] && continue
        else
            [ "$variant" = static ] && continue
        fi
        echo "$variant: $program links the library otherwise than asked:" >&2
        readelf -d "$program" | grep NEEDED >&2
        exit 1
    done < <(find "$home" -path "$home/.local" -prune -o -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print)
    if [ "$programs" = 0 ]; then
        echo "$variant: the steps built no program under $home" >&2
        exit 1
    fi
    echo "$variant: every step as the README shows it; the licence installed; $programs programs, linked $variant"
}

# zig on PATH, as the musl steps expect it, and CMake and Ninja: PyPI's, in
# .venv at the versions of constraints.txt.
tools="$work/tools"
mkdir -p "$tools"
ensure_cross_tools && ensure_venv "$root" && ensure_python_packages cmake ninja ziglang
ln -s "$("$python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')" "$tools/zig"

follow static
follow shared
follow windows
follow musl
