#include "lib/capi/python_error.hpp"

#include <string_view>

#include "errors/panic.hpp"
#include "lib/capi/panic_exception.hpp"
#include "platform/standard_error.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void append_utf8(std::string& out, Py_UCS4 c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The exception is a panic that left native code earlier and came back
// through Python: its report was written then, so only the traceback of its
// trip through Python is printed before the panic goes on.
[[noreturn]] void resume_from_python(OwnedRef exception) {
    std::string message;
    if (OwnedRef text = OwnedRef::steal(PyObject_Str(exception.get()))) {
        message = utf8_lossy(text.get());
    } else {
        PyErr_Clear();
        message = "Unwrapped panic from Python code";
    }
    platform::write_standard_error("--- a panic from native code came back through Python; resuming it ---\n"
                 "Python stack trace below:\n");
    PyErr_SetRaisedException(exception.release());
    PyErr_PrintEx(0);
    resume_panic(std::move(message));
}

}  // namespace

std::string utf8_lossy(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
        return std::string(data, static_cast<std::size_t>(size));
    }
    // Only lone surrogates make the encoding fail; go character by character.
    PyErr_Clear();
    std::string out;
    Py_ssize_t length = PyUnicode_GetLength(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(text, i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            for (int k = 0; k < 3; ++k) out += kReplacement;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

PyResult<std::string> str_or_unprintable(PyObject* object) {
    if (OwnedRef text = OwnedRef::steal(PyObject_Str(object))) return utf8_lossy(text.get());
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return fetch_python_error();
    PyErr_WriteUnraisable(object);
    OwnedRef name = OwnedRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return std::string("<unprintable object>");
    }
    return "<unprintable " + utf8_lossy(name.get()) + " object>";
}

std::string describe_exception(PyObject* instance) {
    std::string type_name = "<unknown type>";
    if (OwnedRef name = OwnedRef::steal(PyType_GetQualName(Py_TYPE(instance)))) {
        type_name = utf8_lossy(name.get());
    } else {
        PyErr_Clear();
    }
    std::string value = "<unprintable value>";
    if (OwnedRef text = OwnedRef::steal(PyObject_Str(instance))) {
        value = utf8_lossy(text.get());
    } else {
        PyErr_Clear();
    }
    OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(instance));
    return type_name + ": " + value + (traceback ? " (with traceback)" : " (no traceback)");
}

PythonError fetch_python_error() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (!exception) {
        return PythonError::lazy(ExceptionKind::SystemError, "attempted to fetch exception but none was set");
    }
    // Before the class exists no exception can be of it; it is not created
    // here, where a failure to create it would hide the exception in hand.
    PyObject* panic_type = existing_panic_exception_type();
    if (panic_type != nullptr && Py_TYPE(exception.get()) == reinterpret_cast<PyTypeObject*>(panic_type)) {
        resume_from_python(std::move(exception));
    }
    return PythonError::fetched(std::move(exception));
}

void python_api_failed(std::source_location location) {
    PyErr_Print();
    panic("Python API call failed", location);
}

void PythonError::raise() && noexcept {
    if (OwnedRef* held = std::get_if<OwnedRef>(&state_)) {
        PyErr_SetRaisedException(held->release());
        return;
    }
    // Each step that fails leaves the interpreter's own exception pending
    // (a MemoryError when it is short of memory), which then stands for this
    // one: the caller still fails with an exception, and the sampler, which
    // none of this touches, stays as it was.
    const LazyError& lazy = std::get<LazyError>(state_);
    PyObject* type = exception_type_for(lazy.kind);
    if (type == nullptr) return;
    OwnedRef value = OwnedRef::steal(
        PyUnicode_FromStringAndSize(lazy.message.data(), static_cast<Py_ssize_t>(lazy.message.size())));
    if (!value) return;
    // PanicError gets its arguments as a tuple, so that the message is its one argument.
    if (lazy.kind == ExceptionKind::PanicError) {
        value = OwnedRef::steal(PyTuple_Pack(1, value.get()));
        if (!value) return;
    }
    // The interpreter makes the instance here; when it cannot, its MemoryError
    // is what is set.
    PyErr_SetObject(type, value.get());
}

OwnedRef PythonError::into_instance() && {
    if (OwnedRef* held = std::get_if<OwnedRef>(&state_)) return std::move(*held);
    std::move(*this).raise();
    return OwnedRef::steal(PyErr_GetRaisedException());
}

}  // namespace quorvel
