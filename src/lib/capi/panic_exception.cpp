#include "lib/capi/panic_exception.hpp"

#include <atomic>

#include "errors/panic.hpp"
#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"

namespace quorvel {
namespace {

constexpr const char* kPanicErrorName = "native_runtime.PanicError";
constexpr const char* kPanicErrorDoc =
    "\n"
    "The exception raised when native code called from Python panics.\n"
    "\n"
    "Like SystemExit, this exception is derived from BaseException so that\n"
    "it will typically propagate all the way through the stack and cause the\n"
    "Python interpreter to exit.\n";

// Filled once; every panic of the process raises instances of this class.
std::atomic<PyObject*> panic_type_slot{nullptr};

}  // namespace

PyObject* panic_exception_type() {
    if (PyObject* existing = panic_type_slot.load(std::memory_order_acquire)) return existing;
    OwnedRef created = OwnedRef::steal(
        PyErr_NewExceptionWithDoc(kPanicErrorName, kPanicErrorDoc, PyExc_BaseException, nullptr));
    if (!created) {
        OwnedRef cause = OwnedRef::steal(PyErr_GetRaisedException());
        std::string rendering = cause ? describe_exception(cause.get()) : std::string("no exception set");
        panic("Failed to initialize new exception type.: " + rendering);
    }
    // Creating the class can run Python code and so release the interpreter
    // lock; if another thread stored its class meanwhile, that one wins.
    PyObject* expected = nullptr;
    if (panic_type_slot.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel)) {
        return created.release();
    }
    return expected;
}

PyObject* exception_type_for(ExceptionKind kind) {
    switch (kind) {
        case ExceptionKind::ValueError: return PyExc_ValueError;
        case ExceptionKind::TypeError: return PyExc_TypeError;
        case ExceptionKind::RuntimeError: return PyExc_RuntimeError;
        case ExceptionKind::SystemError: return PyExc_SystemError;
        case ExceptionKind::ImportError: return PyExc_ImportError;
        case ExceptionKind::PanicError: return panic_exception_type();
    }
    panic("unknown exception kind " + std::to_string(static_cast<int>(kind)));
}

}  // namespace quorvel
