#pragma once
// native_runtime.PanicError: the exception a panic becomes when it reaches
// Python. Derived from BaseException only, so `except Exception` lets it pass.

#include <Python.h>

#include <string>

#include "errors/error_value.hpp"

namespace quorvel {

// The class, created on first need and kept for the life of the process
// (borrowed). Null when the interpreter cannot create it, with the error that
// stopped it (a MemoryError) pending; a later need tries again.
PyObject* panic_exception_type() noexcept;

// The class if it was created, else null; creates nothing.
PyObject* existing_panic_exception_type() noexcept;

// The exception class for a lazy error's kind (borrowed); null, with an
// exception pending, as panic_exception_type.
PyObject* exception_type_for(ExceptionKind kind) noexcept;

}  // namespace quorvel
