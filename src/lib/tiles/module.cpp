// quorvel_tiles._native: single-phase initialisation, one module object per
// process, only in the interpreter that first imported it, as quorvel_sampling.
// Its functions are the package's private half; quorvel_tiles binds their
// arguments by name and wraps their points for numpy. Those that take a
// fill's arguments take them in one order, width, height, r, seed, tile_side,
// then their own, and last periodic, which may be left out (an open
// rectangle); a Tiling, once plan() has built it, stands for width,
// height, r and tile_side, and comes first, before the seed.

#include <Python.h>

#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/capi/single_interpreter.hpp"
#include "lib/tiles/fill_function.hpp"
#include "lib/tiles/interpreter_exit.hpp"
#include "lib/tiles/point_buffer.hpp"
#include "lib/tiles/tile_functions.hpp"
#include "lib/tiles/tile_object.hpp"
#include "lib/tiles/tiling_object.hpp"

namespace quorvel::tiles_module {
namespace {

// The mark an initialisation leaves in its interpreter (single_interpreter.hpp).
constexpr const char* kImportedHere = "quorvel_tiles._native: imported in this interpreter";

constexpr int kModuleApiVersion = 1013;

PyMethodDef module_functions[] = {
    {"fill", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fill_function)), METH_FASTCALL,
     "fill(width, height, r, seed, tile_side, threads, progress, periodic=False, /)\n--\n\n"},
    {"plan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(plan_function)), METH_FASTCALL,
     "plan(width, height, r, seed, tile_side, periodic=False, /)\n--\n\n"},
    {"advance", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(advance_function)), METH_FASTCALL,
     "advance(tiling, seed, column, row, state, neighbours, /)\n--\n\n"},
    {"restore", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(restore_function)), METH_FASTCALL,
     "restore(tiling, seed, saved, /)\n--\n\n"},
    {"default_tile_side", default_tile_side_function, METH_NOARGS, "default_tile_side()\n--\n\n"},
    {"draw_seed", draw_seed_function, METH_NOARGS, "draw_seed()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel_tiles._native",
    "The native half of quorvel_tiles",
    0,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set by the first successful initialisation, then only read (interpreter lock held).
PyObject* cached_module = nullptr;

PyResult<OwnedRef> initialise_module() {
    if (PyStatus checked = check_single_interpreter(kImportedHere); !checked) return std::move(checked).error();
    if (cached_module != nullptr) return OwnedRef::new_ref(cached_module);
    PyResult<OwnedRef> module = owned_or_fetch(PyModule_Create2(&module_definition, kModuleApiVersion));
    if (!module) return module;
    PyResult<PyTypeObject*> tile = tile_class();
    if (!tile) return std::move(tile).error();
    if (PyModule_AddObjectRef(module.value().get(), "Tile", reinterpret_cast<PyObject*>(tile.value())) < 0) {
        return fetch_python_error();
    }
    PyResult<PyTypeObject*> tiling = tiling_class();
    if (!tiling) return std::move(tiling).error();
    if (PyModule_AddObjectRef(module.value().get(), "Tiling", reinterpret_cast<PyObject*>(tiling.value())) < 0) {
        return fetch_python_error();
    }
    PyResult<PyTypeObject*> plan = plan_class();
    if (!plan) return std::move(plan).error();
    if (PyModule_AddObjectRef(module.value().get(), "Plan", reinterpret_cast<PyObject*>(plan.value())) < 0) {
        return fetch_python_error();
    }
    PyResult<PyTypeObject*> points = point_buffer_class();
    if (!points) return std::move(points).error();
    if (PyModule_AddObjectRef(module.value().get(), "PointBuffer", reinterpret_cast<PyObject*>(points.value())) < 0) {
        return fetch_python_error();
    }
    if (PyStatus watched = watch_interpreter_exit(); !watched) return std::move(watched).error();
    cached_module = OwnedRef::new_ref(module.value().get()).release();
    return module;
}

}  // namespace
}  // namespace quorvel::tiles_module

PyMODINIT_FUNC PyInit__native() noexcept {
    return quorvel::call_boundary([] { return quorvel::tiles_module::initialise_module(); });
}
