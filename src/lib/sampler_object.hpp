#pragma once
// The QuorvelSampler class: its instance record, its one-time creation by
// PyType_FromSpec, and the life of an instance from allocation to dealloc.

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/sampler_state.hpp"
#include "lib/capi/owned_ref.hpp"
#include "lib/capi/python_error.hpp"

namespace quorvel {

inline constexpr const char* kClassName = "QuorvelSampler";

// borrow_flag values: free, or held by a running generate().
inline constexpr std::uintptr_t kFree = 0;
inline constexpr std::uintptr_t kExclusivelyBorrowed = ~std::uintptr_t{0};

// The instance record. The sampler state lives inline; the interpreter's
// allocator only promises 16-byte alignment, so the storage has room to place
// the state at its own (wider) alignment, found from the object's address.
struct SamplerObject {
    PyObject_HEAD
    unsigned char sampler_storage[sizeof(SamplerState) + alignof(SamplerState)];
    std::atomic<std::uintptr_t> borrow_flag;

    void* sampler_slot() noexcept {
        void* slot = sampler_storage;
        std::size_t space = sizeof(sampler_storage);
        return std::align(alignof(SamplerState), sizeof(SamplerState), slot, space);
    }
    SamplerState& sampler() noexcept { return *std::launder(static_cast<SamplerState*>(sampler_slot())); }
};

// The flag is the record's last word, which lets a test find it from the
// class's basic size alone.
static_assert(offsetof(SamplerObject, borrow_flag) + sizeof(std::atomic<std::uintptr_t>) == sizeof(SamplerObject));

// The class object, created on first use and kept for the process (borrowed).
// A failure is a RuntimeError whose __cause__ is what went wrong.
PyResult<PyTypeObject*> sampler_class();

// A new instance of `type` that owns `state`; when allocation fails the state
// is left to the caller, which releases it.
PyResult<OwnedRef> create_sampler_object(PyTypeObject* type, SamplerState&& state);

// The class's slots, each behind its call boundary.
PyObject* sampler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;
PyObject* sampler_generate(PyObject* self, PyObject* unused) noexcept;
void sampler_dealloc(PyObject* self) noexcept;

}  // namespace quorvel
