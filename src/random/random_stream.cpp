#include "random/random_stream.hpp"

#include <bit>
#include <cstddef>

#include "random/entropy.hpp"

namespace quorvel {
namespace {

// PCG32 (XSH-RR output) with the LCG multiplier and increment of the reference
// implementation; the state advances before each output.
constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ull;
constexpr std::uint64_t kPcgIncrement = 0xA17654E46FBE17F3ull;

// The top five bits of the state pick the rotation, 0 to 31.
constexpr std::uint32_t pcg32_output(std::uint64_t state) noexcept {
    std::uint64_t t = (state >> 18) ^ state;
    auto x = static_cast<std::uint32_t>(t >> 27);
    auto rot = static_cast<int>(state >> 59);
    return std::rotr(x, rot);
}

}  // namespace

RandomStream RandomStream::from_seed_u64(std::uint64_t seed) noexcept {
    SeedBytes bytes{};
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < 8; ++i) {
        state = state * kPcgMultiplier + kPcgIncrement;
        std::uint32_t word = pcg32_output(state);
        // Low byte first, as from_seed_bytes reads them back, so key word i is output i on any
        // machine.
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return from_seed_bytes(bytes);
}

RandomStream RandomStream::from_entropy() {
    // One request of all 32 key bytes, used as they come.
    SeedBytes bytes{};
    draw_entropy(bytes);
    return from_seed_bytes(bytes);
}

RandomStream RandomStream::from_seed_bytes(const SeedBytes& bytes) noexcept {
    RandomStream stream;
    for (std::size_t i = 0; i < stream.key_.size(); ++i) {
        stream.key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                         (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                         (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                         (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
    }
    return stream;
}

void RandomStream::refill() noexcept {
    chacha::forms.in_use().refill(key_, block_counter_, nonce_, buffer_.data());
    block_counter_ += chacha::kBlocksPerRefill;
    index_ = 0;
}

RandomStream::Position RandomStream::position_after(std::uint64_t values) noexcept {
    if (values == 0) return {0, chacha::kRefillWords};
    // The last of them came from refill number `refills`, counted from 1.
    std::uint64_t refills = (2 * values - 2) / chacha::kRefillWords + 1;
    // With 64 words per refill, 32 values give counter 4 and index 64, a spent buffer not yet
    // refilled; 33 give counter 8 and index 2.
    return {refills * chacha::kBlocksPerRefill,
            static_cast<std::uint32_t>(2 * values - (refills - 1) * chacha::kRefillWords)};
}

// Within the same refill only the index moves. from_saved also uses this to go forward from a new
// stream.
void RandomStream::rewind(Position earlier) noexcept {
    if (earlier.block_counter != block_counter_) {
        // The buffer takes part in operator==, so it must be zero again to equal a new stream.
        if (earlier.block_counter == 0) {
            buffer_.fill(0);  // as created: nothing computed yet
        } else {
            // The counter is already past the buffered blocks, so they start one refill earlier.
            chacha::forms.in_use().refill(key_, earlier.block_counter - chacha::kBlocksPerRefill,
                                          nonce_, buffer_.data());
        }
        block_counter_ = earlier.block_counter;
    }
    index_ = earlier.index;
}

}  // namespace quorvel
