#include "lib/capi/boundary.hpp"

#include <cstdlib>
#include <source_location>
#include <string>

#include "errors/allocation_failure.hpp"

namespace quorvel::detail {
namespace {

[[noreturn]] void abort_uncaught(std::source_location location = std::source_location::current()) noexcept {
    write_panic_report("uncaught panic at ffi boundary", location);
    std::abort();
}

// Raising runs outside the protected body: a panic here has nowhere to go.
PyObject* raise_outside_body(PythonError&& error) noexcept {
    try {
        std::move(error).raise();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        abort_uncaught();
    }
    return nullptr;
}

PyObject* raise_panic_message(const char* message) noexcept {
    try {
        return raise_outside_body(PythonError::lazy(ExceptionKind::PanicError, message));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace

PyObject* raise_error(PythonError&& error) noexcept { return raise_outside_body(std::move(error)); }

PyObject* raise_panic(const Panic& panic) noexcept {
    return raise_panic_message(message_or_default(panic.message().c_str()));
}

PyObject* raise_memory_error(const std::bad_alloc& failure) noexcept {
    if (const auto* sized = dynamic_cast<const AllocationFailure*>(&failure)) {
        PyErr_SetString(PyExc_MemoryError, sized->what());
    } else {
        PyErr_NoMemory();
    }
    return nullptr;
}

PyObject* raise_foreign(const char* what) noexcept {
    const char* message = message_or_default(what);
    write_panic_report(message, std::source_location::current());
    return raise_panic_message(message);
}

void write_unraisable(PyObject* previous) noexcept {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(previous);
}

}  // namespace quorvel::detail
