#include "lib/tiles/map_arguments.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel::tiles_module {
namespace {

PythonError type_error(const std::string& message) { return PythonError::lazy(ExceptionKind::TypeError, message); }

// The 2-D buffer of `object`, its rows' values adjacent and its row stride a
// whole number of values, in one of the formats `formats` names (struct
// module codes, one character each, with or without a byte-order prefix of
// the machine's own order).
PyResult<std::unique_ptr<HeldBuffer>> held_2d(PyObject* object, const char* name, const char* formats,
                                              const char* what) {
    auto held = std::make_unique<HeldBuffer>();
    if (PyObject_GetBuffer(object, &held->view(), PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return type_error(std::string(name) + " must be " + what);
    }
    held->mark_held();
    const Py_buffer& view = held->view();
    if (view.ndim != 2) {
        return PythonError::lazy(ExceptionKind::ValueError, std::string(name) + " must be 2-D, not " +
                                                                std::to_string(view.ndim) + "-D");
    }
    const char* format = view.format == nullptr ? "B" : view.format;
    if (format[0] == '@' || format[0] == '=' || format[0] == '<' || format[0] == '>' || format[0] == '!') {
        // Only the machine's own order: '<' on a little-endian machine, say.
        const bool little = PY_LITTLE_ENDIAN != 0;
        if ((format[0] == '<' && !little) || ((format[0] == '>' || format[0] == '!') && little)) {
            return type_error(std::string(name) + " must be in the machine's byte order");
        }
        ++format;
    }
    if (std::strlen(format) != 1 || std::strchr(formats, format[0]) == nullptr) {
        return type_error(std::string(name) + " must be " + what);
    }
    if ((view.shape[1] > 1 && view.strides[1] != view.itemsize) || view.strides[0] % view.itemsize != 0) {
        return type_error(std::string(name) + "'s rows must hold their values side by side");
    }
    if (reinterpret_cast<std::uintptr_t>(view.buf) % static_cast<std::uintptr_t>(view.itemsize) != 0) {
        return type_error(std::string(name) + "'s values must lie at their alignment");
    }
    return held;
}

}  // namespace

PyResult<HeldMap> convert_radius_map(PyObject* r) {
    PyResult<std::unique_ptr<HeldBuffer>> held = held_2d(r, "r", "fd", "a number or a 2-D array of float32 or float64 radii");
    if (!held) return std::move(held).error();
    HeldMap result{std::move(held).value()};
    const Py_buffer& view = result.buffer->view();
    const auto rows = static_cast<std::uint64_t>(view.shape[0]);
    const auto columns = static_cast<std::uint64_t>(view.shape[1]);
    const std::int64_t stride = view.strides[0] / view.itemsize;
    const char code = view.format[std::strlen(view.format) - 1];
    result.map = code == 'f' ? RadiusMap(static_cast<const float*>(view.buf), rows, columns, stride)
                             : RadiusMap(static_cast<const double*>(view.buf), rows, columns, stride);
    // The view's constructor takes a stride of 0 for "columns": rows that
    // repeat one (a stride of 0 in the buffer) keep theirs.
    result.map.row_stride = stride;
    return result;
}

PyResult<std::optional<HeldMask>> convert_mask(PyObject* mask) {
    if (mask == Py_None) return std::optional<HeldMask>();
    PyResult<std::unique_ptr<HeldBuffer>> held = held_2d(mask, "mask", "?B", "a 2-D array of bool or uint8 flags");
    if (!held) return std::move(held).error();
    HeldMask result{std::move(held).value()};
    const Py_buffer& view = result.buffer->view();
    result.mask = Mask(static_cast<const unsigned char*>(view.buf), static_cast<std::uint64_t>(view.shape[0]),
                       static_cast<std::uint64_t>(view.shape[1]), view.strides[0]);
    result.mask.row_stride = view.strides[0];
    return std::optional<HeldMask>(std::move(result));
}

}  // namespace quorvel::tiles_module
