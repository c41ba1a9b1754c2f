#include "lib/tiles/tiling_object.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lib/capi/boundary.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles_module {
namespace {

constexpr Py_ssize_t kArgumentCount = 4;

struct TilingObject {
    PyObject_HEAD
    SharedTiling held;
};

const HeldTiling& held_of(PyObject* self) { return *reinterpret_cast<TilingObject*>(self)->held; }

// Set once, then only read, always with the interpreter lock held.
PyTypeObject* cached_class = nullptr;

PyResult<OwnedRef> tile_side_of(const TilingArguments& arguments) {
    if (!arguments.tile_side) return OwnedRef::new_ref(Py_None);
    return owned_or_fetch(PyFloat_FromDouble(*arguments.tile_side));
}

// One byte a step: the colour whose tiles work in it. The colour of a tile is
// fixed by its column and row, so this says for every tile when it works, in
// room that does not grow with the number of tiles.
PyResult<OwnedRef> colours_of(const Tiling& tiling) {
    const std::uint32_t steps = tiling.schedule_steps();
    const tiles::Schedule order{};
    std::string colours(steps, '\0');
    for (std::uint32_t step = 0; step < steps; ++step) colours[step] = static_cast<char>(order.colour_in(step));
    return owned_or_fetch(PyBytes_FromStringAndSize(colours.data(), static_cast<Py_ssize_t>(colours.size())));
}

PyResult<OwnedRef> construct(PyTypeObject* type, PyObject* arguments, PyObject* keywords) {
    if (keywords != nullptr && PyDict_GET_SIZE(keywords) != 0) {
        return PythonError::lazy(ExceptionKind::TypeError, "Tiling() takes no keyword arguments");
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(arguments);
    // periodic, the last, may be left out: an open rectangle.
    if (count != kArgumentCount && count != kArgumentCount + 1) {
        return count_error("Tiling", kArgumentCount + 1, count);
    }
    PyResult<TilingArguments> converted = convert_tiling(
        PyTuple_GET_ITEM(arguments, 0), PyTuple_GET_ITEM(arguments, 1), PyTuple_GET_ITEM(arguments, 2),
        PyTuple_GET_ITEM(arguments, 3), count > kArgumentCount ? PyTuple_GET_ITEM(arguments, kArgumentCount) : nullptr);
    if (!converted) return std::move(converted).error();
    PyResult<SharedTiling> built = build_tiling(converted.value());
    if (!built) return std::move(built).error();
    // No subclass can be made (no Py_TPFLAGS_BASETYPE): `type` is the class.
    (void)type;
    return wrap_tiling(std::move(built).value());
}

PyObject* tiling_new(PyTypeObject* type, PyObject* arguments, PyObject* keywords) noexcept {
    return call_boundary([&] { return construct(type, arguments, keywords); });
}

PyResult<OwnedRef> reduce(PyObject* self) {
    const TilingArguments& given = held_of(self).arguments;
    PyResult<OwnedRef> side = tile_side_of(given);
    if (!side) return side;
    return owned_or_fetch(Py_BuildValue("(O(dddOO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), given.width,
                                        given.height, given.r, side.value().get(),
                                        given.periodic ? Py_True : Py_False));
}

PyResult<OwnedRef> representation(PyObject* self) {
    const TilingArguments& given = held_of(self).arguments;
    PyResult<OwnedRef> side = tile_side_of(given);
    if (!side) return side;
    OwnedRef numbers[] = {OwnedRef::steal(PyFloat_FromDouble(given.width)),
                          OwnedRef::steal(PyFloat_FromDouble(given.height)),
                          OwnedRef::steal(PyFloat_FromDouble(given.r))};
    for (const OwnedRef& number : numbers) {
        if (!number) return fetch_python_error();
    }
    // An open rectangle's as before the periodic box was known.
    return owned_or_fetch(PyUnicode_FromFormat(given.periodic ? "Tiling(%R, %R, %R, %R, True)" : "Tiling(%R, %R, %R, %R)",
                                               numbers[0].get(), numbers[1].get(), numbers[2].get(),
                                               side.value().get()));
}

PyObject* reduce_method(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([&] { return reduce(self); });
}

PyObject* tiling_repr(PyObject* self) noexcept {
    return call_boundary([&] { return representation(self); });
}

PyObject* get_width(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyFloat_FromDouble(held_of(self).arguments.width)); });
}

PyObject* get_height(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyFloat_FromDouble(held_of(self).arguments.height)); });
}

PyObject* get_r(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyFloat_FromDouble(held_of(self).arguments.r)); });
}

PyObject* get_tile_side(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return tile_side_of(held_of(self).arguments); });
}

PyObject* get_periodic(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return OwnedRef::new_ref(held_of(self).arguments.periodic ? Py_True : Py_False); });
}

PyObject* get_squares_per_tile(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary(
        [&] { return owned_or_fetch(PyLong_FromUnsignedLongLong(held_of(self).tiling.squares_per_tile())); });
}

PyObject* get_columns(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyLong_FromUnsignedLongLong(held_of(self).tiling.columns())); });
}

PyObject* get_rows(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyLong_FromUnsignedLongLong(held_of(self).tiling.rows())); });
}

PyObject* get_steps(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary(
        [&] { return owned_or_fetch(PyLong_FromUnsignedLong(held_of(self).tiling.schedule_steps())); });
}

PyObject* get_colours(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return colours_of(held_of(self).tiling); });
}

PyMethodDef tiling_methods[] = {
    {"__reduce__", reduce_method, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tiling_properties[] = {
    {"width", get_width, nullptr, nullptr, nullptr},
    {"height", get_height, nullptr, nullptr, nullptr},
    {"r", get_r, nullptr, nullptr, nullptr},
    {"tile_side", get_tile_side, nullptr, nullptr, nullptr},
    {"periodic", get_periodic, nullptr, nullptr, nullptr},
    {"squares_per_tile", get_squares_per_tile, nullptr, nullptr, nullptr},
    {"columns", get_columns, nullptr, nullptr, nullptr},
    {"rows", get_rows, nullptr, nullptr, nullptr},
    {"steps", get_steps, nullptr, nullptr, nullptr},
    {"colours", get_colours, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void tiling_dealloc(PyObject* self) noexcept {
    dealloc_boundary([self] {
        OwnedRef type = OwnedRef::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
        reinterpret_cast<TilingObject*>(self)->held.~shared_ptr();
        auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
        free_slot(self);
    });
}

}  // namespace

PyResult<PyTypeObject*> tiling_class() {
    if (cached_class != nullptr) return cached_class;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("Tiling(width, height, r, tile_side, periodic=False, /)\n--\n\n"
                                      "The cut of a rectangle into tiles; never changed once made.")},
        {Py_tp_new, reinterpret_cast<void*>(tiling_new)},
        {Py_tp_repr, reinterpret_cast<void*>(tiling_repr)},
        {Py_tp_methods, tiling_methods},
        {Py_tp_getset, tiling_properties},
        {Py_tp_dealloc, reinterpret_cast<void*>(tiling_dealloc)},
        {0, nullptr},
    };
    PyType_Spec definition = {
        "quorvel_tiles._native.Tiling",
        static_cast<int>(sizeof(TilingObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    PyObject* type = PyType_FromSpec(&definition);
    if (type == nullptr) return fetch_python_error();
    cached_class = reinterpret_cast<PyTypeObject*>(type);
    return cached_class;
}

PyResult<SharedTiling> build_tiling(const TilingArguments& arguments) {
    PyResult<Tiling> tiling = make_tiling(arguments);
    if (!tiling) return std::move(tiling).error();
    return SharedTiling(std::make_shared<const HeldTiling>(HeldTiling{arguments, std::move(tiling).value()}));
}

PyResult<OwnedRef> wrap_tiling(SharedTiling tiling) {
    PyResult<PyTypeObject*> type = tiling_class();
    if (!type) return std::move(type).error();
    OwnedRef object = OwnedRef::steal(PyType_GenericAlloc(type.value(), 0));
    if (!object) return fetch_python_error();
    ::new (&reinterpret_cast<TilingObject*>(object.get())->held) SharedTiling(std::move(tiling));
    return object;
}

PyResult<SharedTiling> tiling_of(PyObject* object, const char* parameter) {
    PyResult<PyTypeObject*> type = tiling_class();
    if (!type) return std::move(type).error();
    if (!Py_IS_TYPE(object, type.value())) {
        return PythonError::lazy(ExceptionKind::TypeError, std::string("argument '") + parameter +
                                                               "': must be a Tiling");
    }
    return reinterpret_cast<TilingObject*>(object)->held;
}

bool same_tiling(const HeldTiling& a, const HeldTiling& b) noexcept {
    const TilingArguments& x = a.arguments;
    const TilingArguments& y = b.arguments;
    return &a == &b || (x.width == y.width && x.height == y.height && x.r == y.r && x.tile_side == y.tile_side &&
                        x.periodic == y.periodic);
}

}  // namespace quorvel::tiles_module
