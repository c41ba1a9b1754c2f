#pragma once
// A radius map and a mask given to quorvel_tiles.fill: 2-D buffers (numpy
// arrays, or anything with the buffer protocol) held for the call, read in
// place as the library's non-owning views. quorvel_tiles' Python half hands
// them over in a form the views can take (float32 or float64 radii, bool or
// uint8 flags, each row's values adjacent, any row stride), copying only the
// arrays that are not; anything else is refused here with the argument named.

#include <Python.h>

#include <memory>
#include <optional>

#include <quorvel_sampling/tiles.hpp>

#include "lib/capi/python_error.hpp"

namespace quorvel::tiles_module {

// A buffer held until the call ends (its release needs the interpreter lock).
class HeldBuffer {
public:
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    Py_buffer& view() noexcept { return view_; }
    void mark_held() noexcept { held_ = true; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

struct HeldMap {
    std::unique_ptr<HeldBuffer> buffer;
    RadiusMap map{static_cast<const double*>(nullptr), 0, 0};
};

struct HeldMask {
    std::unique_ptr<HeldBuffer> buffer;
    Mask mask{static_cast<const unsigned char*>(nullptr), 0, 0};
};

// r as a radius map: a 2-D buffer of float32 or float64 values.
PyResult<HeldMap> convert_radius_map(PyObject* r);
// mask (None: none) as a mask: a 2-D buffer of bool or uint8 flags.
PyResult<std::optional<HeldMask>> convert_mask(PyObject* mask);

}  // namespace quorvel::tiles_module
