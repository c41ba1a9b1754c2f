#pragma once
// Expected failures as values. `LazyError` is the interpreter-free form of an
// error value: an exception kind and a message, turned into a Python exception
// only when the binding raises it, so the engine can create one without Python.

#include <string>
#include <utility>
#include <variant>

namespace quorvel {

enum class ExceptionKind { ValueError, TypeError, RuntimeError, SystemError, ImportError, PanicError };

struct LazyError {
    ExceptionKind kind;
    std::string message;
};

// Either a value or the error that prevented it.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(LazyError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const LazyError& error() const& { return std::get<1>(state_); }
    LazyError&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, LazyError> state_;
};

}  // namespace quorvel
