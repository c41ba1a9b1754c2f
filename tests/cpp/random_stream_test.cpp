// The random stream: keys from seeds, the documented first values on every
// refill form, and the buffering that must never show in the values.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "form_fixture.hpp"
#include "random/chacha.hpp"
#include "random/entropy.hpp"
#include "random/random_stream.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

using chacha::Key;

// Keys that PCG32 gives for seeds 0 and 42 (the documented edge cases).
struct KeyCase {
    std::uint64_t seed;
    Key key;
};
constexpr KeyCase kKeys[] = {
    {0, {0xF973F2ECu, 0x45CDB581u, 0x7346F087u, 0xAD6CAD06u, 0xE3A3D0D0u, 0x67E71733u, 0x72EA9BF2u, 0xFE7D8AD7u}},
    {42, {0x7BA18FA4u, 0x0A3D3258u, 0xCCA1B8EAu, 0xB8140169u, 0x75C88C2Bu, 0x54F7B418u, 0xA16E448Du, 0xF220DFE4u}},
};

TEST(RandomStreamKey, FromSeed) {
    for (const KeyCase& c : kKeys) {
        EXPECT_EQ(RandomStream::from_seed_u64(c.seed).key(), c.key) << "seed " << c.seed;
    }
}

TEST(RandomStreamKey, FromSeedBytesIsLittleEndian) {
    RandomStream::SeedBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const Key expected = {0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu,
                          0x13121110u, 0x17161514u, 0x1B1A1918u, 0x1F1E1D1Cu};
    EXPECT_EQ(RandomStream::from_seed_bytes(bytes).key(), expected);
}

// Values of next_u64 (the k-th counted from 0) that fix the points of a seed:
// the first three of seeds 0, 42 and 2^64 - 1, and for seed 0 the first pair of
// block 1 (k = 8), the last pair of block 3 (k = 31) and the first pair of
// block 4 (k = 32, the second refill). From the documented edge cases.
struct ValueCase {
    std::uint64_t seed;
    std::uint64_t k;
    std::uint64_t value;
};
constexpr ValueCase kValues[] = {
    {0, 0, 0xBB2A3FB2CD2C6F7Full},
    {0, 1, 0xC6017C948E27697Bull},
    {0, 2, 0x069DC102CF310A16ull},
    {42, 0, 0x86CC7763222724A2ull},
    {42, 1, 0x8AF00A133FAD517Dull},
    {42, 2, 0xA2EF6071DE5134D1ull},
    {~0ull, 0, 0x0FA798482E3D5FB8ull},
    {~0ull, 1, 0x0A3370B44112469Eull},
    {~0ull, 2, 0x12A43D6F65C61658ull},
    {0, 8, 0xBFD4A4AE9E0D7FACull},
    {0, 31, 0xFA202BE26FDC7E07ull},
    {0, 32, 0xEADD98EE4C0BCC72ull},
};

std::uint64_t value_at(std::uint64_t seed, std::uint64_t k) {
    RandomStream rng = RandomStream::from_seed_u64(seed);
    for (std::uint64_t i = 0; i < k; ++i) rng.next_u64();
    return rng.next_u64();
}

// The fixture puts each form in use for the length of the test.
class StreamOnEveryForm : public test::EveryFormTest<chacha::Form, chacha::forms> {};

TEST_P(StreamOnEveryForm, KnownValues) {
    for (const ValueCase& c : kValues) {
        EXPECT_EQ(value_at(c.seed, c.k), c.value) << "seed " << c.seed << ", value " << c.k;
    }
}

// The k-th value is keystream words 2k and 2k + 1, low word first, across many
// refills: the buffer decides when blocks are computed, never the values.
TEST_P(StreamOnEveryForm, ValuesArePairsOfKeystreamWords) {
    constexpr std::uint64_t kSeed = 7;
    constexpr std::uint64_t kBlocks = 40;
    RandomStream rng = RandomStream::from_seed_u64(kSeed);
    for (std::uint64_t n = 0; n < kBlocks; ++n) {
        std::array<std::uint32_t, chacha::kBlockWords> words{};
        chacha::block(rng.key(), n, 0, chacha::kStreamDoubleRounds, words.data());
        for (std::size_t i = 0; i < chacha::kBlockWords; i += 2) {
            const std::uint64_t expected = words[i] | (static_cast<std::uint64_t>(words[i + 1]) << 32);
            ASSERT_EQ(rng.next_u64(), expected) << "seed " << kSeed << ", block " << n << ", word " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, StreamOnEveryForm, testing::ValuesIn(test::kExpectedForms), test::form_test_name);

TEST(RandomStream, SameSeedSameSequence) {
    RandomStream a = RandomStream::from_seed_u64(12345);
    RandomStream b = RandomStream::from_seed_u64(12345);
    EXPECT_TRUE(a == b);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.next_u64(), b.next_u64()) << "seed 12345, value " << i;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == RandomStream::from_seed_u64(12346));
}

TEST(RandomStream, ValuesTakenCountsEveryValue) {
    RandomStream rng = RandomStream::from_seed_u64(3);
    EXPECT_EQ(rng.values_taken(), 0u);
    // Past several refills, at every position within the buffer.
    for (std::uint64_t taken = 1; taken <= 100; ++taken) {
        rng.next_u64();
        ASSERT_EQ(rng.values_taken(), taken);
    }
}

// From every position of the first refills, the creation's included, taking
// up to 40 values and stepping back gives back the stream as it was, buffer
// and all, whether or not refills came in between; the values then come again.
TEST(RandomStream, StepBackRestoresAnEarlierPosition) {
    RandomStream rng = RandomStream::from_seed_u64(7);
    for (std::uint64_t start = 0; start < 70; ++start) {
        ASSERT_TRUE(TestAccess::position_after(start) == TestAccess::position(rng)) << start << " values taken";
        for (std::uint64_t taken : {1u, 3u, 16u, 17u, 40u}) {
            const RandomStream before = rng;
            const auto position = TestAccess::position(rng);
            std::vector<std::uint64_t> first(taken);
            for (std::uint64_t& value : first) value = rng.next_u64();
            rng.step_back(taken);
            ASSERT_TRUE(rng == before) << "from " << start << ", " << taken << " taken";
            for (std::uint64_t value : first) ASSERT_EQ(rng.next_u64(), value) << "from " << start;
            TestAccess::rewind(rng, position);
            ASSERT_TRUE(rng == before) << "from " << start << ", " << taken << " taken";
        }
        rng.next_u64();
    }
}

TEST(RandomStream, PeekDoesNotConsume) {
    RandomStream rng = RandomStream::from_seed_u64(0);
    RandomStream untouched = RandomStream::from_seed_u64(0);
    // Positions 0 and 32 peek at a buffer that is not yet filled.
    for (std::uint64_t k = 0; k < 70; ++k) {
        const std::uint64_t peeked = TestAccess::peek_u64(rng);
        ASSERT_EQ(TestAccess::peek_u64(rng), peeked) << "value " << k;
        ASSERT_EQ(rng.values_taken(), k);
        ASSERT_EQ(rng.next_u64(), peeked) << "value " << k;
        ASSERT_EQ(untouched.next_u64(), peeked) << "value " << k;
    }
}

// The seed of an unseeded tiled fill: every one of its eight bytes from the
// system's source. A byte left out or shifted onto another would be zero in
// every draw (a chance of 2^-128 for a byte that is drawn), and a repeated
// draw would mean the bytes were not fresh.
TEST(RandomStream, SeedFromEntropyTakesEightFreshBytes) {
    constexpr int kDraws = 16;
    std::vector<std::uint64_t> seeds;
    std::uint64_t seen_bits = 0;
    for (int i = 0; i < kDraws; ++i) {
        seeds.push_back(quorvel::seed_from_entropy());
        seen_bits |= seeds.back();
    }
    for (int byte = 0; byte < 8; ++byte) EXPECT_NE((seen_bits >> (8 * byte)) & 0xFF, 0u) << "byte " << byte;
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end());
}

TEST(RandomStream, FromEntropyGivesIndependentStreams) {
    RandomStream a = RandomStream::from_entropy();
    RandomStream b = RandomStream::from_entropy();
    EXPECT_EQ(a.values_taken(), 0u);
    // Equal keys from 32 fresh bytes each would mean the bytes were not fresh.
    EXPECT_NE(a.key(), b.key());
    EXPECT_NE(a.key(), Key{});
    std::vector<std::uint64_t> from_a, from_b;
    for (int i = 0; i < 4; ++i) {
        from_a.push_back(a.next_u64());
        from_b.push_back(b.next_u64());
    }
    EXPECT_NE(from_a, from_b);
    EXPECT_EQ(a.values_taken(), 4u);
}

}  // namespace
}  // namespace quorvel
