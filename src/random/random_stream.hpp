#pragma once
// The sampler's only source of randomness: ChaCha12 in counter mode with a zero
// nonce, keyed by 32 seed bytes, read as little-endian words paired into 64-bit
// values (low word first). Keystream is computed four blocks at a time. Other
// nonces give other streams of the same key, independent of it: the tiled
// fill gives each tile its own.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "random/chacha.hpp"

namespace quorvel {

class RandomStream {
public:
    using SeedBytes = std::array<std::uint8_t, 32>;

    // Key from eight outputs of PCG32 started at `seed`; every seed is valid.
    static RandomStream from_seed_u64(std::uint64_t seed) noexcept;
    // Key from 32 bytes of the operating system's cryptographic random source.
    static RandomStream from_entropy();
    static RandomStream from_seed_bytes(const SeedBytes& bytes) noexcept;
    // The stream of the same key with the 64-bit nonce `stream` (ChaCha's
    // words 14 and 15, low word first) in place of 0, from its start.
    static RandomStream from_seed_u64(std::uint64_t seed, std::uint64_t stream) noexcept {
        RandomStream rng = from_seed_u64(seed);
        rng.nonce_ = stream;
        return rng;
    }
    std::uint64_t nonce() const noexcept { return nonce_; }

    // Where a stream stands, for writing it out and reading it back on
    // another machine: its key, its nonce and the values taken.
    struct Saved {
        chacha::Key key;
        std::uint64_t nonce;
        std::uint64_t values_taken;
    };
    Saved saved() const noexcept { return Saved{key_, nonce_, values_taken()}; }
    // The stream that saved() described, standing where it stood.
    static RandomStream from_saved(const Saved& saved) noexcept {
        RandomStream rng;
        rng.key_ = saved.key;
        rng.nonce_ = saved.nonce;
        rng.rewind(position_after(saved.values_taken));
        return rng;
    }

    // Words index and index + 1 of the buffer as one value, low word first;
    // refills once every 32 values.
    std::uint64_t next_u64() noexcept {
        if (index_ >= chacha::kRefillWords) [[unlikely]] refill();
        std::uint64_t value = pair_at(index_);
        index_ += 2;
        return value;
    }

    // The value that next_u64 will return after `ahead` further calls, when it
    // is already in the buffer; false otherwise. For speculative prefetching.
    bool peek_buffered(std::uint32_t ahead, std::uint64_t& value) const noexcept {
        std::uint32_t at = index_ + 2 * ahead;
        if (at >= chacha::kRefillWords) return false;
        value = pair_at(at);
        return true;
    }

    // Back by the last `count` values taken, as if they had never been taken:
    // the buffer is computed again when a refill came in between. Cold; a
    // pass that cannot get its memory calls it.
    void step_back(std::uint64_t count) noexcept { rewind(position_after(values_taken() - count)); }

    const chacha::Key& key() const noexcept { return key_; }
    // How many values next_u64 has returned since creation.
    std::uint64_t values_taken() const noexcept {
        return (block_counter_ * chacha::kBlockWords - (chacha::kRefillWords - index_)) / 2;
    }

    friend bool operator==(const RandomStream&, const RandomStream&) = default;

private:
    friend struct TestAccess;

    RandomStream() = default;
    // The next four blocks into the buffer, read from its start.
    void refill() noexcept;

    // Where the stream stands: the first block of the next refill and the next
    // word of the buffer.
    struct Position {
        std::uint64_t block_counter;
        std::uint32_t index;
        friend bool operator==(const Position&, const Position&) = default;
    };
    Position position() const noexcept { return {block_counter_, index_}; }
    // Where a stream read by next_u64 alone stands after `values` values:
    // next_u64 refills only when it needs the next word.
    static Position position_after(std::uint64_t values) noexcept;
    // Back to an earlier position of this same stream.
    void rewind(Position earlier) noexcept;

    std::uint64_t pair_at(std::uint32_t at) const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            // One load: in memory the pair already is the value, low word first.
            std::uint64_t value;
            std::memcpy(&value, buffer_.data() + at, sizeof value);
            return value;
        } else {
            return static_cast<std::uint64_t>(buffer_[at]) | (static_cast<std::uint64_t>(buffer_[at + 1]) << 32);
        }
    }

    alignas(64) std::array<std::uint32_t, chacha::kRefillWords> buffer_{};
    chacha::Key key_{};
    std::uint64_t nonce_ = chacha::kStreamNonce;
    std::uint64_t block_counter_ = 0;
    std::uint32_t index_ = chacha::kRefillWords;
};

}  // namespace quorvel
