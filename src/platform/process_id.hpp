#pragma once
// The identity of the running process, to tell a process from the copy of it
// that fork() makes.

#include <cstdint>

namespace quorvel::platform {

// The system's number for the calling process; a child made by fork() gets
// another one than its parent. Never fails.
std::uint64_t process_id() noexcept;

}  // namespace quorvel::platform
