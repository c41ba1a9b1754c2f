#pragma once
// The process's standard error, below the C and C++ streams.

#include <string_view>

namespace quorvel::platform {

// Writes `text` to standard error in one call of the system's write (going on
// after a short write), unbuffered, so that a report is never interleaved with
// other output and comes out even if the process ends next. On Windows it goes
// through the C runtime's descriptor 2, so that a console or a pipe in text
// mode gets its line ends as the runtime translates them for the host.
// Goes on after a signal interrupted it (EINTR). Gives up silently when the
// stream is closed or broken; a broken pipe does not end the process: the
// SIGPIPE it raises is blocked on the calling thread for the write and taken
// back after it (Windows has no SIGPIPE). errno is left as the caller had it.
void write_standard_error(std::string_view text) noexcept;

}  // namespace quorvel::platform
