# Sourced by the scripts that compile: one pool of job slots for every build
# that runs at the same time, so that builds side by side together use each
# core once and no more compilers than memory allows. The pool is a jobserver
# of the kind GNU make 4.4 serves (a named pipe holding one byte per slot,
# named in MAKEFLAGS): Ninja 1.13 and later take a slot for each job past its
# first, and with_job_slot takes one for that first job. A script run on its
# own makes a pool; one run by scripts/test.sh shares the pool made there.

# Slots: one per core, fewer where memory is short. A compiler of the C++
# tests grows to 350 MB; 512 MiB a slot leaves room for the linker. The
# pytest runs take as many workers.
job_slot_count() {
    local cores available_kib by_memory
    cores="$(nproc)"
    available_kib="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)"
    by_memory=$((available_kib / (512 * 1024)))
    [ "$by_memory" -lt 1 ] && by_memory=1
    echo $((cores < by_memory ? cores : by_memory))
}

# ensure_job_slots: makes the pool unless MAKEFLAGS already names one, and
# sets JOB_SLOTS_FIFO. The pool made here goes when the script exits (a script
# with an exit trap of its own calls remove_job_slots from it).
ensure_job_slots() {
    if [[ "${MAKEFLAGS:-}" =~ --jobserver-auth=fifo:([^ ]+) ]] && [ -p "${BASH_REMATCH[1]}" ]; then
        JOB_SLOTS_FIFO="${BASH_REMATCH[1]}"
        return 0
    fi
    local slots fd
    JOB_SLOTS_DIR="$(mktemp -d)"
    JOB_SLOTS_FIFO="$JOB_SLOTS_DIR/slots"
    mkfifo "$JOB_SLOTS_FIFO"
    # This shell keeps the pipe open for reading and writing, so that the
    # bytes stay in it while no build holds it open.
    exec {fd}<>"$JOB_SLOTS_FIFO"
    slots="$(job_slot_count)"
    printf "%${slots}s" "" | tr ' ' + >&"$fd"
    export MAKEFLAGS="-j$slots --jobserver-auth=fifo:$JOB_SLOTS_FIFO"
    trap remove_job_slots EXIT
}

remove_job_slots() {
    if [ -n "${JOB_SLOTS_DIR:-}" ]; then rm -rf "$JOB_SLOTS_DIR"; fi
}

# with_job_slot COMMAND...: runs COMMAND holding one slot, the one that its
# build's first job runs in (Ninja asks the pool only for the others). Builds
# must not be given -j: Ninja ignores the pool when they are.
with_job_slot() {
    local fd slot status=0
    exec {fd}<>"$JOB_SLOTS_FIFO"
    IFS= read -r -n 1 -u "$fd" slot
    "$@" || status=$?
    printf '%s' "$slot" >&"$fd"
    exec {fd}>&-
    return "$status"
}
