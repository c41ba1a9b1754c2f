# Sourced by scripts/test.sh: runs stages side by side, each as soon as the
# stages it needs have passed. A stage is a command with a name; its output
# goes to build/logs/NAME.log. When a stage ends, its result, time and log
# are printed (the log's end when it passed, the whole log when it failed), so
# that stages running side by side do not interleave their lines; a stage whose
# needs failed does not run and counts as failed. run_stages returns non-zero
# when any stage failed, after a table of every stage's result and time.
# A needed stage written after:NAME only has to have ended, passed or not:
# it orders the stages without making one's result depend on the other's.
#
#
# A directory that stages share, such as a virtual environment, can be
# guarded: its set-up stage alone writes it, and a stage that changes it after
# that fails, however it did so (a pip install that replaces a file another
# stage executes, say), with what changed in its log.
#
#   stage NAME "NEEDED STAGES" COMMAND...
#   guard_environment DIRECTORY SET-UP-STAGE
#   run_stages

STAGE_LOGS="build/logs"
STAGE_NAMES=()
declare -A STAGE_NEEDS STAGE_COMMAND STAGE_STATE STAGE_PID STAGE_START STAGE_SECONDS STAGE_TAINT
GUARDED_DIRS=()
declare -A GUARD_SETUP GUARD_PRINT

stage() {
    local name="$1" needs="$2"
    shift 2
    STAGE_NAMES+=("$name")
    STAGE_NEEDS[$name]="$needs"
    STAGE_COMMAND[$name]="$(printf '%q ' "$@")"
    STAGE_STATE[$name]=waiting
}

# The state a stage can start in: "ready", "waiting", or "blocked" when a
# needed stage failed.
stage_readiness() {
    local need
    for need in ${STAGE_NEEDS[$1]}; do
        if [[ "$need" == after:* ]]; then
            case "${STAGE_STATE[${need#after:}]}" in
                waiting | running) echo waiting; return ;;
            esac
            continue
        fi
        case "${STAGE_STATE[$need]}" in
            passed) ;;
            failed | blocked) echo blocked; return ;;
            *) echo waiting; return ;;
        esac
    done
    echo ready
}

guard_environment() {
    GUARDED_DIRS+=("$1")
    GUARD_SETUP[$1]="$2"
}

# What installing into a virtual environment changes: the entries of
# site-packages (the sizes and times of files; __pycache__ aside, which an
# import may write), the RECORD of each installed package, which pip writes
# afresh at every install of it, and the scripts of bin/.
environment_fingerprint() {
    local dir="$1" site
    {
        for site in "$dir"/lib/python*/site-packages; do
            find "$site" -mindepth 1 -maxdepth 1 ! -name __pycache__ \
                \( -type d -printf 'site-packages/%f/\n' -o -printf 'site-packages/%f %s bytes %TY-%Tm-%Td %TT\n' \)
            find "$site" -mindepth 2 -maxdepth 2 -path '*.dist-info/RECORD' -printf 'site-packages/%P %s bytes %TY-%Tm-%Td %TT\n'
        done
        find "$dir/bin" -mindepth 1 -maxdepth 1 -printf 'bin/%f %s bytes %TY-%Tm-%Td %TT %l\n'
    } | LC_ALL=C sort
}

# Called before a stage starts and when one ends: a guarded
# directory that changed since the last look is laid on each stage that ran
# meanwhile, the ending one included. Each fails when it ends; one stage
# alone running then is named for certain.
check_environments() {
    local dir now changes suspects name
    for dir in "${GUARDED_DIRS[@]}"; do
        [ -n "${GUARD_PRINT[$dir]:-}" ] || continue
        now="${GUARD_PRINT[$dir]}.now"
        environment_fingerprint "$dir" >"$now"
        if cmp -s "${GUARD_PRINT[$dir]}" "$now"; then
            rm -f "$now"
            continue
        fi
        changes="$(diff "${GUARD_PRINT[$dir]}" "$now" | sed -n 's/^< /    was: /p; s/^> /    now: /p' | head -n 20 || true)"
        mv "$now" "${GUARD_PRINT[$dir]}"
        suspects="$(running_stages | tr '\n' ' ')"
        for name in $suspects; do
            STAGE_TAINT[$name]+="$dir, which only ${GUARD_SETUP[$dir]} may write, changed while these stages ran: ${suspects% }
$changes
"
        done
    done
}

# Once a set-up stage has passed, the directory it writes is fixed.
arm_guards() {
    local passed="$1" dir
    for dir in "${GUARDED_DIRS[@]}"; do
        if [ "${GUARD_SETUP[$dir]}" = "$passed" ]; then
            GUARD_PRINT[$dir]="$STAGE_LOGS/$passed.fingerprint"
            environment_fingerprint "$dir" >"${GUARD_PRINT[$dir]}"
        fi
    done
}

start_stage() {
    local name="$1"
    check_environments
    STAGE_START[$name]="$(date +%s)"
    STAGE_STATE[$name]=running
    # Job control gives each stage a process group of its own, which
    # stop_stages can end with everything the stage started.
    set -m
    (eval "${STAGE_COMMAND[$name]}") >"$STAGE_LOGS/$name.log" 2>&1 </dev/null &
    STAGE_PID[$name]=$!
    set +m
}

report_stage() {
    local name="$1" log="$STAGE_LOGS/$1.log"
    echo
    if [ "${STAGE_STATE[$name]}" = blocked ]; then
        echo "== $name not run: a stage it needs failed (${STAGE_NEEDS[$name]})"
    elif [ "${STAGE_STATE[$name]}" = passed ]; then
        echo "== $name passed in ${STAGE_SECONDS[$name]} s (log: $log)"
        tail -n 5 "$log" | sed 's/^/   /'
    else
        echo "== $name FAILED after ${STAGE_SECONDS[$name]} s (log: $log)"
        sed 's/^/   /' "$log"
        echo "== end of $name: FAILED (log: $log)"
    fi
}

run_stages() {
    local name finished status started changed
    mkdir -p "$STAGE_LOGS"
    started="$(date +%s)"
    while :; do
        changed=1
        while [ "$changed" = 1 ]; do
            changed=0
            for name in "${STAGE_NAMES[@]}"; do
                [ "${STAGE_STATE[$name]}" = waiting ] || continue
                case "$(stage_readiness "$name")" in
                    ready) start_stage "$name" ;;
                    blocked)
                        STAGE_STATE[$name]=blocked
                        STAGE_SECONDS[$name]=0
                        echo "a stage it needs failed: ${STAGE_NEEDS[$name]}" >"$STAGE_LOGS/$name.log"
                        report_stage "$name"
                        changed=1
                        ;;
                esac
            done
        done
        [ -n "$(running_stages)" ] || break
        status=0
        finished=""
        wait -n -p finished || status=$?
        # A stage that ended while this shell ran another command can be
        # reaped then and missed by wait -n (seen under `bash -c`): its
        # status is still kept for `wait PID`.
        if [ -z "${finished:-}" ]; then
            for name in $(running_stages); do
                if ! kill -0 "${STAGE_PID[$name]}" 2>/dev/null; then
                    finished="${STAGE_PID[$name]}"
                    status=0
                    wait "$finished" || status=$?
                    break
                fi
            done
        fi
        for name in "${STAGE_NAMES[@]}"; do
            if [ "${STAGE_STATE[$name]}" = running ] && [ "${STAGE_PID[$name]}" = "${finished:-}" ]; then
                STAGE_SECONDS[$name]=$(($(date +%s) - STAGE_START[$name]))
                check_environments
                if [ -n "${STAGE_TAINT[$name]:-}" ]; then
                    printf '\n%s' "${STAGE_TAINT[$name]}" >>"$STAGE_LOGS/$name.log"
                    status=1
                fi
                if [ "$status" = 0 ]; then STAGE_STATE[$name]=passed; else STAGE_STATE[$name]=failed; fi
                [ "$status" = 0 ] && arm_guards "$name"
                report_stage "$name"
            fi
        done
    done

    local failed=()
    echo
    printf '%-20s %-8s %6s  %s\n' stage result seconds log
    for name in "${STAGE_NAMES[@]}"; do
        printf '%-20s %-8s %6s  %s\n' "$name" "${STAGE_STATE[$name]}" "${STAGE_SECONDS[$name]}" "$STAGE_LOGS/$name.log"
        [ "${STAGE_STATE[$name]}" = passed ] || failed+=("$name")
    done
    if [ "${#failed[@]}" -gt 0 ]; then
        echo "FAILED stages: ${failed[*]} (after $(($(date +%s) - started)) s; their logs are above and in $STAGE_LOGS)"
        return 1
    fi
    echo "every stage passed, in $(($(date +%s) - started)) s"
}

running_stages() {
    local name
    for name in "${STAGE_NAMES[@]}"; do
        [ "${STAGE_STATE[$name]}" = running ] && echo "$name"
    done
    return 0
}

# Ends every running stage with all it started (for an interrupted run).
stop_stages() {
    local name
    for name in $(running_stages); do
        kill -TERM -- "-${STAGE_PID[$name]}" 2>/dev/null || true
    done
}
