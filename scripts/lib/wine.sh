# Sourced by scripts that run Windows programs under Wine: one wineserver for
# the whole run, and each program run so that a failure of Wine's own is told
# from the program's. The script sets, before calling these:
#   wine, wineserver   Wine's loader and server (/usr/lib/wine/wine64, ...)
#   wine_limit         seconds a run may take before it counts as hung
#   wine_scratch       a directory for the runs' output
# and exports WINEPREFIX: wineserver -k ends that prefix's server alone, as
# each prefix has a server and a socket of its own.

# Left to itself, Wine's server exits a moment (2 s here) after its last
# program does, and a program started just then connects to a server that is
# going away and dies with "wine client error:0: recvmsg: Connection reset by
# peer": between two programs of the cross check's Windows build lie an
# install and a compile, which on a loaded machine take about that moment. A
# persistent server waits for every program until stop_wine_server; this
# starts a fresh one, after the prefix's earlier server, if any, has gone.
# Its persistence is 30 minutes, not for ever: longer than the whole cross
# check on 2 loaded cores, and a server left by a run that was killed before
# its clean-up still ends by itself.
start_wine_server() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    "$wineserver" -p1800
}

# Why a run under Wine failed in Wine's own machinery, or nothing when the
# program ran: a client that lost its server, a server or loader that failed,
# a run that never ended, or (for a program that must print) no output at all.
wine_failure() {
    local status="$1" prints="$2" stdout="$3" stderr="$4" said
    said="$(grep -E -m 3 'wine client error|wineserver|^wine: (could not|cannot|failed)' "$stderr" | tr -d '\r' | tr '\n' ' ' || true)"
    if [ -n "$said" ]; then
        echo "exit status $status: $said"
    elif [ "$status" = 124 ]; then
        echo "no end within $wine_limit s"
    elif [ "$status" = 126 ] || [ "$status" = 127 ]; then
        echo "exit status $status: $wine could not be run"
    elif [ "$prints" = yes ] && [ "$status" = 0 ] && [ ! -s "$stdout" ]; then
        echo "exit status 0 and no output"
    fi
}

# run_wine [--prints] PROGRAM ARGUMENTS...: PROGRAM under Wine, its output
# with CR LF made LF (Windows programs write it on a pipe in text mode) and
# its exit status. A run that failed in Wine's machinery is made once more in
# a fresh server, said in the log; when that fails too, this says "Wine failed
# to run PROGRAM" and returns 125. Only a program that ran gives output.
run_wine() {
    local prints=no
    if [ "$1" = --prints ]; then prints=yes; shift; fi
    local what stdout stderr status attempt why
    what="$(basename "$1")"
    stdout="$(mktemp "$wine_scratch/wine-run.XXXXXX")"
    stderr="$(mktemp "$wine_scratch/wine-run.XXXXXX")"
    for attempt in 1 2; do
        status=0
        timeout "$wine_limit" "$wine" "$@" >"$stdout" 2>"$stderr" || status=$?
        tr -d '\r' <"$stderr" >&2
        why="$(wine_failure "$status" "$prints" "$stdout" "$stderr")"
        [ -n "$why" ] || break
        if [ "$attempt" = 1 ]; then
            echo "Wine failed to run $what ($why): running it once more, in a fresh wineserver" >&2
            start_wine_server
        else
            echo "Wine failed to run $what, twice: $why" >&2
            rm -f "$stdout" "$stderr"
            return 125
        fi
    done
    tr -d '\r' <"$stdout"
    rm -f "$stdout" "$stderr"
    [ "$status" = 0 ] || echo "$what exited with status $status under Wine" >&2
    return "$status"
}

stop_wine_server() {
    "$wineserver" -k 2>/dev/null || true
}
