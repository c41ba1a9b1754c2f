#include "platform/process_id.hpp"

#if defined(_WIN32)
#include "platform/windows.hpp"
#else
#include <unistd.h>
#endif

namespace quorvel::platform {

std::uint64_t process_id() noexcept {
#if defined(_WIN32)
    return static_cast<std::uint64_t>(::GetCurrentProcessId());
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

}  // namespace quorvel::platform
