#pragma once
// Numbers taken from Python arguments the way QuorvelSampler takes them, for
// every entry point of the modules that takes one: a double from anything
// float() takes (__float__, __index__), a seed from anything operator.index()
// takes in 0 to 2^64 - 1. A failure is the interpreter's own exception; the
// caller relabels it with the parameter's name.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/capi/python_error.hpp"

namespace quorvel {

// An object whose type is exactly float is read directly; any other goes
// through PyFloat_AsDouble.
PyResult<double> to_double(PyObject* object);

// Null (not given) or None is no seed. Negative integers and those of 2^64 or
// more fail with the interpreter's OverflowError.
PyResult<std::optional<std::uint64_t>> to_seed(PyObject* object);

// A conversion that failed with exactly TypeError names the argument:
// "argument '<parameter>': <its text>", keeping its __cause__. Every other
// failure, subclasses of TypeError included, passes unchanged.
PythonError relabel(PythonError error, std::string_view parameter);

}  // namespace quorvel
