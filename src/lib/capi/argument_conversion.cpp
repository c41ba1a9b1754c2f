/*
 * Converts Python arguments to C++ numbers and rewrites a failed conversion's TypeError to name
 * the parameter. The converters tell a real result from the interpreter's error marker by the
 * pending exception, which they move into the returned PyResult. They know no parameter name, so
 * relabel adds it afterwards.
 */
#include "lib/capi/argument_conversion.hpp"

#include <string>
#include <utility>

namespace quorvel {

PythonError relabel(PythonError error, std::string_view parameter) {
    PyObject* replaced = error.instance();
    if (replaced == nullptr || Py_TYPE(replaced) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        return error;
    }
    // A step that fails from here on returns its own error in place of the one being relabelled.
    PyResult<std::string> text_of_replaced = str_or_unprintable(replaced);
    if (!text_of_replaced) return std::move(text_of_replaced).error();
    std::string message = "argument '" + std::string(parameter) + "': " + text_of_replaced.value();
    PyResult<OwnedRef> text = owned_or_fetch(
        PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return std::move(text).error();
    PyResult<OwnedRef> replacement = owned_or_fetch(PyObject_CallOneArg(PyExc_TypeError, text.value().get()));
    if (!replacement) return std::move(replacement).error();
    // PyException_GetCause returns a new reference and PyException_SetCause steals one, hence the
    // release().
    if (OwnedRef cause = OwnedRef::steal(PyException_GetCause(replaced))) {
        PyException_SetCause(replacement.value().get(), cause.release());
    }
    return PythonError::fetched(std::move(replacement).value());
}

PyResult<double> to_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    double value = PyFloat_AsDouble(object);
    // -1.0 is also a valid argument, so only a pending exception makes it a failure.
    if (value == -1.0 && PyErr_Occurred()) return fetch_python_error();
    return value;
}

PyResult<std::optional<std::uint64_t>> to_seed(PyObject* object) {
    if (object == nullptr || object == Py_None) return std::optional<std::uint64_t>{};
    unsigned long long value = 0;
    if (PyLong_Check(object)) {
        value = PyLong_AsUnsignedLongLong(object);
    } else {
        PyResult<OwnedRef> index = owned_or_fetch(PyNumber_Index(object));
        if (!index) return std::move(index).error();
        value = PyLong_AsUnsignedLongLong(index.value().get());
    }
    // The marker equals the largest valid seed, 2^64 - 1: 18446744073709551615 passes because no
    // exception is pending, while -1 arrives here with an OverflowError set.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetch_python_error();
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(value)};
}

}  // namespace quorvel
