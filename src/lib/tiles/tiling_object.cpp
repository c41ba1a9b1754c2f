#include "lib/tiles/tiling_object.hpp"

#include <cstddef>
#include <cstring>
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

PythonError window_error(const char* name) {
    return PythonError::lazy(ExceptionKind::TypeError,
                             std::string(name) + " must be None or a tuple of the window's bytes and its sizes");
}

// (bytes, window rows, window columns, raster rows, raster columns, first
// row, first column) and, for the map, (largest, smallest): the sizes as
// whole numbers, the bytes exactly the window's values.
PyStatus read_window_sizes(PyObject* tuple, const char* name, std::uint64_t* sizes) {
    for (Py_ssize_t k = 0; k < 6; ++k) {
        const unsigned long long value = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(tuple, k + 1));
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return window_error(name);
        }
        sizes[k] = value;
    }
    return ok();
}

template <class Value>
PyStatus read_window_bytes(PyObject* bytes, const char* name, std::uint64_t rows, std::uint64_t columns,
                           std::vector<Value>& into) {
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (!PyBytes_Check(bytes) || PyBytes_AsStringAndSize(bytes, &data, &length) != 0) return window_error(name);
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(rows, columns, &count) || count > static_cast<std::uint64_t>(length) / sizeof(Value) ||
        count * sizeof(Value) != static_cast<std::uint64_t>(length)) {
        return window_error(name);
    }
    into.resize(count);
    if (count != 0) std::memcpy(into.data(), data, count * sizeof(Value));
    return ok();
}

PyResult<std::optional<MapWindow>> convert_map_window(PyObject* map) {
    if (map == Py_None) return std::optional<MapWindow>();
    if (!PyTuple_Check(map) || PyTuple_GET_SIZE(map) != 9) return window_error("map");
    std::uint64_t sizes[6];
    if (PyStatus read = read_window_sizes(map, "map", sizes); !read) return std::move(read).error();
    MapWindow window{{}, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4], sizes[5], 0.0, 0.0};
    window.largest = PyFloat_AsDouble(PyTuple_GET_ITEM(map, 7));
    window.smallest = PyFloat_AsDouble(PyTuple_GET_ITEM(map, 8));
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return window_error("map");
    }
    if (PyStatus read = read_window_bytes(PyTuple_GET_ITEM(map, 0), "map", sizes[0], sizes[1], window.values); !read) {
        return std::move(read).error();
    }
    return std::optional<MapWindow>(std::move(window));
}

PyResult<std::optional<MaskWindow>> convert_mask_window(PyObject* mask) {
    if (mask == Py_None) return std::optional<MaskWindow>();
    if (!PyTuple_Check(mask) || PyTuple_GET_SIZE(mask) != 7) return window_error("mask");
    std::uint64_t sizes[6];
    if (PyStatus read = read_window_sizes(mask, "mask", sizes); !read) return std::move(read).error();
    MaskWindow window{{}, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4], sizes[5]};
    if (PyStatus read = read_window_bytes(PyTuple_GET_ITEM(mask, 0), "mask", sizes[0], sizes[1], window.flags); !read) {
        return std::move(read).error();
    }
    return std::optional<MaskWindow>(std::move(window));
}

PyResult<OwnedRef> construct(PyTypeObject* type, PyObject* arguments, PyObject* keywords) {
    if (keywords != nullptr && PyDict_GET_SIZE(keywords) != 0) {
        return PythonError::lazy(ExceptionKind::TypeError, "Tiling() takes no keyword arguments");
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(arguments);
    // periodic, the fifth, may be left out (an open rectangle); a radius map's
    // tile has its windows of the map and the mask instead.
    if (count != kArgumentCount && count != kArgumentCount + 1 && count != kArgumentCount + 2) {
        return count_error("Tiling", kArgumentCount, count);
    }
    PyResult<TilingArguments> converted = convert_tiling(
        PyTuple_GET_ITEM(arguments, 0), PyTuple_GET_ITEM(arguments, 1), PyTuple_GET_ITEM(arguments, 2),
        PyTuple_GET_ITEM(arguments, 3), count == kArgumentCount + 1 ? PyTuple_GET_ITEM(arguments, kArgumentCount) : nullptr);
    if (!converted) return std::move(converted).error();
    std::optional<MapWindow> map;
    std::optional<MaskWindow> mask;
    if (count == kArgumentCount + 2) {
        PyResult<std::optional<MapWindow>> map_given = convert_map_window(PyTuple_GET_ITEM(arguments, 4));
        if (!map_given) return std::move(map_given).error();
        PyResult<std::optional<MaskWindow>> mask_given = convert_mask_window(PyTuple_GET_ITEM(arguments, 5));
        if (!mask_given) return std::move(mask_given).error();
        map = std::move(map_given).value();
        mask = std::move(mask_given).value();
    }
    PyResult<SharedTiling> built = map || mask ? build_map_tiling(converted.value(), std::move(map), std::move(mask))
                                                : build_tiling(converted.value());
    if (!built) return std::move(built).error();
    // No subclass can be made (no Py_TPFLAGS_BASETYPE): `type` is the class.
    (void)type;
    return wrap_tiling(std::move(built).value());
}

PyObject* tiling_new(PyTypeObject* type, PyObject* arguments, PyObject* keywords) noexcept {
    return call_boundary([&] { return construct(type, arguments, keywords); });
}

PyResult<OwnedRef> window_bytes(const void* data, std::size_t bytes) {
    return owned_or_fetch(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(bytes)));
}

PyResult<OwnedRef> reduce(PyObject* self) {
    const HeldTiling& held = held_of(self);
    const TilingArguments& given = held.arguments;
    PyResult<OwnedRef> side = tile_side_of(given);
    if (!side) return side;
    if (!held.map && !held.mask && given.periodic) {
        return owned_or_fetch(Py_BuildValue("(O(dddOO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), given.width,
                                            given.height, given.r, side.value().get(), Py_True));
    }
    if (!held.map && !held.mask) {
        return owned_or_fetch(Py_BuildValue("(O(dddO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), given.width,
                                            given.height, given.r, side.value().get()));
    }
    OwnedRef map = OwnedRef::new_ref(Py_None), mask = OwnedRef::new_ref(Py_None);
    if (held.map) {
        const MapWindow& w = *held.map;
        PyResult<OwnedRef> values = window_bytes(w.values.data(), w.values.size() * sizeof(double));
        if (!values) return values;
        PyResult<OwnedRef> tuple = owned_or_fetch(Py_BuildValue(
            "(OKKKKKKdd)", values.value().get(), static_cast<unsigned long long>(w.window_rows),
            static_cast<unsigned long long>(w.window_columns), static_cast<unsigned long long>(w.raster_rows),
            static_cast<unsigned long long>(w.raster_columns), static_cast<unsigned long long>(w.first_row),
            static_cast<unsigned long long>(w.first_column), w.largest, w.smallest));
        if (!tuple) return tuple;
        map = std::move(tuple).value();
    }
    if (held.mask) {
        const MaskWindow& w = *held.mask;
        PyResult<OwnedRef> flags = window_bytes(w.flags.data(), w.flags.size());
        if (!flags) return flags;
        PyResult<OwnedRef> tuple = owned_or_fetch(Py_BuildValue(
            "(OKKKKKK)", flags.value().get(), static_cast<unsigned long long>(w.window_rows),
            static_cast<unsigned long long>(w.window_columns), static_cast<unsigned long long>(w.raster_rows),
            static_cast<unsigned long long>(w.raster_columns), static_cast<unsigned long long>(w.first_row),
            static_cast<unsigned long long>(w.first_column)));
        if (!tuple) return tuple;
        mask = std::move(tuple).value();
    }
    return owned_or_fetch(Py_BuildValue("(O(dddOOO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), given.width,
                                        given.height, given.r, side.value().get(), map.get(), mask.get()));
}

PyResult<OwnedRef> window_tuple(const RasterWindow& w) {
    return owned_or_fetch(Py_BuildValue("(KKKK)", static_cast<unsigned long long>(w.first_row),
                                        static_cast<unsigned long long>(w.first_column),
                                        static_cast<unsigned long long>(w.rows),
                                        static_cast<unsigned long long>(w.columns)));
}

// (column, row) of a tile of the tiling, as whole numbers.
PyResult<TileIndex> tile_argument(PyObject* const* arguments, Py_ssize_t count, const char* method) {
    if (count != 2) return count_error(method, 2, count);
    TileIndex index{};
    std::uint64_t* into[] = {&index.column, &index.row};
    for (int k = 0; k < 2; ++k) {
        const unsigned long long value = PyLong_AsUnsignedLongLong(arguments[k]);
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetch_python_error();
        *into[k] = value;
    }
    return index;
}

// Tiling.map_window and Tiling.mask_window: the pixels of the map, or of the
// mask, that a tile reads.
template <RasterWindow (Tiling::*Window)(TileIndex) const>
PyObject* window_method(PyObject* self, PyObject* const* arguments, Py_ssize_t count) noexcept {
    return call_boundary([&]() -> PyResult<OwnedRef> {
        PyResult<TileIndex> index = tile_argument(arguments, count, "the window method");
        if (!index) return std::move(index).error();
        PyResult<RasterWindow> window = call_library([&] { return (held_of(self).tiling.*Window)(index.value()); });
        if (!window) return std::move(window).error();
        return window_tuple(window.value());
    });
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
    {"map_window", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(window_method<&Tiling::map_window>)),
     METH_FASTCALL, nullptr},
    {"mask_window", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(window_method<&Tiling::mask_window>)),
     METH_FASTCALL, nullptr},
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
    return SharedTiling(std::make_shared<const HeldTiling>(arguments, std::move(tiling).value()));
}

namespace {

// The tiling of the windows held, built where they are held.
Tiling window_tiling(const TilingArguments& arguments, const std::optional<MapWindow>& map,
                     const std::optional<MaskWindow>& mask) {
    RadiusMap radii(&arguments.r, 1, 1);
    if (map) {
        radii = RadiusMap(map->values.data(), map->window_rows, map->window_columns);
        radii.window = RadiusMap::Window{{map->raster_rows, map->raster_columns, map->first_row, map->first_column},
                                         map->largest, map->smallest};
    }
    std::optional<Mask> flags;
    if (mask) {
        flags = Mask(mask->flags.data(), mask->window_rows, mask->window_columns);
        flags->window = RasterPlace{mask->raster_rows, mask->raster_columns, mask->first_row, mask->first_column};
    }
    return Tiling(arguments.width, arguments.height, radii, flags, arguments.tile_side);
}

}  // namespace

HeldTiling::HeldTiling(TilingArguments given, std::optional<MapWindow> map_window, std::optional<MaskWindow> mask_window)
    : arguments(given), map(std::move(map_window)), mask(std::move(mask_window)),
      tiling(window_tiling(arguments, map, mask)) {}

PyResult<SharedTiling> build_map_tiling(const TilingArguments& arguments, std::optional<MapWindow> map,
                                        std::optional<MaskWindow> mask) {
    return call_library([&] {
        return SharedTiling(std::make_shared<const HeldTiling>(arguments, std::move(map), std::move(mask)));
    });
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
                        x.periodic == y.periodic && a.map == b.map && a.mask == b.mask);
}

}  // namespace quorvel::tiles_module
