#pragma once
// Expected failures as values. `LazyError` is the interpreter-free form of an
// error value: an exception kind and a message, turned into a Python exception
// only when the binding raises it, so the engine can create one without Python.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

enum class ExceptionKind { ValueError, TypeError, RuntimeError, SystemError, ImportError, PanicError };

struct LazyError {
    ExceptionKind kind;
    std::string message;
};

// Either a value or the error that prevented it. The engine's operations
// fail with a LazyError; the binding's with a PythonError, which a LazyError
// converts to (so an engine error returns unchanged through a binding call).
template <class T, class E = LazyError>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) noexcept(std::is_nothrow_move_constructible_v<E>)
        : state_(std::in_place_index<1>, std::move(error)) {}
    // Any other error that E is made from, such as a LazyError for a PythonError.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, E> && !std::is_constructible_v<T, F &&> &&
                 std::is_constructible_v<E, F &&>)
    Expected(F&& error) : state_(std::in_place_index<1>, E(std::forward<F>(error))) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

}  // namespace quorvel
