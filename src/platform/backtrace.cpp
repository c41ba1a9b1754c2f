#include "platform/backtrace.hpp"

// <cstddef> brings the C library's own macros, __GLIBC__ among them.
#include <cstddef>

#include "platform/standard_error.hpp"

#if defined(__GLIBC__) || defined(__APPLE__)
#define QUORVEL_HAS_EXECINFO 1
#include <execinfo.h>
#include <unistd.h>
#else
#define QUORVEL_HAS_EXECINFO 0
#endif

namespace quorvel::platform {

#if QUORVEL_HAS_EXECINFO

void write_backtrace() noexcept {
    constexpr int kMaxFrames = 128;
    write_standard_error("stack backtrace:\n");
    void* frames[kMaxFrames];
    const int depth = ::backtrace(frames, kMaxFrames);
    // Writes one line a frame straight to the descriptor, allocating nothing.
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

#else

// musl and Windows have no unwinder in their C library to list frames with.
void write_backtrace() noexcept {
    write_standard_error("stack backtrace: not available on this system\n");
}

#endif

}  // namespace quorvel::platform
