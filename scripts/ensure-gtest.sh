# Sourced by the test scripts: GoogleTest comes from the system (Debian's
# libgtest-dev). Installs it when missing and this user can; otherwise says how.
ensure_gtest() {
    local header
    for header in /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h; do
        [ -f "$header" ] && return 0
    done
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "GoogleTest is missing: installing Debian's libgtest-dev" >&2
        apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null && return 0
    fi
    echo "GoogleTest is missing: install it (Debian/Ubuntu: apt-get install libgtest-dev)" >&2
    return 1
}
