#include "lib/capi/panic_exception.hpp"

#include <atomic>

#include "lib/capi/owned_ref.hpp"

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

PyObject* existing_panic_exception_type() noexcept { return panic_type_slot.load(std::memory_order_acquire); }

PyObject* panic_exception_type() noexcept {
    if (PyObject* existing = existing_panic_exception_type()) return existing;
    // The interpreter fails to create it for want of memory; then its error
    // is what the caller raises in place of the panic exception.
    OwnedRef created = OwnedRef::steal(
        PyErr_NewExceptionWithDoc(kPanicErrorName, kPanicErrorDoc, PyExc_BaseException, nullptr));
    if (!created) return nullptr;
    // Creating the class can run Python code and so release the interpreter
    // lock; if another thread stored its class meanwhile, that one wins.
    PyObject* expected = nullptr;
    if (panic_type_slot.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel)) {
        return created.release();
    }
    return expected;
}

PyObject* exception_type_for(ExceptionKind kind) noexcept {
    switch (kind) {
        case ExceptionKind::ValueError: return PyExc_ValueError;
        case ExceptionKind::TypeError: return PyExc_TypeError;
        case ExceptionKind::RuntimeError: return PyExc_RuntimeError;
        case ExceptionKind::SystemError: return PyExc_SystemError;
        case ExceptionKind::ImportError: return PyExc_ImportError;
        case ExceptionKind::PanicError: return panic_exception_type();
    }
    // A value outside the enumeration: a broken invariant, but one that is
    // found while an exception is being raised, so it is raised itself.
    PyErr_Format(PyExc_SystemError, "unknown exception kind %d", static_cast<int>(kind));
    return nullptr;
}

}  // namespace quorvel
