#pragma once
// The call boundaries: every place where the interpreter enters the module
// runs its body through one of these, so that no C++ exception unwinds into
// the interpreter. A body returns PyResult<OwnedRef> and may throw Panic or
// std::bad_alloc; the boundary turns each into the Python exception:
//   PythonError          -> raised as it is
//   Panic                -> native_runtime.PanicError with the panic's message
//                           (the report was written when the panic began)
//   std::bad_alloc       -> MemoryError, nothing written to stderr; the process
//                           goes on
// Raising cannot fail in turn: an exception the interpreter has no memory to
// build leaves its own MemoryError pending, and that is what the call raises.
// So no failure ends the process here; each returns the error indicator.

#include <Python.h>

#include <exception>
#include <new>

#include "errors/panic.hpp"
#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"

namespace quorvel {
namespace detail {

// Each sets the Python exception for one kind of failure and returns null.
PyObject* raise_error(PythonError&& error) noexcept;
PyObject* raise_panic(const Panic& panic) noexcept;
PyObject* raise_memory_error(const std::bad_alloc& failure) noexcept;
// Any other C++ exception is a broken invariant too; it had no report yet.
PyObject* raise_foreign(const char* what) noexcept;

// For the deallocation boundary: reports the exception just raised (if any)
// through the unraisable hook, leaving the caller's pending exception alone.
void write_unraisable(PyObject* previous) noexcept;

}  // namespace detail

template <class Body>
PyObject* call_boundary(Body&& body) noexcept {
    try {
        PyResult<OwnedRef> result = body();
        if (result) return std::move(result).value().release();
        return detail::raise_error(std::move(result).error());
    } catch (const Panic& panic) {
        return detail::raise_panic(panic);
    } catch (const std::bad_alloc& failure) {
        return detail::raise_memory_error(failure);
    } catch (const std::exception& other) {
        return detail::raise_foreign(other.what());
    } catch (...) {
        return detail::raise_foreign(nullptr);
    }
}

// For tp_dealloc: the body returns nothing, and whatever fails in it goes to
// the unraisable hook; the exception pending on entry, if any, survives.
template <class Body>
void dealloc_boundary(Body&& body) noexcept {
    PyObject* previous = PyErr_GetRaisedException();
    try {
        body();
    } catch (const Panic& panic) {
        detail::raise_panic(panic);
    } catch (const std::bad_alloc& failure) {
        detail::raise_memory_error(failure);
    } catch (const std::exception& other) {
        detail::raise_foreign(other.what());
    } catch (...) {
        detail::raise_foreign(nullptr);
    }
    detail::write_unraisable(previous);
}

}  // namespace quorvel
