// Module initialisation: single-phase, one module object per process, and
// only ever in the interpreter that first imported the module (not in a
// sub-interpreter, nor in one initialised again after that one was finalised).

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "errors/panic.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/sampler_object.hpp"

namespace quorvel {
namespace {

constexpr int kModuleApiVersion = 1013;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel_sampling",
    "Python module wrapper",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// -1 until the first initialisation records its interpreter.
std::atomic<std::int64_t> recorded_interpreter{-1};
// Set by the first successful initialisation, then only read (interpreter lock held).
PyObject* cached_module = nullptr;

// The key that an initialisation leaves in its interpreter's own dictionary.
// An interpreter that is finalised and initialised again in the same process
// comes back with the identifier of the first, but with an empty dictionary:
// the mark tells the two apart. The module, its class and the panic class kept
// from the first belong to objects that are gone, and cannot be made again
// (each exists once per process), so the new interpreter is refused, as a
// sub-interpreter is, instead of being handed them.
constexpr const char* kImportedHere = "quorvel_sampling: imported in this interpreter";

// Whether the current interpreter carried the mark already; sets it. An
// interpreter without a dictionary of its own (none is known) cannot be told
// apart, and counts as unmarked: it can make a first import, never a second.
PyResult<bool> mark_interpreter() {
    PyObject* own = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (own == nullptr) return false;
    PyObject* found = nullptr;
    const int lookup = PyDict_GetItemStringRef(own, kImportedHere, &found);
    Py_XDECREF(found);
    if (lookup < 0) return fetch_python_error();
    if (lookup > 0) return true;
    if (PyDict_SetItemString(own, kImportedHere, Py_True) < 0) return fetch_python_error();
    return false;
}

PyStatus check_interpreter() {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return fetch_python_error();
    PyResult<bool> marked_before = mark_interpreter();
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

PyStatus register_class(PyObject* module) {
    PyResult<PyTypeObject*> type = sampler_class();
    if (!type) return std::move(type).error();

    OwnedRef all = OwnedRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PythonError lookup = fetch_python_error();
        PyObject* instance = lookup.instance();
        if (instance == nullptr || !PyErr_GivenExceptionMatches(instance, PyExc_AttributeError)) return lookup;
        all = OwnedRef::steal(PyList_New(0));
        if (!all) return fetch_python_error();
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fetch_python_error();
    }
    OwnedRef name = OwnedRef::steal(PyUnicode_FromString(kClassName));
    if (!name || PyList_Append(all.get(), name.get()) < 0) {
        OwnedRef cause = OwnedRef::steal(PyErr_GetRaisedException());
        panic(std::string("could not append __name__ to __all__: ") +
              (cause ? describe_exception(cause.get()) : std::string("no exception set")));
    }
    if (PyObject_SetAttrString(module, kClassName, reinterpret_cast<PyObject*>(type.value())) < 0) {
        return fetch_python_error();
    }
    return ok();
}

PyResult<OwnedRef> initialise_module() {
    if (PyStatus checked = check_interpreter(); !checked) return std::move(checked).error();
    if (cached_module != nullptr) return OwnedRef::new_ref(cached_module);

    PyResult<OwnedRef> module = owned_or_fetch(PyModule_Create2(&module_definition, kModuleApiVersion));
    if (!module) return module;
    if (PyStatus registered = register_class(module.value().get()); !registered) {
        return std::move(registered).error();
    }
    cached_module = OwnedRef::new_ref(module.value().get()).release();
    return module;
}

}  // namespace
}  // namespace quorvel

PyMODINIT_FUNC PyInit_quorvel_sampling() noexcept {
    return quorvel::call_boundary([] { return quorvel::initialise_module(); });
}
