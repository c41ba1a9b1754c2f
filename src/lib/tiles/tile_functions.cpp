#include "lib/tiles/tile_functions.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/argument_conversion.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/arguments.hpp"
#include "lib/tiles/point_buffer.hpp"
#include "lib/tiles/tile_object.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles_module {
namespace {

PythonError count_error(const char* name, Py_ssize_t expected, Py_ssize_t given) {
    return PythonError::lazy(ExceptionKind::TypeError, std::string(name) + "() takes " + std::to_string(expected) +
                                                           " positional arguments but " + std::to_string(given) +
                                                           " were given");
}

PyResult<std::uint64_t> convert_index(PyObject* object, const char* parameter) {
    if (object != Py_None) {
        PyResult<std::optional<std::uint64_t>> converted = to_seed(object);
        if (!converted) return relabel(std::move(converted).error(), parameter);
        return *converted.value();
    }
    return PythonError::lazy(ExceptionKind::TypeError, std::string("argument '") + parameter + "': must not be None");
}

PyResult<OwnedRef> bytes_of(std::span<const std::byte> bytes) {
    return owned_or_fetch(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<Py_ssize_t>(bytes.size())));
}

PyResult<OwnedRef> plan(PyObject* const* arguments, Py_ssize_t count) {
    if (count != 5) return count_error("plan", 5, count);
    PyResult<TilingArguments> extents = convert_tiling(arguments[0], arguments[1], arguments[2], arguments[4]);
    if (!extents) return std::move(extents).error();
    PyResult<std::optional<std::uint64_t>> seed = convert_seed(arguments[3]);
    if (!seed) return std::move(seed).error();
    if (!seed.value()) {
        return PythonError::lazy(ExceptionKind::TypeError,
                                 "argument 'seed': must be an integer: every task of the fill takes the same seed");
    }
    PyResult<Tiling> made = make_tiling(extents.value());
    if (!made) return std::move(made).error();
    const Tiling& tiling = made.value();

    const std::uint64_t columns = tiling.columns();
    const std::uint64_t rows = tiling.rows();
    const std::uint32_t steps = tiling.schedule_steps();
    // One byte a step: the colour whose tiles work in it. The colour of a
    // tile is fixed by its column and row, so this says for every tile when
    // it works, in room that does not grow with the number of tiles.
    const tiles::Schedule order = tiles::Schedule{};
    std::vector<std::byte> schedule(steps);
    for (std::uint32_t step = 0; step < steps; ++step) {
        schedule[step] = std::byte{static_cast<std::uint8_t>(order.colour_in(step))};
    }
    PyResult<OwnedRef> schedule_bytes = bytes_of(schedule);
    if (!schedule_bytes) return std::move(schedule_bytes).error();
    const TilingArguments& given = extents.value();
    OwnedRef tile = given.tile_side ? OwnedRef::steal(PyFloat_FromDouble(*given.tile_side)) : OwnedRef::new_ref(Py_None);
    if (!tile) return fetch_python_error();
    return owned_or_fetch(Py_BuildValue("(dddKOKKKIO)", given.width, given.height, given.r,
                                        static_cast<unsigned long long>(*seed.value()), tile.get(),
                                        static_cast<unsigned long long>(tiling.squares_per_tile()),
                                        static_cast<unsigned long long>(columns),
                                        static_cast<unsigned long long>(rows), static_cast<unsigned>(steps),
                                        schedule_bytes.value().get()));
}

PyResult<OwnedRef> advance(PyObject* const* arguments, Py_ssize_t count) {
    if (count != 9) return count_error("advance", 9, count);
    PyResult<TilingArguments> extents = convert_tiling(arguments[0], arguments[1], arguments[2], arguments[3]);
    if (!extents) return std::move(extents).error();
    PyResult<std::uint64_t> seed = convert_index(arguments[4], "seed");
    if (!seed) return std::move(seed).error();
    PyResult<std::uint64_t> column = convert_index(arguments[5], "column");
    if (!column) return std::move(column).error();
    PyResult<std::uint64_t> row = convert_index(arguments[6], "row");
    if (!row) return std::move(row).error();
    return advance_tile(extents.value(), seed.value(), column.value(), row.value(), arguments[7], arguments[8]);
}

PyResult<OwnedRef> restore(PyObject* const* arguments, Py_ssize_t count) {
    if (count != 6) return count_error("restore", 6, count);
    PyResult<TilingArguments> extents = convert_tiling(arguments[0], arguments[1], arguments[2], arguments[3]);
    if (!extents) return std::move(extents).error();
    PyResult<std::uint64_t> seed = convert_index(arguments[4], "seed");
    if (!seed) return std::move(seed).error();
    return restore_tile(extents.value(), seed.value(), arguments[5]);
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

PyObject* default_tile_side_function(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return call_boundary([] { return owned_or_fetch(PyFloat_FromDouble(Tiling::default_tile_side())); });
}

}  // namespace quorvel::tiles_module
