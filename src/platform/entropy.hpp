#pragma once
// Bytes from the operating system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvel::platform {

// Fills `bytes` (at most 256 of them) from the system's source: getrandom on
// Linux, getentropy on macOS and the BSDs, BCryptGenRandom on Windows. An
// empty text when every byte came; otherwise what the system said, as
// "errno N" (or "NTSTATUS 0xN" on Windows), and the bytes are not to be used.
std::string fill_with_entropy(std::span<std::uint8_t> bytes);

}  // namespace quorvel::platform
