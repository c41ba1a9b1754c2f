// Stands in for the C library's getrandom(2) when preloaded (LD_PRELOAD), to
// play a random source that misbehaves as QUORVEL_TEST_GETRANDOM says:
//
//     zero         answers every call with 0 bytes and no error
//     enosys       fails every call with ENOSYS, as a kernel without it does
//     one-byte     gives one byte a call (0x5A), as a slow source might
//     interrupted  fails the first three calls with EINTR, then gives all
//
// It counts the calls and writes the count to the file QUORVEL_TEST_GETRANDOM_CALLS
// names when the process exits. A caller that goes on asking after
// kRunawayCalls calls would never stop: the shim ends the process then, with
// exit code kRunawayExit and a line on standard error, so that the test sees
// the hang as a failure at once.

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// Far more calls than any reading of 32 bytes makes (one-byte answers: 32),
// and reached by a loop that spins in a fraction of a millisecond.
constexpr long kRunawayCalls = 100000;
constexpr int kRunawayExit = 86;
long calls = 0;

std::string_view mode() {
    const char* value = std::getenv("QUORVEL_TEST_GETRANDOM");
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

[[gnu::destructor]] void write_call_count() {
    const char* path = std::getenv("QUORVEL_TEST_GETRANDOM_CALLS");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%ld\n", calls);
        std::fclose(file);
    }
}

}  // namespace

// Exported whatever the build hides by default: the loader must find it first.
extern "C" [[gnu::visibility("default")]] ssize_t getrandom(void* buffer, size_t length, unsigned int /*flags*/) {
    if (++calls > kRunawayCalls) {
        static constexpr char kRunaway[] = "getrandom shim: still asked after 100000 calls\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, kRunaway, sizeof kRunaway - 1);
        write_call_count();
        _exit(kRunawayExit);
    }
    const std::string_view how = mode();
    if (how == "zero") return 0;
    if (how == "enosys") {
        errno = ENOSYS;
        return -1;
    }
    if (how == "interrupted" && calls <= 3) {
        errno = EINTR;
        return -1;
    }
    const size_t given = how == "one-byte" && length > 0 ? 1 : length;
    std::memset(buffer, 0x5A, given);
    return static_cast<ssize_t>(given);
}
