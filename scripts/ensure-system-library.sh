# Sourced by the project's scripts: GoogleTest and Google Benchmark come from
# the system (Debian's libgtest-dev and libbenchmark-dev). A missing one is
# installed when this user can; otherwise the message says what to install.

# ensure_system_library NAME HEADER DEBIAN_PACKAGE
ensure_system_library() {
    local name="$1" header="$2" package="$3" prefix
    for prefix in /usr/include /usr/local/include; do
        [ -f "$prefix/$header" ] && return 0
    done
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "$name is missing: installing Debian's $package" >&2
        apt-get update -qq && apt-get install -y -qq "$package" >/dev/null && return 0
    fi
    echo "$name is missing: install it (Debian/Ubuntu: apt-get install $package)" >&2
    return 1
}

ensure_gtest() { ensure_system_library GoogleTest gtest/gtest.h libgtest-dev; }
ensure_google_benchmark() { ensure_system_library "Google Benchmark" benchmark/benchmark.h libbenchmark-dev; }
