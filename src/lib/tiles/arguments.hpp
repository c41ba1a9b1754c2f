#pragma once
// The arguments of the tiled fill's entry points, converted as QuorvelSampler
// converts its own (lib/capi/argument_conversion.hpp), each failure naming its
// parameter, and the tiling they describe, built with its checks; the C++
// library's exceptions for bad arguments become ValueError with their text.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"

namespace quorvel::tiles_module {

struct TilingArguments {
    double width;
    double height;
    double r;
    std::optional<double> tile_side;
    bool periodic = false;  // a periodic box
};

// width, height, r (numbers), tile_side (a number or None) and periodic (its
// truth; none given, nullptr: false), in that order.
PyResult<TilingArguments> convert_tiling(PyObject* width, PyObject* height, PyObject* r, PyObject* tile_side,
                                         PyObject* periodic = nullptr);
// A seed (None: none given).
PyResult<std::optional<std::uint64_t>> convert_seed(PyObject* seed);
// A whole number through __index__: 0 (one thread for each core) or a count
// that fits the C++ options.
PyResult<unsigned> convert_threads(PyObject* threads);
// None (empty) or a callable, held.
PyResult<OwnedRef> convert_progress(PyObject* progress);

// The TypeError of a function of the module called with `given` positional
// arguments, not `expected`.
PythonError count_error(const char* function, Py_ssize_t expected, Py_ssize_t given);

// The tiling the arguments describe: r > 0 and the tile side are checked here.
PyResult<Tiling> make_tiling(const TilingArguments& arguments);

// A failure of the C++ library that bad arguments explain, as ValueError.
PythonError value_error(const char* what);
// A thread the system would not start, as RuntimeError.
PythonError system_refusal(const char* what);
// quorvel::PanicError, whose report is on standard error already.
PythonError reported_panic(const char* what);

// Runs a call into the C++ library: its failures for bad arguments
// (std::invalid_argument, std::length_error, std::domain_error) come back as
// ValueError, std::system_error (no thread to be had) as RuntimeError,
// quorvel::PanicError as the panic exception; std::bad_alloc and every other
// exception go on to the call boundary.
template <class Call>
auto call_library(Call&& call) -> PyResult<decltype(call())> {
    try {
        return call();
    } catch (const std::invalid_argument& failure) {
        return value_error(failure.what());
    } catch (const std::length_error& failure) {
        return value_error(failure.what());
    } catch (const std::domain_error& failure) {
        return value_error(failure.what());
    } catch (const std::system_error& failure) {
        return system_refusal(failure.what());
    } catch (const PanicError& failure) {
        return reported_panic(failure.what());
    }
}

}  // namespace quorvel::tiles_module
