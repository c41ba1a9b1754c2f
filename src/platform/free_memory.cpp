#include "platform/free_memory.hpp"

#if defined(__linux__)
#include <features.h>  // defines __GLIBC__ under glibc, not under musl
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::platform {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
    // Whether anything was returned does not matter to the caller.
    (void)::malloc_trim(0);
#endif
}

}  // namespace quorvel::platform
