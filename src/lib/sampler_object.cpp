#include "lib/sampler_object.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "lib/capi/boundary.hpp"

namespace quorvel {
namespace {

constexpr const char* kTextSignature = "(width, height, r, seed=None)";
constexpr const char* kSignatureSeparator = "\n--\n\n";
constexpr const char* kClassDocumentation = "";

// The instance record is filled in place right after allocation; a throwing
// move there would leave an object whose dealloc destroys nothing constructed.
static_assert(std::is_nothrow_move_constructible_v<SamplerState>);

// Set once, then only read, always with the interpreter lock held.
PyTypeObject* cached_class = nullptr;

PyMethodDef sampler_methods[] = {
    {"generate", sampler_generate, METH_NOARGS, "generate($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The interpreter splits this at the separator into the text signature and
// the (empty) documentation proper.
const std::string& class_docstring() {
    static const std::string docstring =
        std::string(kClassName) + kTextSignature + kSignatureSeparator + kClassDocumentation;
    return docstring;
}

PyResult<PyTypeObject*> create_class() {
    // The type keeps a pointer into the name for as long as it lives.
    static const std::string name = std::string("builtins.") + kClassName;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(class_docstring().c_str())},
        {Py_tp_new, reinterpret_cast<void*>(sampler_new)},
        {Py_tp_methods, sampler_methods},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(sampler_dealloc)},
        {0, nullptr},
    };
    PyType_Spec type_spec = {
        name.c_str(),
        static_cast<int>(sizeof(SamplerObject)),
        0,
        Py_TPFLAGS_DEFAULT,
        slots,
    };
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) return fetch_python_error();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyResult<PyTypeObject*> sampler_class() {
    if (cached_class != nullptr) return cached_class;
    PyResult<PyTypeObject*> created = create_class();
    if (created) {
        cached_class = created.value();
        return cached_class;
    }
    OwnedRef cause = std::move(created).error().into_instance();
    std::string message = std::string("An error occurred while initializing class ") + kClassName;
    OwnedRef text = OwnedRef::steal(PyUnicode_FromStringAndSize(message.data(),
                                                                 static_cast<Py_ssize_t>(message.size())));
    if (!text) return fetch_python_error();
    OwnedRef error = OwnedRef::steal(PyObject_CallOneArg(PyExc_RuntimeError, text.get()));
    if (!error) return fetch_python_error();
    PyException_SetCause(error.get(), cause.release());
    return PythonError::fetched(std::move(error));
}

PyResult<OwnedRef> create_sampler_object(PyTypeObject* type, SamplerState&& state) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    if (alloc == nullptr) alloc = PyType_GenericAlloc;
    OwnedRef object = OwnedRef::steal(alloc(type, 0));
    if (!object) return fetch_python_error();
    auto* record = reinterpret_cast<SamplerObject*>(object.get());
    ::new (record->sampler_slot()) SamplerState(std::move(state));
    ::new (&record->borrow_flag) std::atomic<std::uintptr_t>(kFree);
    return object;
}

void sampler_dealloc(PyObject* self) noexcept {
    dealloc_boundary([self] {
        // The instance held a reference to its (heap) type since allocation.
        OwnedRef type = OwnedRef::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
        auto* record = reinterpret_cast<SamplerObject*>(self);
        record->sampler().~SamplerState();
        record->borrow_flag.~atomic();
        auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
        free_slot(self);
    });
}

}  // namespace quorvel
