#pragma once
// Expected failures on the Python side of the module. A PythonError is either
// lazy (an exception kind and a message, no Python object until it is raised)
// or fetched (an exception instance taken from the interpreter). Operations
// that can fail this way return PyResult<T>; the call boundaries raise the error.

#include <Python.h>

#include <source_location>
#include <string>
#include <utility>
#include <variant>

#include "errors/error_value.hpp"
#include "lib/capi/owned_ref.hpp"

namespace quorvel {

class PythonError {
public:
    PythonError(LazyError lazy) noexcept : state_(std::move(lazy)) {}

    static PythonError lazy(ExceptionKind kind, std::string message) {
        return PythonError(LazyError{kind, std::move(message)});
    }
    // `instance` must be a non-null exception instance.
    static PythonError fetched(OwnedRef instance) noexcept { return PythonError(std::move(instance)); }

    // The exception instance of a fetched error, else null (borrowed).
    PyObject* instance() const noexcept {
        const OwnedRef* held = std::get_if<OwnedRef>(&state_);
        return held ? held->get() : nullptr;
    }

    // Makes this the interpreter's current exception. When the interpreter
    // cannot build the exception (its class, message or arguments) for lack of
    // memory, the error that refusal left pending is the current exception
    // instead: the call still fails with an exception, and nothing is printed.
    void raise() && noexcept;

    // The error as an exception instance, raising and fetching a lazy one.
    OwnedRef into_instance() &&;

private:
    explicit PythonError(OwnedRef instance) noexcept : state_(std::move(instance)) {}

    std::variant<LazyError, OwnedRef> state_;
};

// Either a value or the PythonError that prevented it.
template <class T>
using PyResult = Expected<T, PythonError>;

// For operations that yield nothing but may fail.
using PyStatus = PyResult<std::monostate>;
inline PyStatus ok() noexcept { return std::monostate{}; }

// Takes the pending exception out of the interpreter. With none pending, a
// lazy SystemError. A pending native_runtime.PanicError (exactly that class)
// is a panic that went through Python code: it is printed with its traceback
// and the panic continues here, without a second report.
PythonError fetch_python_error();

// A new reference from an interpreter call, or the error it left pending.
inline PyResult<OwnedRef> owned_or_fetch(PyObject* new_reference) {
    if (new_reference == nullptr) return fetch_python_error();
    return OwnedRef::steal(new_reference);
}

// An interpreter call failed to create an object the binding builds itself:
// the pending error is printed and the call panics with "Python API call failed".
[[noreturn]] void python_api_failed(std::source_location location = std::source_location::current());

// str(object) as UTF-8; characters that UTF-8 cannot hold (lone surrogates)
// come out as U+FFFD, three for each. When str() fails, the failure goes to
// the unraisable hook and "<unprintable TYPE object>" stands in; except a
// MemoryError, which is returned for the caller to raise: a report of it
// would need the memory that is missing, and the text it stands in for could
// not be made into an exception either.
PyResult<std::string> str_or_unprintable(PyObject* object);

// The text of a str object as UTF-8, lone surrogates replaced as above.
std::string utf8_lossy(PyObject* text);

// One line naming the type, value and traceback of an exception instance,
// for the message of a panic that a Python error caused.
std::string describe_exception(PyObject* instance);

}  // namespace quorvel
