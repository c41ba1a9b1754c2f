#pragma once
// A flag of each thread, kept where the system keeps a thread's own values
// (a pthread key's slot; on Windows a TLS index), never in C++ thread_local
// storage. A module that the interpreter loads with dlopen() has its
// thread_local variables in dynamic thread-local storage, which the C library
// allocates at a thread's first touch of it and, when memory is refused
// there, ends the whole process ("cannot allocate memory for thread-local
// data"). The system's own slots need no allocation (the first 32 keys under
// glibc, the first 64 indices under Windows, are part of the thread's record),
// and a slot that cannot be set says so instead.

namespace quorvel::platform {

// false on every thread until set there.
bool thread_flag() noexcept;
// Whether the flag could be set; when not, it stays as it was.
bool set_thread_flag(bool value) noexcept;

}  // namespace quorvel::platform
