#pragma once
// An owned, zero-filled array from calloc. Large requests come as fresh zero
// pages from the kernel, so a big grid costs memory only where points land, and
// a request the system cannot satisfy fails here instead of touching every page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "engine/huge_pages.hpp"
#include "engine/max_elements.hpp"
#include "errors/allocation_failure.hpp"
#include "errors/panic.hpp"

namespace quorvel {

// Where zeroed arrays obtain their memory: calloc, unless a test put another
// allocator in its place to make an allocation fail.
class ZeroedMemory {
public:
    using Allocator = void* (*)(std::size_t count, std::size_t size) noexcept;

    static void* obtain(std::size_t count, std::size_t size) noexcept { return allocator_(count, size); }

private:
    friend struct TestAccess;

    static void* system_calloc(std::size_t count, std::size_t size) noexcept { return std::calloc(count, size); }
    static inline Allocator allocator_ = system_calloc;
};

template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "all-zero bytes must be a valid T");

public:
    ZeroedArray() = default;

    // "capacity overflow" when the array cannot be a single allocation at all;
    // AllocationFailure (a std::bad_alloc) when the system refuses it.
    static ZeroedArray allocate(std::uint64_t count,
                                std::source_location location = std::source_location::current()) {
        if (count > kMaxElements<T>) panic_capacity_overflow(location);
        ZeroedArray array;
        if (count == 0) return array;
        void* memory = ZeroedMemory::obtain(static_cast<std::size_t>(count), sizeof(T));
        if (memory == nullptr) throw AllocationFailure(static_cast<std::size_t>(count) * sizeof(T));
        array.data_.reset(static_cast<T*>(memory));
        advise_huge_pages(memory, static_cast<std::size_t>(count) * sizeof(T));
        array.size_ = count;
        return array;
    }

    std::uint64_t size() const noexcept { return size_; }
    T* data() noexcept { return data_.get(); }
    const T* data() const noexcept { return data_.get(); }
    T& operator[](std::uint64_t i) noexcept { return data_.get()[i]; }
    const T& operator[](std::uint64_t i) const noexcept { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::uint64_t size_ = 0;
};

}  // namespace quorvel
