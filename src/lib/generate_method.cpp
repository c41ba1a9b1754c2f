// QuorvelSampler.generate: checks the receiver, holds the sampler exclusively
// while the loop runs and its points become a list of (x, y) float tuples.

#include <Python.h>

#include <span>
#include <string>

#include "errors/panic.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/sampler_object.hpp"

namespace quorvel {
namespace {

// Holds borrow_flag and a reference to the receiver; both are given back on
// every way out of the call, a panic or a MemoryError included.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(SamplerObject* record) noexcept
        : record_(record), keep_alive_(OwnedRef::new_ref(reinterpret_cast<PyObject*>(record))) {}
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() { record_->borrow_flag.store(kFree, std::memory_order_release); }

private:
    SamplerObject* record_;
    OwnedRef keep_alive_;  // released after the destructor body has freed the flag
};

std::string type_qualname(PyTypeObject* type) {
    constexpr const char* kFallback = "<failed to extract type name>";
    OwnedRef name = OwnedRef::steal(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return kFallback;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        return kFallback;
    }
    return std::string(text, static_cast<std::size_t>(size));
}

PyTypeObject* class_or_panic() {
    PyResult<PyTypeObject*> type = sampler_class();
    if (type) return type.value();
    std::move(type).error().raise();
    PyErr_Print();
    panic(std::string("failed to create type object for ") + kClassName);
}

// The list is made at its final length and filled in place.
OwnedRef points_to_list(std::span<const Point> points) {
    OwnedRef list = OwnedRef::steal(PyList_New(static_cast<Py_ssize_t>(points.size())));
    if (!list) python_api_failed();
    for (std::size_t i = 0; i < points.size(); ++i) {
        OwnedRef x = OwnedRef::steal(PyFloat_FromDouble(points[i].x));
        if (!x) python_api_failed();
        OwnedRef y = OwnedRef::steal(PyFloat_FromDouble(points[i].y));
        if (!y) python_api_failed();
        OwnedRef pair = OwnedRef::steal(PyTuple_New(2));
        if (!pair) python_api_failed();
        PyTuple_SET_ITEM(pair.get(), 0, x.release());
        PyTuple_SET_ITEM(pair.get(), 1, y.release());
        // A tuple of two floats can never be part of a reference cycle; the
        // collector would find that out itself, by visiting every one of them.
        PyObject_GC_UnTrack(pair.get());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    return list;
}

PyResult<OwnedRef> generate(PyObject* self) {
    PyTypeObject* type = class_or_panic();
    if (Py_TYPE(self) != type && !PyType_IsSubtype(Py_TYPE(self), type)) {
        // Appended piece by piece: "'" + std::string trips a false -Wrestrict in GCC 12.
        std::string message(1, '\'');
        message += type_qualname(Py_TYPE(self));
        message += "' object cannot be converted to '";
        message += kClassName;
        message += '\'';
        return PythonError::lazy(ExceptionKind::TypeError, std::move(message));
    }
    auto* record = reinterpret_cast<SamplerObject*>(self);
    std::uintptr_t expected = kFree;
    if (!record->borrow_flag.compare_exchange_strong(expected, kExclusivelyBorrowed)) {
        return PythonError::lazy(ExceptionKind::RuntimeError, "Already borrowed");
    }
    ExclusiveBorrow borrow(record);
    // The span refers to the state's own points; it is read before the flag goes back.
    return points_to_list(record->sampler().generate());
}

}  // namespace

PyObject* sampler_generate(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([self] { return generate(self); });
}

}  // namespace quorvel
