#pragma once
// The interpreter lock given up for a scope, and taken back on every way out
// of it. Code in the scope touches no Python object.

#include <Python.h>

namespace quorvel::tiles_module {

class InterpreterLockReleased {
public:
    InterpreterLockReleased() noexcept : state_(PyEval_SaveThread()) {}
    ~InterpreterLockReleased() { PyEval_RestoreThread(state_); }
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace quorvel::tiles_module
