// The ChaCha block function and every refill form this build compiled: known
// answers for the portable reference, then each form against the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "form_fixture.hpp"
#include "random/chacha.hpp"

namespace quorvel::chacha {
namespace {

using Words4 = std::array<std::uint32_t, 4>;
using Block = std::array<std::uint32_t, kBlockWords>;

constexpr Key kZeroKey{};
// Bytes 00 01 02 .. 1f as little-endian words.
constexpr Key kCountingKey = {0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu,
                              0x13121110u, 0x17161514u, 0x1B1A1918u, 0x1F1E1D1Cu};

// Zero key, block 0, nonce 0, first four output words. 12 rounds: the value
// documented for the stream's block function. 20 rounds: the published
// ChaCha20 zero-key test vector, keystream bytes 76 b8 e0 ad a0 f1 3d 90 40 5d
// 6a e5 53 86 bd 28.
constexpr Words4 kZeroKeyChaCha12 = {0x6A9AF49Bu, 0x53F95507u, 0x12CE1F81u, 0xD583265Fu};
constexpr Words4 kZeroKeyChaCha20 = {0xADE0B876u, 0x903DF1A0u, 0xE56A5D40u, 0x28BD8653u};

// RFC 8439 section 2.3.2, the block function test vector (20 rounds): key
// 00..1f, block count 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00. In the
// 64-bit counter layout its word 13 is the counter's high half and words 14-15
// the nonce, so it also checks where a counter above 2^32 goes.
constexpr std::uint64_t kRfcCounter = 0x0900000000000001ull;
constexpr std::uint64_t kRfcNonce = 0x000000004A000000ull;
constexpr Block kRfcBlock = {0xE4E7F110u, 0x15593BD1u, 0x1FDD0F50u, 0xC47120A3u, 0xC7F4D1C7u, 0x0368C033u,
                             0x9AAA2204u, 0x4E6CD4C3u, 0x466482D2u, 0x09AA9F07u, 0x05D7C214u, 0xA2028BD9u,
                             0xD19C12B5u, 0xB94E16DEu, 0xE883D0CBu, 0x4E3C50A2u};

Block reference_block(const Key& key, std::uint64_t counter, std::uint64_t nonce, int double_rounds) {
    Block out{};
    block(key, counter, nonce, double_rounds, out.data());
    return out;
}

Words4 first_four(const std::uint32_t* words) { return {words[0], words[1], words[2], words[3]}; }

TEST(ChaChaBlock, ZeroKeyKnownAnswers) {
    EXPECT_EQ(first_four(reference_block(kZeroKey, 0, 0, 6).data()), kZeroKeyChaCha12);
    EXPECT_EQ(first_four(reference_block(kZeroKey, 0, 0, 10).data()), kZeroKeyChaCha20);
}

TEST(ChaChaBlock, Rfc8439BlockVector) {
    EXPECT_EQ(reference_block(kCountingKey, kRfcCounter, kRfcNonce, 10), kRfcBlock);
}

TEST(ChaChaBlock, CounterCarriesIntoWord13) {
    // Block 2^32 must not alias block 0, as it would if the high half were lost.
    EXPECT_NE(reference_block(kCountingKey, 1ull << 32, 0, 6), reference_block(kCountingKey, 0, 0, 6));
}

TEST(RefillForms, BuildHasEveryFormForThisArchitecture) {
    EXPECT_EQ(test::form_names(forms), test::kExpectedForms);
}

TEST(RefillForms, SelectedIsFirstSupported) {
    const Form* first = nullptr;
    for (const Form& form : forms.all()) {
        if (form.supported) {
            first = &form;
            break;
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(&forms.selected(), first) << "expected " << first->name;
    EXPECT_EQ(&forms.in_use(), first) << "no test forces a form here";
#if QUORVEL_X86_64
    const Form* sse2 = test::find_form(forms, "sse2");
    ASSERT_NE(sse2, nullptr) << "the build lacks the sse2 refill form";
    EXPECT_TRUE(sse2->supported) << "SSE2 is part of every x86-64 processor";
#endif
}

class EveryForm : public test::EveryFormTest<Form, forms> {};

TEST_P(EveryForm, ZeroKeyKnownAnswer) {
    std::array<std::uint32_t, kRefillWords> out{};
    form().refill(kZeroKey, 0, 0, out.data());
    EXPECT_EQ(first_four(out.data()), kZeroKeyChaCha12);
}

// Several keys and nonces, 125000 blocks each (10^6 stream values), over the
// counters a stream actually goes through: from 0 upwards.
TEST_P(EveryForm, MatchesReferenceOverManyBlocks) {
    struct Case {
        Key key;
        std::uint64_t nonce;
    };
    const Case cases[] = {
        {kZeroKey, 0},
        {kCountingKey, 0},
        {{0xF973F2ECu, 0x45CDB581u, 0x7346F087u, 0xAD6CAD06u, 0xE3A3D0D0u, 0x67E71733u, 0x72EA9BF2u, 0xFE7D8AD7u}, 0},
        {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}, 0},
        // Words 14-15 are never nonzero in the stream, but a form must still
        // put the nonce there and nowhere else.
        {kCountingKey, 0x0123456789ABCDEFull},
    };
    constexpr std::uint64_t kBlocks = 125000;
    std::array<std::uint32_t, kRefillWords> out{};
    for (const Case& c : cases) {
        for (std::uint64_t counter = 0; counter < kBlocks; counter += kBlocksPerRefill) {
            form().refill(c.key, counter, c.nonce, out.data());
            for (std::size_t b = 0; b < kBlocksPerRefill; ++b) {
                Block expected = reference_block(c.key, counter + b, c.nonce, kStreamDoubleRounds);
                Block got{};
                std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(b * kBlockWords), kBlockWords, got.begin());
                ASSERT_EQ(got, expected) << "key word 0 " << c.key[0] << ", block " << (counter + b);
            }
        }
    }
}

// Refills that start so that the counter's low half overflows at each of the
// four blocks, and refills that wrap the whole counter past 2^64.
TEST_P(EveryForm, CounterCarryAndWrap) {
    constexpr std::uint64_t k32 = 1ull << 32;
    const std::uint64_t starts[] = {k32 - 4, k32 - 3, k32 - 2, k32 - 1, 2 * k32 - 2,
                                    ~0ull - 3, ~0ull - 2, ~0ull - 1, ~0ull};
    std::array<std::uint32_t, kRefillWords> out{};
    for (std::uint64_t start : starts) {
        form().refill(kCountingKey, start, 0, out.data());
        for (std::size_t b = 0; b < kBlocksPerRefill; ++b) {
            Block expected = reference_block(kCountingKey, start + b, 0, kStreamDoubleRounds);
            Block got{};
            std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(b * kBlockWords), kBlockWords, got.begin());
            EXPECT_EQ(got, expected) << "refill at " << start << ", block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, testing::ValuesIn(test::kExpectedForms), test::form_test_name);

}  // namespace
}  // namespace quorvel::chacha
