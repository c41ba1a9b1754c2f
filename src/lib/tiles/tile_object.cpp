#include "lib/tiles/tile_object.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/boundary.hpp"
#include "lib/tiles/lock_release.hpp"
#include "lib/tiles/point_buffer.hpp"
#include "lib/tiles/tiling_object.hpp"

namespace quorvel::tiles_module {
namespace {

// A tile with the tiling it belongs to, which pickling writes beside the
// tile's bytes.
struct HeldTile {
    SharedTiling tiling;
    Tile tile;
};

// Python's allocator runs no constructor or destructor, so wrap() constructs the pointer in place
// and tile_dealloc() destroys it.
struct TileObject {
    PyObject_HEAD
    std::unique_ptr<const HeldTile> held;
};

// The cast is unchecked, so `self` must be a Tile. Python checks that before it calls a method or
// getter of the class, and advance_tile() does so before step_from(). The reference lasts only as
// long as the caller keeps `self` alive.
const HeldTile& held_of(PyObject* self) { return *reinterpret_cast<TileObject*>(self)->held; }

// Set once, then only read, always with the interpreter lock held.
PyTypeObject* cached_class = nullptr;

// Takes over the tile: if the class or the object cannot be made, the tile is freed with the
// parameter.
PyResult<OwnedRef> wrap(std::unique_ptr<const HeldTile> held) {
    PyResult<PyTypeObject*> type = tile_class();
    if (!type) return std::move(type).error();
    OwnedRef object = OwnedRef::steal(PyType_GenericAlloc(type.value(), 0));
    if (!object) return fetch_python_error();
    ::new (&reinterpret_cast<TileObject*>(object.get())->held) std::unique_ptr<const HeldTile>(std::move(held));
    return object;
}

PyResult<OwnedRef> points_of(std::span<const Point> points) {
    // The points are copied because a PointBuffer is writable, and writing to it must not change
    // the tile.
    return make_point_buffer(std::vector<Point>(points.begin(), points.end()));
}

PyResult<OwnedRef> bytes_of(std::span<const std::byte> bytes) {
    return owned_or_fetch(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<Py_ssize_t>(bytes.size())));
}

// A copy of `from` one step on; `from` stays as it was. The copy and the step
// run without the interpreter lock: no Tile is ever changed once made, so
// another thread may read `from` meanwhile.
PyResult<std::unique_ptr<const HeldTile>> step_on(const HeldTile& from, std::vector<Point>&& neighbours) {
    return call_library([&] {
        InterpreterLockReleased released;
        auto next = std::make_unique<HeldTile>(HeldTile{from.tiling, from.tile.clone()});
        next->tile.advance(neighbours);
        return std::unique_ptr<const HeldTile>(std::move(next));
    });
}

// The tile `index` started and taken through its first step.
PyResult<std::unique_ptr<const HeldTile>> start(const SharedTiling& tiling, std::uint64_t seed, TileIndex index,
                                                std::vector<Point>&& neighbours) {
    if (index.column >= tiling->tiling.columns() || index.row >= tiling->tiling.rows()) {
        return PythonError::lazy(ExceptionKind::ValueError, "the tiling has no tile at column " +
                                                                std::to_string(index.column) + ", row " +
                                                                std::to_string(index.row));
    }
    return call_library([&] {
        InterpreterLockReleased released;
        auto started = std::make_unique<HeldTile>(HeldTile{tiling, Tile(tiling->tiling, index, seed)});
        started->tile.advance(neighbours);
        return std::unique_ptr<const HeldTile>(std::move(started));
    });
}

// The Tile `state` one step on, once it is known to be the tile asked for.
PyResult<std::unique_ptr<const HeldTile>> step_from(PyObject* state, const SharedTiling& tiling, std::uint64_t seed,
                                                    TileIndex index, std::vector<Point>&& neighbours) {
    const HeldTile& held = held_of(state);
    if (!same_tiling(*held.tiling, *tiling) || !(held.tile.index() == index)) {
        return PythonError::lazy(ExceptionKind::ValueError, "argument 'state': not the tile at column " +
                                                                std::to_string(index.column) + ", row " +
                                                                std::to_string(index.row) + " of this tiling");
    }
    if (held.tile.seed() != seed) {
        return PythonError::lazy(ExceptionKind::ValueError,
                                 "argument 'state': a tile of the fill with seed " + std::to_string(held.tile.seed()) +
                                     ", not " + std::to_string(seed));
    }
    return step_on(held, std::move(neighbours));
}

PyResult<OwnedRef> advanced(PyObject* self, PyObject* neighbours) {
    PyResult<std::vector<Point>> near = copy_points(neighbours, "neighbours");
    if (!near) return std::move(near).error();
    // No check of tiling or index is needed here, unlike in step_from(): the tile steps itself and
    // the caller names no other.
    PyResult<std::unique_ptr<const HeldTile>> next = step_on(held_of(self), std::move(near).value());
    if (!next) return std::move(next).error();
    return wrap(std::move(next).value());
}

PyResult<OwnedRef> reduce(PyObject* self) {
    const HeldTile& held = held_of(self);
    PyResult<std::vector<std::byte>> saved = call_library([&] {
        InterpreterLockReleased released;
        return held.tile.save();
    });
    if (!saved) return std::move(saved).error();
    PyResult<OwnedRef> bytes = bytes_of(saved.value());
    if (!bytes) return std::move(bytes).error();
    PyResult<OwnedRef> module = owned_or_fetch(PyImport_ImportModule("quorvel_tiles._native"));
    if (!module) return module;
    PyResult<OwnedRef> restore = owned_or_fetch(PyObject_GetAttrString(module.value().get(), "restore"));
    if (!restore) return restore;
    PyResult<OwnedRef> tiling = wrap_tiling(held.tiling);
    if (!tiling) return tiling;
    return owned_or_fetch(Py_BuildValue("(O(OKO))", restore.value().get(), tiling.value().get(),
                                        static_cast<unsigned long long>(held.tile.seed()), bytes.value().get()));
}

PyObject* advanced_method(PyObject* self, PyObject* neighbours) noexcept {
    return call_boundary([&] { return advanced(self, neighbours); });
}

PyObject* points_method(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([&] { return points_of(held_of(self).tile.points()); });
}

PyObject* border_points_method(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([&] { return points_of(held_of(self).tile.border_points()); });
}

PyObject* reduce_method(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([&] { return reduce(self); });
}

// What a scheduler counts for the tile when it decides what to spill.
PyObject* sizeof_method(PyObject* self, PyObject* /*unused*/) noexcept {
    return call_boundary([&] {
        // The HeldTile is a heap block of its own, so its size is added to that of the Python
        // object, and then what the tile reports that it holds.
        const std::size_t bytes = sizeof(TileObject) + sizeof(HeldTile) + held_of(self).tile.held_bytes();
        return owned_or_fetch(PyLong_FromSize_t(bytes));
    });
}

PyObject* get_column(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyLong_FromUnsignedLongLong(held_of(self).tile.index().column)); });
}

PyObject* get_row(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyLong_FromUnsignedLongLong(held_of(self).tile.index().row)); });
}

PyObject* get_advances(PyObject* self, void* /*unused*/) noexcept {
    return call_boundary([&] { return owned_or_fetch(PyLong_FromUnsignedLong(held_of(self).tile.advances())); });
}

PyObject* get_finished(PyObject* self, void* /*unused*/) noexcept {
    // A getter must return a new reference, for True and False as well.
    return call_boundary([&] { return OwnedRef::new_ref(held_of(self).tile.finished() ? Py_True : Py_False); });
}

// The class keeps pointers into this table and the next, so both must be static. The slots and the
// definition in tile_class() can be local, since they are read only while the class is made.
PyMethodDef tile_methods[] = {
    {"advanced", advanced_method, METH_O, "advanced(neighbours, /)\n--\n\nThe tile one step on; this one stays as it is."},
    {"points", points_method, METH_NOARGS, "points()\n--\n\nThe tile's own points, in order of acceptance."},
    {"border_points", border_points_method, METH_NOARGS,
     "border_points()\n--\n\nIts points within 1.5 r of its boundary: what its neighbours need."},
    {"__reduce__", reduce_method, METH_NOARGS, nullptr},
    {"__sizeof__", sizeof_method, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tile_properties[] = {
    {"column", get_column, nullptr, nullptr, nullptr},
    {"row", get_row, nullptr, nullptr, nullptr},
    {"advances", get_advances, nullptr, nullptr, nullptr},
    {"finished", get_finished, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void tile_dealloc(PyObject* self) noexcept {
    dealloc_boundary([self] {
        // Taking over the instance's reference to its heap type first means it is dropped last,
        // after the type has been used to find the free function and the memory is gone.
        OwnedRef type = OwnedRef::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
        // The pointer must be destroyed by hand before the memory is freed, or the HeldTile would
        // leak.
        reinterpret_cast<TileObject*>(self)->held.~unique_ptr();
        auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free));
        free_slot(self);
    });
}

}  // namespace

PyResult<PyTypeObject*> tile_class() {
    if (cached_class != nullptr) return cached_class;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("A tile of the tiled fill between its steps; never changed once made.")},
        {Py_tp_methods, tile_methods},
        {Py_tp_getset, tile_properties},
        {Py_tp_dealloc, reinterpret_cast<void*>(tile_dealloc)},
        {0, nullptr},
    };
    // No Py_tp_new: only the module makes them.
    PyType_Spec definition = {
        "quorvel_tiles._native.Tile",
        static_cast<int>(sizeof(TileObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    PyObject* type = PyType_FromSpec(&definition);
    if (type == nullptr) return fetch_python_error();
    // Stored only on success, so a failed attempt is made again on the next call. The cache keeps
    // the one reference, and callers get a borrowed pointer.
    cached_class = reinterpret_cast<PyTypeObject*>(type);
    return cached_class;
}

PyResult<OwnedRef> advance_tile(const SharedTiling& tiling, std::uint64_t seed, TileIndex index, PyObject* state,
                                PyObject* neighbours) {
    PyResult<PyTypeObject*> type = tile_class();
    if (!type) return std::move(type).error();
    if (state != Py_None && !Py_IS_TYPE(state, type.value())) {
        return PythonError::lazy(ExceptionKind::TypeError, "argument 'state': must be a Tile or None");
    }
    PyResult<std::vector<Point>> near = copy_points(neighbours, "neighbours");
    if (!near) return std::move(near).error();
    PyResult<std::unique_ptr<const HeldTile>> next =
        state == Py_None ? start(tiling, seed, index, std::move(near).value())
                         : step_from(state, tiling, seed, index, std::move(near).value());
    if (!next) return std::move(next).error();
    PyResult<OwnedRef> border = points_of(next.value()->tile.border_points());
    if (!border) return border;
    PyResult<OwnedRef> tile = wrap(std::move(next).value());
    if (!tile) return tile;
    return owned_or_fetch(PyTuple_Pack(2, tile.value().get(), border.value().get()));
}

PyResult<OwnedRef> restore_tile(const SharedTiling& tiling, std::uint64_t seed, PyObject* saved) {
    if (!PyBytes_Check(saved)) {
        return PythonError::lazy(ExceptionKind::TypeError, "argument 'saved': must be bytes from a tile's save()");
    }
    // The bytes belong to an immutable object this call holds a reference to.
    const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(PyBytes_AS_STRING(saved)),
                                           static_cast<std::size_t>(PyBytes_GET_SIZE(saved))};
    PyResult<std::unique_ptr<const HeldTile>> held = call_library([&] {
        InterpreterLockReleased released;
        return std::unique_ptr<const HeldTile>(
            std::make_unique<HeldTile>(HeldTile{tiling, Tile::restore(tiling->tiling, seed, bytes)}));
    });
    if (!held) return std::move(held).error();
    return wrap(std::move(held).value());
}

}  // namespace quorvel::tiles_module
