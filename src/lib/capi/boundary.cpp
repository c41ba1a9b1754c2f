/*
 * Turns the C++ failures caught by the call boundaries into a pending Python exception and a null
 * return, using only noexcept functions because they run inside the boundaries' catch handlers.
 */
#include "lib/capi/boundary.hpp"

#include <source_location>
#include <string>

#include "errors/allocation_failure.hpp"

namespace quorvel::detail {
namespace {

PyObject* raise_panic_message(const char* message) noexcept {
    try {
        PythonError::lazy(ExceptionKind::PanicError, message).raise();
        return nullptr;
    } catch (const std::bad_alloc&) {
        // The message could not be copied: the C++ heap is as short as the
        // interpreter's would be.
        return PyErr_NoMemory();
    }
}

}  // namespace

PyObject* raise_error(PythonError&& error) noexcept {
    std::move(error).raise();
    return nullptr;
}

PyObject* raise_panic(const Panic& panic) noexcept {
    return raise_panic_message(message_or_default(panic.message().c_str()));
}

PyObject* raise_memory_error(const std::bad_alloc& failure) noexcept {
    // An AllocationFailure keeps its byte count in the Python message; any other bad_alloc gets
    // the interpreter's plain MemoryError.
    if (const auto* sized = dynamic_cast<const AllocationFailure*>(&failure)) {
        PyErr_SetString(PyExc_MemoryError, sized->what());
    } else {
        PyErr_NoMemory();
    }
    return nullptr;
}

PyObject* raise_foreign(const char* what) noexcept {
    const char* message = message_or_default(what);
    // The throw site is unknown by now, so the report names this line instead.
    write_panic_report(message, std::source_location::current());
    return raise_panic_message(message);
}

void write_unraisable(PyObject* previous) noexcept {
    // The new exception must go first: restoring `previous`, whose reference is stolen, would
    // replace it unreported.
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(previous);
}

}  // namespace quorvel::detail
