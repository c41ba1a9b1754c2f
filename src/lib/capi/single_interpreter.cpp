#include "lib/capi/single_interpreter.hpp"

#include <atomic>
#include <cstdint>

namespace quorvel {
namespace {

// -1 until the first initialisation records its interpreter.
std::atomic<std::int64_t> recorded_interpreter{-1};

// An interpreter that is finalised and initialised again in the same process
// comes back with the identifier of the first, but with an empty dictionary
// of its own: the mark an initialisation leaves there tells the two apart.
// The module, its classes and the panic class kept from the first belong to
// objects that are gone and cannot be made again (each exists once per
// process), so the new interpreter is refused, as a sub-interpreter is,
// instead of being handed them.
//
// Whether the current interpreter carried the mark already; sets it. An
// interpreter without a dictionary of its own (none is known) cannot be told
// apart, and counts as unmarked: it can make a first import, never a second.
PyResult<bool> mark_interpreter(const char* mark) {
    PyObject* own = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (own == nullptr) return false;
    PyObject* found = nullptr;
    const int lookup = PyDict_GetItemStringRef(own, mark, &found);
    Py_XDECREF(found);
    if (lookup < 0) return fetch_python_error();
    if (lookup > 0) return true;
    if (PyDict_SetItemString(own, mark, Py_True) < 0) return fetch_python_error();
    return false;
}

}  // namespace

PyStatus check_single_interpreter(const char* mark) {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return fetch_python_error();
    PyResult<bool> marked_before = mark_interpreter(mark);
    if (!marked_before) return std::move(marked_before).error();
    std::int64_t expected = -1;
    if (recorded_interpreter.compare_exchange_strong(expected, current)) return ok();
    if (expected != current) {
        return PythonError::lazy(ExceptionKind::ImportError,
                                 "this module does not yet support sub-interpreters: it can only be "
                                 "imported in the interpreter that imported it first");
    }
    if (!marked_before.value()) {
        return PythonError::lazy(ExceptionKind::ImportError,
                                 "this module cannot be imported again after the interpreter that imported it "
                                 "first was finalized: its class and module objects died with that interpreter "
                                 "and are made only once per process; import it in a new process");
    }
    return ok();
}

}  // namespace quorvel
