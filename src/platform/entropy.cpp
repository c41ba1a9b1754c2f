#include "platform/entropy.hpp"

#if defined(_WIN32)
#include "platform/windows.hpp"
#include <bcrypt.h>
#include <cinttypes>
#elif defined(__linux__)
#include <cerrno>
#include <sys/random.h>
#elif defined(__APPLE__)
#include <cerrno>
#include <sys/random.h>
#include <unistd.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include <cstdio>

namespace quorvel::platform {

#if defined(_WIN32)

std::optional<EntropyRefusal> fill_with_entropy(std::span<std::uint8_t> bytes) {
    // The system's preferred generator needs no algorithm handle opened first.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status >= 0) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "NTSTATUS 0x%08" PRIX32, static_cast<std::uint32_t>(status));
    return EntropyRefusal{static_cast<int>(status), text};
}

#elif defined(__linux__)

// getrandom(2) never answers a request this small with no bytes and no error;
// a source that does so (a filter or a replacement in front of the system call)
// will not change its mind, and asking it on and on would spin for ever. It
// gets this many answers in a row that bring nothing, then it is refused.
constexpr int kFruitlessAnswers = 16;

std::optional<EntropyRefusal> fill_with_entropy(std::span<std::uint8_t> bytes) {
    // getrandom(2) may be interrupted by a signal or, for requests this small
    // only in theory, return fewer bytes than asked: go on until all came.
    std::size_t filled = 0;
    int fruitless = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            fruitless = 0;
        } else if (got < 0 && errno != EINTR) {
            const int code = errno;
            return EntropyRefusal{code, "errno " + std::to_string(code)};
        } else if (got == 0 && ++fruitless == kFruitlessAnswers) {
            // The system set no error code; EIO is the one that says "the
            // device gave nothing".
            return EntropyRefusal{EIO, "errno " + std::to_string(EIO) + " (getrandom returned no bytes " +
                                           std::to_string(kFruitlessAnswers) + " times in a row)"};
        }
    }
    return std::nullopt;
}

#else

// macOS and the BSDs: getentropy(2) fills up to 256 bytes in one call, or none.
std::optional<EntropyRefusal> fill_with_entropy(std::span<std::uint8_t> bytes) {
    if (::getentropy(bytes.data(), bytes.size()) == 0) return std::nullopt;
    const int code = errno;
    return EntropyRefusal{code, "errno " + std::to_string(code)};
}

#endif

}  // namespace quorvel::platform
