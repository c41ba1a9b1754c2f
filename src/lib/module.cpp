// Module initialisation: single-phase, one module object per process, and
// only ever in the interpreter that first imported the module (not in a
// sub-interpreter, nor in one initialised again after that one was finalised).

#include <Python.h>

#include "errors/panic.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/capi/single_interpreter.hpp"
#include "lib/sampler_object.hpp"

namespace quorvel {
namespace {

// The mark an initialisation leaves in its interpreter (single_interpreter.hpp).
constexpr const char* kImportedHere = "quorvel_sampling: imported in this interpreter";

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

// Set by the first successful initialisation, then only read (interpreter lock held).
PyObject* cached_module = nullptr;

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
    if (PyStatus checked = check_single_interpreter(kImportedHere); !checked) return std::move(checked).error();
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
