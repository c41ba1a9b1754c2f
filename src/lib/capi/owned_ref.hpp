#pragma once
// The one owner of a strong reference to a Python object.
//
// Rules of use:
// - A function that returns a new reference returns an OwnedRef.
// - A parameter of type PyObject* is borrowed: the callee neither keeps nor
//   releases it unless it takes its own OwnedRef::new_ref.
// - A reference that an interpreter call handed over is wrapped at once with
//   OwnedRef::steal; OwnedRef::new_ref adds a reference to a borrowed pointer.
// - Handing the reference to something that steals it is explicit: release().
// So a failure that unwinds through any frame releases what that frame owns,
// and no path that can throw releases a reference by hand.

#include <Python.h>

#include <utility>

namespace quorvel {

class OwnedRef {
public:
    OwnedRef() noexcept = default;

    // Takes over a reference the caller already owns; null stays empty.
    [[nodiscard]] static OwnedRef steal(PyObject* object) noexcept { return OwnedRef(object); }
    // Adds a reference to a borrowed pointer; null stays empty.
    [[nodiscard]] static OwnedRef new_ref(PyObject* object) noexcept {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    OwnedRef(OwnedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Gives the reference away; the owner is empty afterwards.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    explicit OwnedRef(PyObject* object) noexcept : object_(object) {}

    PyObject* object_ = nullptr;
};

}  // namespace quorvel
