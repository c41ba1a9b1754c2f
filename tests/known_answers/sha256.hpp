/*
 * Hashes a byte stream incrementally and, on top of that, hashes a sequence of points by their
 * exact coordinate bits. Bytes gather in a 64-byte block, and each full block is folded into eight
 * 32-bit state words, so input of any length needs constant memory. Finishing pads through the
 * same update path, which changes the state, so one object yields one digest. Byte order is fixed
 * by shifts rather than by memory layout, so the host's endianness doesn't matter.
 */
#pragma once
// SHA-256 (FIPS 180-4), for digests of point sets that read the same on every
// machine as Python's hashlib.sha256 over the same bytes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel::test {

class Sha256 {
public:
    void update(const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            // Input may arrive in pieces of any size, since a partial block waits here between
            // calls; filled_ stays in 0..63 once a call returns.
            block_[filled_++] = data[i];
            if (filled_ == 64) {
                compress();
                filled_ = 0;
            }
        }
        length_ += size;
    }

    // The digest as 64 lowercase hex digits; the object is used up.
    std::string hex() {
        // Taken before padding, because the update calls below also add to length_.
        const std::uint64_t bits = length_ * 8;
        const std::uint8_t one = 0x80, zero = 0;
        // Zeros run up to byte 56, leaving 8 for the length. A 3-byte message takes 52 zeros; one
        // ending at byte 60 fills its block with three, then needs 56 more in a new block.
        update(&one, 1);
        while (filled_ != 56) update(&zero, 1);
        std::uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        update(tail, 8);
        std::string out;
        // Eight digits and the terminating null.
        char digits[9];
        for (std::uint32_t word : state_) {
            std::snprintf(digits, sizeof digits, "%08x", word);
            out += digits;
        }
        return out;
    }

private:
    // n must lie in 1..31, as a shift by 32 is undefined; the calls here use 2 to 25.
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static constexpr std::array<std::uint32_t, 64> k = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i) {
            // Big-endian: bytes 61 62 63 80 give 0x61626380.
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = state_;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
            std::uint32_t t1 = v[7] + s1 + choose + k[i] + w[i];
            std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::uint32_t t2 = s0 + majority;
            // The right-hand side is built in full from the old v before it is assigned.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        // Adding to the earlier state chains the blocks, so their order matters.
        for (int i = 0; i < 8; ++i) state_[i] += v[i];
    }

    std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;
};

// sha256 of points packed as little-endian doubles x0, y0, x1, y1, ..., as the
// known answers and bench/digests.json record them: of the engine's points, the
// C++ library's or any other with members x and y.
template <class Points>
std::string points_sha256(const Points& points) {
    Sha256 hash;
    for (const auto& p : points) {
        for (double coordinate : {p.x, p.y}) {
            // Equality is bitwise: 0.0 and -0.0 give different digests.
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(coordinate);
            std::uint8_t bytes[8];
            // Lowest byte first: 1.0 becomes 00 00 00 00 00 00 f0 3f.
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            hash.update(bytes, sizeof bytes);
        }
    }
    return hash.hex();
}

}  // namespace quorvel::test
