#pragma once
// native_runtime.PanicError: the exception a panic becomes when it reaches
// Python. Derived from BaseException only, so `except Exception` lets it pass.

#include <Python.h>

#include <string>

#include "errors/error_value.hpp"

namespace quorvel {

// The class, created on first need and kept for the life of the process
// (borrowed). Panics when the interpreter cannot create it.
PyObject* panic_exception_type();

// The exception class for a lazy error's kind (borrowed).
PyObject* exception_type_for(ExceptionKind kind);

}  // namespace quorvel
