#pragma once
// Threads that gave up the interpreter lock, and the interpreter's exit.
//
// Once the interpreter has begun to finalise, a thread other than the main
// one that asks for the lock back is ended where it stands (the interpreter
// calls pthread_exit), and its unwinding through this module's C++ frames,
// which promise not to throw, aborts the process: exit status 134, and the
// program's buffered output lost. So a thread of this module takes the lock
// back only while the interpreter is not exiting. An atexit hook, which runs
// before the interpreter begins to finalise, marks the exit and then waits,
// without the lock, until every thread that was taking the lock back has it;
// from then on a thread that would take it back waits for the process to end
// instead, holding nothing the interpreter needs. A daemon thread's fill so
// ends as the sequential sampler's does: the process exits with its status.

#include <Python.h>

#include "lib/capi/python_error.hpp"

namespace quorvel::tiles_module {

// Registers the hook with the atexit module; once for the process (module
// initialisation, the lock held).
PyStatus watch_interpreter_exit();

// Without the lock: whether the lock may be taken back. When true, the caller
// takes it and then calls lock_taken_back(), once.
bool may_take_lock_back() noexcept;
void lock_taken_back() noexcept;

// For a thread that may not take the lock back: waits until the process ends.
[[noreturn]] void wait_for_process_end() noexcept;

}  // namespace quorvel::tiles_module
