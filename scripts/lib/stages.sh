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
#   stage NAME "NEEDED STAGES" COMMAND...
#   run_stages

STAGE_LOGS="build/logs"
STAGE_NAMES=()
declare -A STAGE_NEEDS STAGE_COMMAND STAGE_STATE STAGE_PID STAGE_START STAGE_SECONDS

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

start_stage() {
    local name="$1"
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
        wait -n -p finished || status=$?
        for name in "${STAGE_NAMES[@]}"; do
            if [ "${STAGE_STATE[$name]}" = running ] && [ "${STAGE_PID[$name]}" = "$finished" ]; then
                STAGE_SECONDS[$name]=$(($(date +%s) - STAGE_START[$name]))
                if [ "$status" = 0 ]; then STAGE_STATE[$name]=passed; else STAGE_STATE[$name]=failed; fi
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
