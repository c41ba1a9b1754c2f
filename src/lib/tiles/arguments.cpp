#include "lib/tiles/arguments.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "errors/panic.hpp"
#include "lib/capi/argument_conversion.hpp"

namespace quorvel::tiles_module {
namespace {

PyResult<double> convert_double(PyObject* object, const char* parameter) {
    PyResult<double> converted = to_double(object);
    if (!converted) return relabel(std::move(converted).error(), parameter);
    return converted;
}

// The C++ library's messages name its own function first ("quorvel::Tiling: ");
// a Python caller called quorvel_tiles, so the rest is what it reads.
std::string_view without_cxx_caller(std::string_view message) {
    constexpr std::string_view kNamespace = "quorvel::";
    constexpr std::string_view kSeparator = ": ";
    if (message.substr(0, kNamespace.size()) != kNamespace) return message;
    // The "::" of the namespace cannot match, since the separator needs a space after its colon.
    // In "quorvel::Tiling: bad side" the match is at 15 and the text from 17 on, "bad side", is
    // returned. The result is a view into the message, so it must be copied while the message
    // lives.
    const std::size_t end = message.find(kSeparator);
    return end == std::string_view::npos ? message : message.substr(end + kSeparator.size());
}

}  // namespace

PyResult<TilingArguments> convert_tiling(PyObject* width, PyObject* height, PyObject* r, PyObject* tile_side,
                                         PyObject* periodic) {
    TilingArguments arguments{};
    constexpr std::array<const char*, 3> kNames = {"width", "height", "r"};
    const std::array<PyObject*, 3> given = {width, height, r};
    std::array<double, 3> extents{};
    for (std::size_t i = 0; i < given.size(); ++i) {
        PyResult<double> converted = convert_double(given[i], kNames[i]);
        if (!converted) return std::move(converted).error();
        extents[i] = converted.value();
    }
    arguments.width = extents[0];
    arguments.height = extents[1];
    arguments.r = extents[2];
    if (tile_side != Py_None) {
        PyResult<double> side = convert_double(tile_side, "tile_side");
        if (!side) return std::move(side).error();
        arguments.tile_side = side.value();
    }
    if (periodic != nullptr) {
        const int truth = PyObject_IsTrue(periodic);
        if (truth < 0) return fetch_python_error();
        arguments.periodic = truth != 0;
    }
    return arguments;
}

PyResult<std::optional<std::uint64_t>> convert_seed(PyObject* seed) {
    PyResult<std::optional<std::uint64_t>> converted = to_seed(seed);
    if (!converted) return relabel(std::move(converted).error(), "seed");
    return converted;
}

PyResult<unsigned> convert_threads(PyObject* threads) {
    PyResult<OwnedRef> index = owned_or_fetch(PyNumber_Index(threads));
    if (!index) return relabel(std::move(index).error(), "threads");
    int overflow = 0;
    // An int too large for long long, such as 2**70, gives -1 with overflow set and no exception
    // pending. A real -1 looks the same but for overflow being 0, so only PyErr_Occurred marks a
    // failed call; both values go on to the range check and end as the ValueError.
    long long count = PyLong_AsLongLongAndOverflow(index.value().get(), &overflow);
    if (count == -1 && PyErr_Occurred()) return fetch_python_error();
    if (overflow != 0 || count < 0 || static_cast<unsigned long long>(count) > kMaxTiledFillThreads) {
        return PythonError::lazy(ExceptionKind::ValueError,
                                 "threads must be 0 (one for each core) or a number of threads up to " +
                                     std::to_string(kMaxTiledFillThreads));
    }
    return static_cast<unsigned>(count);
}

// An empty reference is a success here and means no callback, so the caller must test it before
// calling.
PyResult<OwnedRef> convert_progress(PyObject* progress) {
    if (progress == Py_None) return OwnedRef();
    if (PyCallable_Check(progress)) return OwnedRef::new_ref(progress);
    std::string message = "argument 'progress': must be callable or None, not ";
    OwnedRef name = OwnedRef::steal(PyType_GetName(Py_TYPE(progress)));
    if (!name) return fetch_python_error();
    message += utf8_lossy(name.get());
    return PythonError::lazy(ExceptionKind::TypeError, std::move(message));
}

PythonError count_error(const char* function, Py_ssize_t expected, Py_ssize_t given) {
    return PythonError::lazy(ExceptionKind::TypeError, std::string(function) + "() takes " + std::to_string(expected) +
                                                           " positional arguments but " + std::to_string(given) +
                                                           " were given");
}

PythonError value_error(const char* what) {
    return PythonError::lazy(ExceptionKind::ValueError, std::string(without_cxx_caller(message_or_default(what))));
}

PythonError system_refusal(const char* what) {
    return PythonError::lazy(ExceptionKind::RuntimeError, std::string(without_cxx_caller(message_or_default(what))));
}

// Unlike the two functions above, keeps the message whole, with any "quorvel::" prefix.
PythonError reported_panic(const char* what) {
    return PythonError::lazy(ExceptionKind::PanicError, message_or_default(what));
}

PyResult<Tiling> make_tiling(const TilingArguments& arguments) {
    // Tiling's messages name the parameters as Python callers know them too
    // (r, tile_side), so its checks are the binding's.
    return call_library([&] {
        return Tiling(arguments.width, arguments.height, arguments.r, arguments.tile_side,
                      arguments.periodic ? Boundary::periodic : Boundary::open);
    });
}

}  // namespace quorvel::tiles_module
