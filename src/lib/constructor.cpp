// QuorvelSampler.__new__: binds the arguments to four slots, converts each
// slot, builds the engine's state and moves it into a new instance. The
// checks run in a fixed order and the first failure decides the exception.

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "lib/capi/argument_conversion.hpp"
#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/sampler_object.hpp"

namespace quorvel {
namespace {

constexpr std::array<std::string_view, 4> kParameters = {"width", "height", "r", "seed"};
constexpr std::size_t kRequired = 3;
constexpr std::string_view kDisplayName = "QuorvelSampler.__new__()";

// Each slot holds its own reference, empty when the argument is not given: a
// conversion runs Python code (__float__, __index__), which may drop the
// caller's keyword dictionary's references to the arguments still to come.
using Slots = std::array<OwnedRef, kParameters.size()>;

PythonError binding_error(std::string_view text) {
    return PythonError::lazy(ExceptionKind::TypeError, std::string(kDisplayName) + std::string(text));
}

// The parameter a keyword names, if any. A key that is not a str, or whose
// text UTF-8 cannot hold, names none.
std::optional<std::size_t> parameter_named(PyObject* key) {
    if (!PyUnicode_Check(key)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::string_view name(text, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
        if (name == kParameters[i]) return i;
    }
    return std::nullopt;
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::array<std::string_view, kRequired>& names, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (count > 2) list += ',';
            list += (i + 1 == count) ? " and " : " ";
        }
        list += '\'';
        list += names[i];
        list += '\'';
    }
    return list;
}

PyResult<Slots> bind_arguments(PyObject* args, PyObject* kwargs) {
    Slots slots{};
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < std::min<Py_ssize_t>(given, kParameters.size()); ++i) {
        slots[static_cast<std::size_t>(i)] = OwnedRef::new_ref(PyTuple_GET_ITEM(args, i));
    }
    if (given > static_cast<Py_ssize_t>(kParameters.size())) {
        return binding_error(" takes from 3 to 4 positional arguments but " + std::to_string(given) +
                             " were given");
    }
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            std::optional<std::size_t> index = parameter_named(key);
            if (!index) {
                // str() of a key may run Python code, which may empty the dictionary.
                OwnedRef held_key = OwnedRef::new_ref(key);
                PyResult<std::string> name = str_or_unprintable(held_key.get());
                if (!name) return std::move(name).error();
                return binding_error(" got an unexpected keyword argument '" + name.value() + "'");
            }
            if (slots[*index]) {
                return binding_error(" got multiple values for argument '" + std::string(kParameters[*index]) +
                                     "'");
            }
            slots[*index] = OwnedRef::new_ref(value);
        }
    }
    if (given < static_cast<Py_ssize_t>(kRequired)) {
        std::array<std::string_view, kRequired> missing{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < kRequired; ++i) {
            if (!slots[i]) missing[count++] = kParameters[i];
        }
        if (count > 0) {
            return binding_error(" missing " + std::to_string(count) + " required positional " +
                                 (count == 1 ? "argument" : "arguments") + ": " + quoted_list(missing, count));
        }
    }
    return slots;
}

PyResult<OwnedRef> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyResult<Slots> bound = bind_arguments(args, kwargs);
    if (!bound) return std::move(bound).error();
    const Slots& slots = bound.value();

    std::array<double, kRequired> extents{};
    for (std::size_t i = 0; i < kRequired; ++i) {
        PyResult<double> converted = to_double(slots[i].get());
        if (!converted) return relabel(std::move(converted).error(), kParameters[i]);
        extents[i] = converted.value();
    }
    PyResult<std::optional<std::uint64_t>> seed = to_seed(slots[3].get());
    if (!seed) return relabel(std::move(seed).error(), kParameters[3]);

    Expected<SamplerState> state = SamplerState::create(extents[0], extents[1], extents[2], seed.value());
    if (!state) return PythonError(std::move(state).error());
    return create_sampler_object(type, std::move(state).value());
}

}  // namespace

PyObject* sampler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return call_boundary([&] { return construct(type, args, kwargs); });
}

}  // namespace quorvel
