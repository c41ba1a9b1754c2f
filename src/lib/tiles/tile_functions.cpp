#include "lib/tiles/tile_functions.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/argument_conversion.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/arguments.hpp"
#include "lib/tiles/point_buffer.hpp"
#include "lib/tiles/tile_object.hpp"
#include "lib/tiles/tiling_object.hpp"

namespace quorvel::tiles_module {
namespace {

// Set once, then only read, always with the interpreter lock held.
PyTypeObject* cached_plan_class = nullptr;

PyResult<std::uint64_t> convert_index(PyObject* object, const char* parameter) {
    // None is turned away before the conversion because the dereference below needs a value to be
    // there.
    if (object != Py_None) {
        PyResult<std::optional<std::uint64_t>> converted = to_seed(object);
        if (!converted) return relabel(std::move(converted).error(), parameter);
        return *converted.value();
    }
    return PythonError::lazy(ExceptionKind::TypeError, std::string("argument '") + parameter + "': must not be None");
}

// A fill's plan: the struct sequence (tiling, seed).
PyResult<OwnedRef> make_plan(OwnedRef tiling, std::uint64_t seed) {
    PyResult<PyTypeObject*> type = plan_class();
    if (!type) return std::move(type).error();
    OwnedRef seed_object = OwnedRef::steal(PyLong_FromUnsignedLongLong(seed));
    if (!seed_object) return fetch_python_error();
    OwnedRef plan = OwnedRef::steal(PyStructSequence_New(type.value()));
    if (!plan) return fetch_python_error();
    PyStructSequence_SetItem(plan.get(), 0, tiling.release());
    PyStructSequence_SetItem(plan.get(), 1, seed_object.release());
    return plan;
}

PyResult<OwnedRef> plan(PyObject* const* arguments, Py_ssize_t count) {
    // periodic, the last, may be left out: an open rectangle.
    if (count != 5 && count != 6) return count_error("plan", 6, count);
    PyResult<TilingArguments> extents =
        convert_tiling(arguments[0], arguments[1], arguments[2], arguments[4], count == 6 ? arguments[5] : nullptr);
    if (!extents) return std::move(extents).error();
    PyResult<std::optional<std::uint64_t>> seed = convert_seed(arguments[3]);
    if (!seed) return std::move(seed).error();
    if (!seed.value()) {
        return PythonError::lazy(ExceptionKind::TypeError,
                                 "argument 'seed': must be an integer: every task of the fill takes the same seed");
    }
    PyResult<SharedTiling> built = build_tiling(extents.value());
    if (!built) return std::move(built).error();
    PyResult<OwnedRef> tiling = wrap_tiling(std::move(built).value());
    if (!tiling) return tiling;
    return make_plan(std::move(tiling).value(), *seed.value());
}

PyResult<OwnedRef> advance(PyObject* const* arguments, Py_ssize_t count) {
    if (count != 6) return count_error("advance", 6, count);
    PyResult<SharedTiling> tiling = tiling_of(arguments[0], "tiling");
    if (!tiling) return std::move(tiling).error();
    PyResult<std::uint64_t> seed = convert_index(arguments[1], "seed");
    if (!seed) return std::move(seed).error();
    PyResult<std::uint64_t> column = convert_index(arguments[2], "column");
    if (!column) return std::move(column).error();
    PyResult<std::uint64_t> row = convert_index(arguments[3], "row");
    if (!row) return std::move(row).error();
    return advance_tile(tiling.value(), seed.value(), TileIndex{column.value(), row.value()}, arguments[4],
                        arguments[5]);
}

PyResult<OwnedRef> restore(PyObject* const* arguments, Py_ssize_t count) {
    if (count != 3) return count_error("restore", 3, count);
    PyResult<SharedTiling> tiling = tiling_of(arguments[0], "tiling");
    if (!tiling) return std::move(tiling).error();
    PyResult<std::uint64_t> seed = convert_index(arguments[1], "seed");
    if (!seed) return std::move(seed).error();
    return restore_tile(tiling.value(), seed.value(), arguments[2]);
}

}  // namespace

PyObject* plan_function(PyObject* /*module*/, PyObject* const* arguments, Py_ssize_t count) noexcept {
    return call_boundary([&] { return plan(arguments, count); });
}

PyObject* advance_function(PyObject* /*module*/, PyObject* const* arguments, Py_ssize_t count) noexcept {
    return call_boundary([&] { return advance(arguments, count); });
}

PyObject* restore_function(PyObject* /*module*/, PyObject* const* arguments, Py_ssize_t count) noexcept {
    return call_boundary([&] { return restore(arguments, count); });
}

PyResult<PyTypeObject*> plan_class() {
    if (cached_plan_class != nullptr) return cached_plan_class;
    PyStructSequence_Field fields[] = {
        {"tiling", "the fill's Tiling"},
        {"seed", "the seed every task of the fill takes"},
        {nullptr, nullptr},
    };
    PyStructSequence_Desc description = {
        "quorvel_tiles._native.Plan",
        "What every task of a fill outside the process is given: its tiling and its seed.",
        fields,
        2,
    };
    PyTypeObject* type = PyStructSequence_NewType(&description);
    if (type == nullptr) return fetch_python_error();
    cached_plan_class = type;
    return cached_plan_class;
}

PyObject* default_tile_side_function(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return call_boundary([] { return owned_or_fetch(PyFloat_FromDouble(Tiling::default_tile_side())); });
}

}  // namespace quorvel::tiles_module
