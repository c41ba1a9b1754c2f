#include "platform/standard_error.hpp"

#include <cerrno>
#include <climits>
#include <cstddef>

#if defined(_WIN32)
#include <io.h>
#else
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>
#endif

namespace quorvel::platform {
namespace {

#if defined(_WIN32)
constexpr int kStandardError = 2;
// _write takes an unsigned int count and returns an int.
constexpr std::size_t kLargestWrite = INT_MAX;
long long write_some(const char* data, std::size_t size) noexcept {
    return ::_write(kStandardError, data, static_cast<unsigned int>(size < kLargestWrite ? size : kLargestWrite));
}

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails with
// an error code, and the loop gives up on it like on any other.
class BrokenPipeQuiet {};
#else
long long write_some(const char* data, std::size_t size) noexcept {
    return ::write(STDERR_FILENO, data, size);
}

bool sigpipe_pending() noexcept {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// While it lives, a write to a pipe whose reader is gone cannot end the
// process: SIGPIPE, which such a write raises on the writing thread, is
// blocked on this thread (the signal mask of the others, and the handler the
// program chose, stay as they are). At the end a SIGPIPE that the writes left
// pending is taken back, so the program never sees it, and the thread's mask
// is restored. One that was pending already is the program's and stays.
class BrokenPipeQuiet {
public:
    BrokenPipeQuiet() noexcept {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        masked_ = pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_) == 0;
        pending_before_ = masked_ && sigpipe_pending();
    }
    ~BrokenPipeQuiet() {
        if (!masked_) return;
        if (!pending_before_ && sigpipe_pending()) take_back();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BrokenPipeQuiet(const BrokenPipeQuiet&) = delete;
    BrokenPipeQuiet& operator=(const BrokenPipeQuiet&) = delete;

private:
    void take_back() noexcept {
#if defined(__APPLE__)
        // macOS has no sigtimedwait. The signal is pending on this thread,
        // where it stays blocked, so sigwait returns at once.
        int taken = 0;
        sigwait(&sigpipe_, &taken);
#else
        // Without waiting: if another thread took a SIGPIPE sent to the whole
        // process meanwhile, there is nothing left to take.
        const timespec no_wait{};
        while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
#endif
    }

    sigset_t sigpipe_;
    sigset_t previous_;
    bool masked_ = false;
    bool pending_before_ = false;
};
#endif

}  // namespace

void write_standard_error(std::string_view text) noexcept {
    // A report is small: a short write only happens on a pipe under pressure
    // or after a signal, and the rest follows from where it stopped. A signal
    // that interrupts the write before anything went out (EINTR: a handler
    // installed without SA_RESTART ran) does not lose the report either.
    const int caller_errno = errno;
    [[maybe_unused]] BrokenPipeQuiet quiet;
    while (!text.empty()) {
        const long long written = write_some(text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    errno = caller_errno;
}

}  // namespace quorvel::platform
