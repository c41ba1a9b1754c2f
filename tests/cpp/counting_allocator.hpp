#pragma once
// Every request for memory of the executable that includes this header passes
// through one counter: it replaces the global operator new and delete, and
// RefusableMemory hooks the grid's zeroed allocator while a test runs. While
// armed, requests are numbered from 1 and the chosen ones are refused as the
// system would refuse them (a null from calloc, std::bad_alloc from new).
//
// The replacements are ordinary definitions: include this header from exactly
// one file of an executable. Single-threaded: gtest and the engine start no
// threads.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>

#include "engine/zeroed_array.hpp"
#include "test_access.hpp"

namespace quorvel::test {

struct AllocationCounter {
    bool armed = false;
    std::uint64_t seen = 0;         // requests while armed, numbered from 1
    std::uint64_t refuse_at = 0;    // refuse the request with this number; 0: none
    std::uint64_t refuse_every = 0; // refuse every n-th request; 0: none
    std::uint64_t refused = 0;      // requests refused since arming
    std::size_t refused_bytes = 0;  // size of the last refused request
    std::int64_t live = 0;          // blocks from operator new not yet deleted
    std::uint64_t zeroed_calls = 0; // zeroed arrays obtained
    bool record_callers = false;
    std::set<void*> callers;        // distinct return addresses of counted requests
};
inline AllocationCounter counter;

// Counts the request; true when it is one to refuse.
inline bool refuse_request(std::size_t bytes, void* caller) noexcept {
    if (!counter.armed) return false;
    ++counter.seen;
    if (counter.record_callers) {
        counter.armed = false;  // the set's own nodes are not counted
        try {
            counter.callers.insert(caller);
        } catch (...) {
        }
        counter.armed = true;
    }
    const bool refuse = counter.seen == counter.refuse_at ||
                        (counter.refuse_every != 0 && counter.seen % counter.refuse_every == 0);
    if (!refuse) return false;
    ++counter.refused;
    counter.refused_bytes = bytes;
    return true;
}

inline void* obtain(std::size_t size, std::size_t alignment, void* caller) noexcept {
    if (refuse_request(size, caller)) return nullptr;
    const std::size_t asked = size == 0 ? 1 : size;
#if defined(_WIN32)
    // Windows' C runtime has no aligned_alloc, and memory from its
    // _aligned_malloc goes back through _aligned_free alone.
    void* memory = _aligned_malloc(asked, alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment);
#else
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(asked)
                       : std::aligned_alloc(alignment, (asked + alignment - 1) / alignment * alignment);
#endif
    if (memory != nullptr) ++counter.live;
    return memory;
}

inline void give_back(void* memory) noexcept {
    if (memory == nullptr) return;
    --counter.live;
#if defined(_WIN32)
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

inline void* obtain_or_throw(std::size_t size, std::size_t alignment, void* caller) {
    void* memory = obtain(size, alignment, caller);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

inline void* counted_calloc(std::size_t count, std::size_t size) noexcept {
    if (refuse_request(count * size, __builtin_return_address(0))) return nullptr;
    ++counter.zeroed_calls;
    return std::calloc(count, size);
}

// Starts numbering requests afresh; the ones chosen here are refused.
inline void arm(std::uint64_t refuse_at, std::uint64_t refuse_every = 0) noexcept {
    counter.seen = 0;
    counter.refused = 0;
    counter.refused_bytes = 0;
    counter.refuse_at = refuse_at;
    counter.refuse_every = refuse_every;
    counter.armed = true;
}

// Stops counting; the number of requests seen while armed.
inline std::uint64_t disarm() noexcept {
    counter.armed = false;
    return counter.seen;
}

// The requests `action` makes when none is refused.
template <class Action>
std::uint64_t requests_of(Action action) {
    arm(0);
    action();
    return disarm();
}

// A test whose engine takes its zeroed arrays from the counter as well.
class RefusableMemory : public testing::Test {
protected:
    void SetUp() override {
        saved_ = TestAccess::zeroed_allocator();
        TestAccess::zeroed_allocator() = counted_calloc;
        counter = AllocationCounter{};
    }
    void TearDown() override {
        counter.armed = false;
        TestAccess::zeroed_allocator() = saved_;
    }

private:
    ZeroedMemory::Allocator saved_ = nullptr;
};

}  // namespace quorvel::test

#define QUORVEL_CALLER __builtin_return_address(0)
void* operator new(std::size_t n) { return quorvel::test::obtain_or_throw(n, 0, QUORVEL_CALLER); }
void* operator new[](std::size_t n) { return quorvel::test::obtain_or_throw(n, 0, QUORVEL_CALLER); }
void* operator new(std::size_t n, std::align_val_t a) {
    return quorvel::test::obtain_or_throw(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return quorvel::test::obtain_or_throw(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return quorvel::test::obtain(n, 0, QUORVEL_CALLER); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return quorvel::test::obtain(n, 0, QUORVEL_CALLER);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return quorvel::test::obtain(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return quorvel::test::obtain(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
#undef QUORVEL_CALLER
void operator delete(void* p) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p) noexcept { quorvel::test::give_back(p); }
void operator delete(void* p, std::size_t) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { quorvel::test::give_back(p); }
void operator delete(void* p, std::align_val_t) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quorvel::test::give_back(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { quorvel::test::give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quorvel::test::give_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { quorvel::test::give_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { quorvel::test::give_back(p); }
