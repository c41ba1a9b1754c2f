#pragma once
// The interpreter lock given up for a scope, and taken back on every way out
// of it, but once the interpreter has begun to exit (interpreter_exit.hpp):
// then the thread runs `before_waiting` (a fill stops its threads there) and
// waits for the process to end. Code in the scope touches no Python object.

#include <Python.h>

#include "lib/tiles/interpreter_exit.hpp"

namespace quorvel::tiles_module {

class InterpreterLockReleased {
public:
    using BeforeWaiting = void (*)(void* context) noexcept;

    InterpreterLockReleased() noexcept : state_(PyEval_SaveThread()) {}
    InterpreterLockReleased(BeforeWaiting before_waiting, void* context) noexcept
        : state_(PyEval_SaveThread()), before_waiting_(before_waiting), context_(context) {}
    ~InterpreterLockReleased() {
        if (!may_take_lock_back()) {
            if (before_waiting_ != nullptr) before_waiting_(context_);
            wait_for_process_end();
        }
        PyEval_RestoreThread(state_);
        lock_taken_back();
    }
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* state_;
    BeforeWaiting before_waiting_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace quorvel::tiles_module
