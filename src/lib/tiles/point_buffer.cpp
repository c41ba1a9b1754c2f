#include "lib/tiles/point_buffer.hpp"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/capi/argument_conversion.hpp"
#include "lib/capi/boundary.hpp"

namespace quorvel::tiles_module {
namespace {

// The buffer shows the points as rows of two doubles: x, then y.
static_assert(std::is_standard_layout_v<Point> && sizeof(Point) == 2 * sizeof(double) &&
              offsetof(Point, x) == 0 && offsetof(Point, y) == sizeof(double));

constexpr char kDoubleFormat[] = "d";

// Python's allocator runs no constructor: make_point_buffer() constructs the vector in place and
// point_buffer_dealloc() destroys it by hand.
struct PointBufferObject {
    PyObject_HEAD
    std::vector<Point> points;
    // What every exported view refers to as its shape and strides.
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
};

int get_buffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    auto* record = reinterpret_cast<PointBufferObject*>(self);
    // An empty buffer still needs an address; its length says nothing is there.
    static double no_points = 0.0;
    view->buf = record->points.empty() ? static_cast<void*>(&no_points) : static_cast<void*>(record->points.data());
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(record->points.size() * sizeof(Point));
    view->readonly = 0;
    // itemsize is a double's whatever is asked: without PyBUF_FORMAT the format
    // is left out (null), not the items' size, and itemsize x product(shape)
    // must be len for every view that has a shape.
    const bool with_format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT;
    view->itemsize = static_cast<Py_ssize_t>(sizeof(double));
    view->format = with_format ? const_cast<char*>(kDoubleFormat) : nullptr;
    const bool with_shape = (flags & PyBUF_ND) == PyBUF_ND;
    view->ndim = with_shape ? 2 : 1;
    view->shape = with_shape ? record->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? record->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

void release_buffer(PyObject* /*self*/, Py_buffer* /*view*/) noexcept {}

void point_buffer_dealloc(PyObject* self) noexcept {
    dealloc_boundary([self] {
        // An instance of a heap type holds a reference to its type. It is taken over first so that
        // it is dropped last, after the memory is freed.
        OwnedRef type = OwnedRef::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
        auto* record = reinterpret_cast<PointBufferObject*>(self);
        record->points.~vector();
        auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
        free_slot(self);
    });
}

// Set once, then only read, always with the interpreter lock held.
PyTypeObject* cached_class = nullptr;

}  // namespace

PyResult<PyTypeObject*> point_buffer_class() {
    if (cached_class != nullptr) return cached_class;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("Points as a C-contiguous (N, 2) buffer of doubles.")},
        {Py_bf_getbuffer, reinterpret_cast<void*>(get_buffer)},
        {Py_bf_releasebuffer, reinterpret_cast<void*>(release_buffer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(point_buffer_dealloc)},
        {0, nullptr},
    };
    // No Py_tp_new: only the module makes them.
    PyType_Spec definition = {
        "quorvel_tiles._native.PointBuffer",
        static_cast<int>(sizeof(PointBufferObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    PyObject* type = PyType_FromSpec(&definition);
    if (type == nullptr) return fetch_python_error();
    cached_class = reinterpret_cast<PyTypeObject*>(type);
    return cached_class;
}

namespace {

// The one owner of a view taken from another object, given back on every way out.
struct ExportedView {
    Py_buffer buffer{};
    // Set only once PyObject_GetBuffer() has succeeded, since a failed request leaves nothing to
    // release.
    bool held = false;
    ExportedView() = default;
    ExportedView(const ExportedView&) = delete;
    ExportedView& operator=(const ExportedView&) = delete;
    ~ExportedView() {
        if (held) PyBuffer_Release(&buffer);
    }
};

}  // namespace

PyResult<OwnedRef> make_point_buffer(std::vector<Point>&& points) {
    PyResult<PyTypeObject*> type = point_buffer_class();
    if (!type) return std::move(type).error();
    OwnedRef object = OwnedRef::steal(PyType_GenericAlloc(type.value(), 0));
    if (!object) return fetch_python_error();
    auto* record = reinterpret_cast<PointBufferObject*>(object.get());
    // The size is read before the move below takes the points away. Three points give shape (3, 2)
    // and, with 8-byte doubles, strides (16, 8).
    record->shape[0] = static_cast<Py_ssize_t>(points.size());
    record->shape[1] = 2;
    record->strides[0] = static_cast<Py_ssize_t>(sizeof(Point));
    record->strides[1] = static_cast<Py_ssize_t>(sizeof(double));
    ::new (&record->points) std::vector<Point>(std::move(points));
    return object;
}

PyResult<std::vector<Point>> copy_points(PyObject* object, const char* parameter) {
    ExportedView view;
    if (PyObject_GetBuffer(object, &view.buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
        return relabel(fetch_python_error(), parameter);
    }
    view.held = true;
    const Py_buffer& buffer = view.buffer;
    // Only the exact format "d" passes; "<d" is refused even where the bytes would be the same.
    const bool doubles = buffer.format != nullptr && std::strcmp(buffer.format, kDoubleFormat) == 0 &&
                         buffer.itemsize == static_cast<Py_ssize_t>(sizeof(double));
    // A flat buffer of even length passes too: 6 doubles make 3 points, 5 are refused. The request
    // for C-contiguity guarantees a shape to read here.
    const bool pairs = (buffer.ndim == 2 && buffer.shape[1] == 2) || (buffer.ndim == 1 && buffer.shape[0] % 2 == 0);
    if (!doubles || !pairs) {
        return PythonError::lazy(ExceptionKind::TypeError, std::string("argument '") + parameter +
                                                               "': must be a buffer of float64 points of shape (N, 2)");
    }
    std::vector<Point> points(static_cast<std::size_t>(buffer.len) / sizeof(Point));
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!points.empty()) std::memcpy(points.data(), buffer.buf, points.size() * sizeof(Point));
    return points;
}

}  // namespace quorvel::tiles_module
