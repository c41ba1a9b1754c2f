#include "platform/standard_error.hpp"

#include <climits>
#include <cstddef>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvel::platform {
namespace {

#if defined(_WIN32)
constexpr int kStandardError = 2;
// _write takes an unsigned int count and returns an int.
constexpr std::size_t kLargestWrite = INT_MAX;
long long write_some(const char* data, std::size_t size) noexcept {
    return ::_write(kStandardError, data, static_cast<unsigned int>(size < kLargestWrite ? size : kLargestWrite));
}
#else
long long write_some(const char* data, std::size_t size) noexcept {
    return ::write(STDERR_FILENO, data, size);
}
#endif

}  // namespace

void write_standard_error(std::string_view text) noexcept {
    // A report is small: a short write only happens on a pipe under pressure
    // or after a signal, and the rest follows from where it stopped.
    while (!text.empty()) {
        const long long written = write_some(text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace quorvel::platform
