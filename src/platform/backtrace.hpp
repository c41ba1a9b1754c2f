#pragma once
// The call stack of the running thread, for a failure report.

namespace quorvel::platform {

// Writes "stack backtrace:" and the frames of the calling thread to standard
// error where the system can list them (glibc, macOS); elsewhere (musl,
// Windows) one line that says none is available on this system.
void write_backtrace() noexcept;

}  // namespace quorvel::platform
