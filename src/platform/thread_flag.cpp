#include "platform/thread_flag.hpp"

#if defined(_WIN32)
#include "platform/windows.hpp"
#else
#include <pthread.h>
#endif

namespace quorvel::platform {
namespace {

#if defined(_WIN32)
using Slot = DWORD;
constexpr Slot kNoSlot = TLS_OUT_OF_INDEXES;
Slot make_slot() noexcept { return ::TlsAlloc(); }
#else
struct Slot {
    pthread_key_t key;
    bool made;
};
constexpr Slot kNoSlot{pthread_key_t{}, false};
Slot make_slot() noexcept {
    pthread_key_t key;
    return ::pthread_key_create(&key, nullptr) == 0 ? Slot{key, true} : kNoSlot;
}
#endif

// Made at the first use in the process and never given back: the library
// may be in use until the process ends.
const Slot& slot() noexcept {
    static const Slot the_slot = make_slot();
    return the_slot;
}

}  // namespace

bool thread_flag() noexcept {
#if defined(_WIN32)
    return slot() != kNoSlot && ::TlsGetValue(slot()) != nullptr;
#else
    return slot().made && ::pthread_getspecific(slot().key) != nullptr;
#endif
}

bool set_thread_flag(bool value) noexcept {
    // Any address other than null stands for true.
    static char set_marker;
    void* const stored = value ? static_cast<void*>(&set_marker) : nullptr;
#if defined(_WIN32)
    return slot() != kNoSlot && ::TlsSetValue(slot(), stored) != 0;
#else
    return slot().made && ::pthread_setspecific(slot().key, stored) == 0;
#endif
}

}  // namespace quorvel::platform
