# Sourced by the project's scripts: GoogleTest and Google Benchmark, and the
# compilers and emulators of the cross check, come from the system (Debian's
# packages), zig from PyPI (constraints.txt). A missing one is installed when
# this user can; otherwise the message says what to install.

# install_debian_package NAME DEBIAN_PACKAGE: installs the package that holds
# the missing NAME when this user can; otherwise says what to install.
install_debian_package() {
    local name="$1" package="$2"
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "$name is missing: installing Debian's $package" >&2
        apt-get update -qq && apt-get install -y -qq "$package" >/dev/null && return 0
    fi
    echo "$name is missing: install it (Debian/Ubuntu: apt-get install $package)" >&2
    return 1
}

# ensure_system_library NAME HEADER DEBIAN_PACKAGE
ensure_system_library() {
    local name="$1" header="$2" package="$3" prefix
    for prefix in /usr/include /usr/local/include; do
        [ -f "$prefix/$header" ] && return 0
    done
    install_debian_package "$name" "$package"
}

ensure_gtest() { ensure_system_library GoogleTest gtest/gtest.h libgtest-dev; }
ensure_google_benchmark() { ensure_system_library "Google Benchmark" benchmark/benchmark.h libbenchmark-dev; }

# ensure_command NAME COMMAND DEBIAN_PACKAGE: a tool on PATH, installed from
# Debian's package when this user can.
ensure_command() {
    local name="$1" command="$2" package="$3"
    command -v "$command" >/dev/null 2>&1 && return 0
    install_debian_package "$name" "$package"
}

# ensure_file NAME PATH DEBIAN_PACKAGE: a file that is not on PATH.
ensure_file() {
    local name="$1" path="$2" package="$3"
    [ -e "$path" ] && return 0
    install_debian_package "$name" "$package"
}

# The compilers and emulators of scripts/cross-check.sh. Debian's clang 14
# cannot build the project (its std::source_location needs a built-in that
# Clang 14 lacks), so Clang 16 is named. The Windows build is MinGW-w64's GCC
# with POSIX threads (for std::thread's headers), run under Wine, with
# GoogleTest built from Debian's sources by that compiler.
ensure_cross_tools() {
    ensure_command "Clang 16" clang++-16 clang-16 &&
        ensure_command "the aarch64 cross compiler" aarch64-linux-gnu-g++ g++-aarch64-linux-gnu &&
        ensure_command "the s390x cross compiler" s390x-linux-gnu-g++ g++-s390x-linux-gnu &&
        ensure_command "QEMU for aarch64" qemu-aarch64-static qemu-user-static &&
        ensure_command "QEMU for s390x" qemu-s390x-static qemu-user-static &&
        ensure_command "the Windows cross compiler" x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix &&
        ensure_file "Wine for 64-bit programs" /usr/lib/wine/wine64 wine64 &&
        ensure_command "Wine's command, which the README's Windows steps run" wine wine &&
        ensure_file "GoogleTest's sources" /usr/src/googletest/CMakeLists.txt googletest
}

# zig's C++ compiler, which carries the C libraries and headers of musl and
# macOS: PyPI's ziglang in the project's .venv (ensure_venv), at the version
# of constraints.txt, installed only where that is safe
# (scripts/lib/pinned-packages.sh).
ensure_zig() {
    ensure_python_packages ziglang
}
