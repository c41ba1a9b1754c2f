#pragma once
// Bytes from the operating system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvel::platform {

// Why the system gave no bytes: its own error code (errno; on Windows the
// NTSTATUS) and the same as text, "errno N" (or "NTSTATUS 0xN"), followed by
// what happened where the system said nothing itself.
struct EntropyRefusal {
    int code;
    std::string text;
};

// Fills `bytes` (at most 256 of them) from the system's source: getrandom on
// Linux, getentropy on macOS and the BSDs, BCryptGenRandom on Windows. Nothing
// when every byte came; otherwise the refusal, and the bytes are not to be
// used. Always returns: a source that stops making progress is a refusal too.
std::optional<EntropyRefusal> fill_with_entropy(std::span<std::uint8_t> bytes);

}  // namespace quorvel::platform
