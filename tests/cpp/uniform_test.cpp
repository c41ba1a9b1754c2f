// The uniform draw: exact values for fixed seeds, the rounding at the edges of
// the range, and failures that take nothing from the stream and name the
// caller's line.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

#include "errors/panic.hpp"
#include "random/random_stream.hpp"
#include "random/uniform.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compared by bit pattern, so a result one ulp off, or of the other sign of
// zero, fails. Each argument is evaluated once.
testing::AssertionResult same_bits(const char* actual_text, const char* expected_text, double actual,
                                   double expected) {
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
        return testing::AssertionSuccess();
    }
    std::ostringstream text;
    text << actual_text << " is " << std::setprecision(17) << actual << " (" << std::hexfloat << actual
         << "), expected " << expected_text << " = " << std::defaultfloat << expected << " (" << std::hexfloat
         << expected << ")";
    return testing::AssertionFailure() << text.str();
}
#define EXPECT_SAME_DOUBLE(actual, expected) EXPECT_PRED_FORMAT2(same_bits, actual, expected)

// Three consecutive draws from a fresh stream (the documented edge cases). The
// [0.3, 0.4) draws have scale 0.10000000000000003; a fused multiply-add would
// make the first 0.37311134158637044.
struct DrawCase {
    std::uint64_t seed;
    double low;
    double high;
    std::array<double, 3> expected;
};
constexpr DrawCase kDraws[] = {
    {42, 0.0, 1.0, {0.5265574090027738, 0.5427252099031439, 0.6364650991438949}},
    {0, 0.3, 0.4, {0.3731113415863705, 0.37734601843532384, 0.3025844634233355}},
    {0, -3.0, 5.0, {2.848907326909636, 3.1876814748259044, -2.7932429261331606}},
};

TEST(Uniform, KnownDraws) {
    for (const DrawCase& c : kDraws) {
        RandomStream rng = RandomStream::from_seed_u64(c.seed);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE("seed " + std::to_string(c.seed) + ", draw " + std::to_string(i));
            EXPECT_SAME_DOUBLE(uniform(rng, c.low, c.high), c.expected[i]);
            EXPECT_EQ(rng.values_taken(), i + 1);
        }
    }
}

// What a failed draw must report and leave behind.
struct FailureCase {
    double low;
    double high;
    const char* message;
};
constexpr FailureCase kFailures[] = {
    {1.0, 1.0, "cannot sample empty range"},
    {2.0, 1.0, "cannot sample empty range"},
    {kNaN, 1.0, "cannot sample empty range"},
    {0.0, kNaN, "cannot sample empty range"},
    {kInf, kInf, "cannot sample empty range"},
    {0.0, kInf, "uniform draw failed: NonFinite"},
    {-kInf, 0.0, "uniform draw failed: NonFinite"},
    {-kInf, kInf, "uniform draw failed: NonFinite"},
    {-1e308, 1e308, "uniform draw failed: NonFinite"},
};

TEST(Uniform, FailureTakesNothingFromTheStream) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(std::string("low ") + std::to_string(c.low) + ", high " + std::to_string(c.high));
        RandomStream rng = RandomStream::from_seed_u64(0);
        rng.next_u64();
        const RandomStream before = rng;
        testing::internal::CaptureStderr();
        try {
            uniform(rng, c.low, c.high);
            ADD_FAILURE() << "the draw returned";
        } catch (const Panic& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rng == before);
        EXPECT_EQ(rng.values_taken(), 1u);
        // The next draw is the one the failed call would have made: the second
        // of seed 0.
        EXPECT_SAME_DOUBLE(uniform(rng, -3.0, 5.0), 3.1876814748259044);
    }
}

TEST(Uniform, ReportNamesTheCallersLine) {
    for (const FailureCase& c : {kFailures[1], kFailures[5]}) {
        RandomStream rng = RandomStream::from_seed_u64(0);
        std::source_location reported;
        testing::internal::CaptureStderr();
        const unsigned call_line = __LINE__ + 2;
        try {
            uniform(rng, c.low, c.high);
        } catch (const Panic& failure) {
            reported = failure.location();
        }
        const std::string report = testing::internal::GetCapturedStderr();
        ASSERT_EQ(reported.line(), call_line) << "the draw from [" << c.low << ", " << c.high << ") returned";
        EXPECT_GT(reported.column(), 0u);
        const std::string expected = "\nthread '<unnamed>' panicked at tests/cpp/uniform_test.cpp:" +
                                     std::to_string(call_line) + ":" + std::to_string(reported.column()) +
                                     ":\n" + c.message + "\n";
        EXPECT_EQ(report.substr(0, expected.size()), expected) << "the report was: " << report;
    }
}

// The arithmetic on crafted stream values. Between 1 and the next double the
// product f * 2^-52 lies below half an ulp of 1 unless f > 1/2, and at f = 1/2
// exactly the tie goes to the even 1.0. The low 12 bits never count.
TEST(Uniform, NeighbouringBoundsRoundToEitherEnd) {
    const double low = 1.0;
    const double high = std::nextafter(1.0, 2.0);
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 51;  // f = 1/2
    struct Case {
        std::uint64_t fraction_bits;
        std::uint64_t low_bits;
        double expected;
    };
    const Case cases[] = {
        {0, 0, low},
        {kHalf - 1, 0xFFF, low},
        {kHalf, 0, low},
        {kHalf, 0xFFF, low},
        {kHalf + 1, 0, high},
        {(std::uint64_t{1} << 52) - 1, 0xFFF, high},
    };
    for (const Case& c : cases) {
        const std::uint64_t bits = (c.fraction_bits << 12) | c.low_bits;
        SCOPED_TRACE("stream value " + std::to_string(bits));
        EXPECT_SAME_DOUBLE(place_in_range(bits, low, high - low), c.expected);
    }
}

// The same rule through the stream: each result is decided by the value the
// draw takes.
TEST(Uniform, NeighbouringBoundsFromTheStream) {
    const double low = 1.0;
    const double high = std::nextafter(1.0, 2.0);
    constexpr std::uint64_t kSeed = 5;
    RandomStream rng = RandomStream::from_seed_u64(kSeed);
    int highs = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t u = TestAccess::peek_u64(rng);
        const double expected = (u >> 12) > (std::uint64_t{1} << 51) ? high : low;
        const double drawn = uniform(rng, low, high);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(drawn), std::bit_cast<std::uint64_t>(expected))
            << "seed " << kSeed << ", draw " << i;
        highs += drawn == high;
    }
    EXPECT_GT(highs, 0);
    EXPECT_LT(highs, 10000);
}

// A stream value below 2^12 has f = 0 and gives low exactly; 2^12 is the
// smallest step, 2^-52 of the scale.
TEST(Uniform, SmallestStreamValues) {
    struct Case {
        double low;
        double high;
    };
    const Case ranges[] = {{-3.0, 5.0}, {0.3, 0.4}, {1e300, 1.5e300}, {-1e-300, 0.0}};
    for (const Case& r : ranges) {
        for (std::uint64_t bits : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xFFF}}) {
            EXPECT_SAME_DOUBLE(place_in_range(bits, r.low, r.high - r.low), r.low);
        }
    }
    // 2^-52 * 8 = 2^-49 = four ulps of 3.
    EXPECT_SAME_DOUBLE(place_in_range(0x1000, -3.0, 8.0), -0x1.7fffffffffffcp+1);
}

}  // namespace
}  // namespace quorvel
