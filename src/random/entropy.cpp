#include "random/entropy.hpp"

#include <array>
#include <cstddef>

#include "errors/panic.hpp"
#include "platform/entropy.hpp"

namespace quorvel {

void draw_entropy(std::span<std::uint8_t> bytes) {
    if (const auto refusal = platform::fill_with_entropy(bytes)) {
        panic_entropy_refused(refusal->code, "failed to read entropy from the operating system: " + refusal->text);
    }
}

std::uint64_t seed_from_entropy() {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    draw_entropy(bytes);
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) seed |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return seed;
}

}  // namespace quorvel
