// The portable form of the refill and the one-block reference function that
// every faster form is checked against (random/chacha.hpp): plain 32-bit
// arithmetic, for every processor.

#include <bit>

#include "random/chacha_forms.hpp"

namespace quorvel::chacha {
namespace {

// The four indices must differ. Each statement uses the word the one before it just wrote, so the
// order is fixed; the sums wrap modulo 2^32.
inline void quarter_round(std::uint32_t* w, int a, int b, int c, int d) noexcept {
    w[a] += w[b]; w[d] ^= w[a]; w[d] = std::rotl(w[d], 16);
    w[c] += w[d]; w[b] ^= w[c]; w[b] = std::rotl(w[b], 12);
    w[a] += w[b]; w[d] ^= w[a]; w[d] = std::rotl(w[d], 8);
    w[c] += w[d]; w[b] ^= w[c]; w[b] = std::rotl(w[b], 7);
}

}  // namespace

// Works on a copy of the input, which has to survive the rounds for the final addition.
void block(const Key& key, std::uint64_t counter, std::uint64_t nonce, int double_rounds,
           std::uint32_t out[kBlockWords]) noexcept {
    std::uint32_t input[kBlockWords];
    for (std::size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key[i];
    // Low half first: counter 2^32 gives word 12 = 0 and word 13 = 1.
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    input[14] = static_cast<std::uint32_t>(nonce);
    input[15] = static_cast<std::uint32_t>(nonce >> 32);

    std::uint32_t w[kBlockWords];
    for (std::size_t i = 0; i < kBlockWords; ++i) w[i] = input[i];
    for (int round = 0; round < double_rounds; ++round) {
        quarter_round(w, 0, 4, 8, 12);
        quarter_round(w, 1, 5, 9, 13);
        quarter_round(w, 2, 6, 10, 14);
        quarter_round(w, 3, 7, 11, 15);
        // The diagonals: each index moves one column right per row and wraps within its row, so
        // the last call takes 3, 4, 9, 14.
        quarter_round(w, 0, 5, 10, 15);
        quarter_round(w, 1, 6, 11, 12);
        quarter_round(w, 2, 7, 8, 13);
        quarter_round(w, 3, 4, 9, 14);
    }
    // Without this addition the rounds could be run backwards from the output to the key.
    for (std::size_t i = 0; i < kBlockWords; ++i) out[i] = w[i] + input[i];
}

void refill_portable(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                     std::uint32_t out[kRefillWords]) noexcept {
    // Block b fills words 16b to 16b + 15; counter + b wraps at 2^64.
    for (std::size_t b = 0; b < kBlocksPerRefill; ++b) {
        block(key, counter + b, nonce, kStreamDoubleRounds, out + b * kBlockWords);
    }
}

}  // namespace quorvel::chacha
