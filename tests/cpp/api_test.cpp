// The C++ interface, quorvel::Sampler, as a program sees it through
// <quorvel_sampling/sampler.hpp>: the known answers, a sampler's state across
// calls and moves, and every failure as the exception the header names, with
// what it writes to standard error: bad arguments the standard exceptions and
// nothing, a broken invariant PanicError and its report. Refused memory is a
// std::bad_alloc, after which the same sampler ends with the seed's own points.
//
// This executable counts every memory request (counting_allocator.hpp).

#include <gtest/gtest.h>

#include <quorvel_sampling/sampler.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "counting_allocator.hpp"
#include "engine/cell_layout.hpp"
#include "engine_fixtures.hpp"
#include "known_answers.hpp"
#include "test_access.hpp"

namespace {

using quorvel::PanicError;
using quorvel::Point;
using quorvel::Sampler;

static_assert(std::is_standard_layout_v<Point> && std::is_trivially_copyable_v<Point> && std::is_aggregate_v<Point>);
static_assert(sizeof(Point) == 2 * sizeof(double));
static_assert(!std::is_copy_constructible_v<Sampler> && !std::is_copy_assignable_v<Sampler>);
static_assert(std::is_nothrow_move_constructible_v<Sampler> && std::is_nothrow_move_assignable_v<Sampler>);
static_assert(std::is_base_of_v<std::runtime_error, PanicError>);

std::vector<Point> copy(std::span<const Point> points) { return {points.begin(), points.end()}; }

TEST(CxxSampler, ReproducesEveryKnownAnswerAndKeepsItsPoints) {
    for (const quorvel::test::KnownRun& known : quorvel::test::known_runs()) {
        SCOPED_TRACE(testing::Message() << known.width << " x " << known.height << ", r " << known.r << ", seed "
                                        << known.seed);
        Sampler sampler(known.width, known.height, known.r, known.seed);
        const std::span<const Point> points = sampler.generate();
        EXPECT_EQ(points.size(), known.count);
        EXPECT_EQ(quorvel::test::points_sha256(points), known.sha256);
        if (!known.points.empty()) {
            EXPECT_EQ(copy(points), known.points);
        }
        // A second call returns the same points from the same storage.
        const std::vector<Point> first = copy(points);
        const std::span<const Point> again = sampler.generate();
        EXPECT_EQ(copy(again), first);
    }
}

TEST(CxxSampler, MovesHandTheStateOver) {
    const quorvel::test::KnownRun& known = quorvel::test::known_run(10, 10, 1, 7);
    Sampler first(10, 10, 1, 7);
    const std::span<const Point> points = first.generate();

    Sampler second(std::move(first));
    // The points stay where they were: the span from before the move is valid.
    EXPECT_EQ(copy(points), known.points);
    EXPECT_EQ(second.generate().data(), points.data());
    EXPECT_TRUE(first.generate().empty());  // NOLINT(bugprone-use-after-move): a moved-from sampler is empty

    Sampler third(1, 1, 2, 0);
    third = std::move(second);
    EXPECT_EQ(copy(third.generate()), known.points);

    // A moved-from sampler takes a state again by assignment.
    first = Sampler(3, 2, 1, 42);
    EXPECT_EQ(copy(first.generate()), quorvel::test::known_run(3, 2, 1, 42).points);
}

TEST(CxxSampler, WithoutASeedTheStreamComesFromTheSystem) {
    // Two keys of 256 bits from the system's entropy coincide with probability 2^-256.
    Sampler a(10, 10, 1, std::nullopt);
    Sampler b(10, 10, 1);
    const std::vector<Point> from_a = copy(a.generate());
    ASSERT_FALSE(from_a.empty());
    EXPECT_NE(from_a, copy(b.generate()));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class Fails { construction, generate };
enum class Thrown { invalid_argument, length_error, domain_error };

struct FailureCase {
    double width, height, r;
    Fails when;
    Thrown thrown;
    // what(): exactly this for invalid_argument; otherwise the call's name
    // starts it and the engine's message closes it, in parentheses.
    const char* message;
    // For the other two, a part of what() between those that says the cause.
    const char* cause = "";
};

constexpr const char* kGridTooLarge = "the grid would need more cells than one allocation can hold";
constexpr const char* kSquareAreaInfinite = "r is so large that the area of a square is infinite";
constexpr const char* kTotalAreaInfinite = "width and height are so large for r that the squares' total area is infinite";

// Every kind of failure a caller can provoke through the arguments.
const FailureCase kFailures[] = {
    {1, 1, 0.0, Fails::construction, Thrown::invalid_argument, "r must be positive"},
    {1, 1, -0.0, Fails::construction, Thrown::invalid_argument, "r must be positive"},
    {1, 1, -1, Fails::construction, Thrown::invalid_argument, "r must be positive"},
    {1, 1, kNaN, Fails::construction, Thrown::invalid_argument, "r must be positive"},
    {kInfinity, 1, kNaN, Fails::construction, Thrown::invalid_argument, "r must be positive"},  // r first...
    // ...then the grid
    {kInfinity, 1, 1, Fails::construction, Thrown::length_error, "capacity overflow", kGridTooLarge},
    {1, kInfinity, 1, Fails::construction, Thrown::length_error, "capacity overflow", kGridTooLarge},
    // The area of one square of side r / sqrt 2 overflows from r = 1.9e154
    // on, whatever the extents, however small: r is the cause.
    {1e200, 1e200, 1e200, Fails::generate, Thrown::domain_error, "uniform draw failed: NonFinite", kSquareAreaInfinite},
    {1e200, 1e200, 1e300, Fails::generate, Thrown::domain_error, "uniform draw failed: NonFinite", kSquareAreaInfinite},
    {1, 1, 1.9e154, Fails::generate, Thrown::domain_error, "uniform draw failed: NonFinite", kSquareAreaInfinite},
    {1e-300, 1e-300, 1e155, Fails::generate, Thrown::domain_error, "uniform draw failed: NonFinite",
     kSquareAreaInfinite},
    // Each square's area is finite (1.62e308) but three of them add up to
    // more than the largest double: the extents are the cause.
    {3e154, 1e154, 1.8e154, Fails::generate, Thrown::domain_error, "uniform draw failed: NonFinite",
     kTotalAreaInfinite},
};

const char* name_of(Thrown thrown) {
    switch (thrown) {
        case Thrown::invalid_argument: return "std::invalid_argument";
        case Thrown::length_error: return "std::length_error";
        case Thrown::domain_error: return "std::domain_error";
    }
    return "?";
}

void expect_message(const FailureCase& c, const char* what) {
    const std::string text = what;
    if (c.thrown == Thrown::invalid_argument) {
        EXPECT_EQ(text, c.message);
        return;
    }
    const std::string call = c.when == Fails::construction ? "quorvel::Sampler: " : "quorvel::Sampler::generate: ";
    EXPECT_TRUE(text.starts_with(call)) << text;
    EXPECT_TRUE(text.ends_with(std::string("(") + c.message + ")")) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
}

// Runs the case's failing call, twice for generate (a sampler whose call
// failed stays usable, and fails the same way again), with standard error
// captured; the text written. Any other exception, PanicError included,
// fails the test.
std::string fail(const FailureCase& c) {
    const auto expect_failure = [&c](auto call) {
        std::optional<Thrown> thrown;
        try {
            call();
        } catch (const std::length_error& failure) {
            thrown = Thrown::length_error;
            expect_message(c, failure.what());
        } catch (const std::domain_error& failure) {
            thrown = Thrown::domain_error;
            expect_message(c, failure.what());
        } catch (const std::invalid_argument& failure) {
            thrown = Thrown::invalid_argument;
            expect_message(c, failure.what());
        }
        ASSERT_TRUE(thrown.has_value()) << "no failure; expected " << name_of(c.thrown);
        EXPECT_EQ(*thrown, c.thrown) << "threw " << name_of(*thrown) << ", expected " << name_of(c.thrown);
    };
    quorvel::test::StderrCapture capture;
    if (c.when == Fails::construction) {
        expect_failure([&c] { Sampler sampler(c.width, c.height, c.r, 1); });
    } else {
        Sampler sampler(c.width, c.height, c.r, 1);
        expect_failure([&sampler] { sampler.generate(); });
        expect_failure([&sampler] { sampler.generate(); });
    }
    return capture.finish();
}

TEST(CxxSampler, BadArgumentsThrowTheStandardExceptionsAndWriteNothing) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r " << c.r << ": " << c.message);
        EXPECT_EQ(fail(c), "");
    }
}

// An allocator whose "zeroed" memory is not: every cell of the grid reads as
// a cell whose points went to the last spill block there could be, though no
// spill block exists. The engine's range check fails on the first test, a
// broken invariant that no argument explains.
void* spill_markers_instead_of_zeros(std::size_t count, std::size_t size) noexcept {
    const std::size_t words = count * size / sizeof(std::uint64_t);
    auto* memory = static_cast<std::uint64_t*>(std::malloc(words * sizeof(std::uint64_t)));
    if (memory == nullptr) return nullptr;
    const quorvel::cells::Cell marker = quorvel::cells::Cell::spill_marker(std::numeric_limits<std::uint64_t>::max());
    for (std::size_t i = 0; i + 1 < words; i += 2) {
        memory[i] = marker.x_code;
        memory[i + 1] = marker.y_code;
    }
    return memory;
}

struct PanicSeen {
    std::string what;     // empty: no PanicError
    std::string written;  // standard error meanwhile, without the process's first note
};

PanicSeen sample_on_a_broken_grid() {
    using quorvel::TestAccess;
    const auto saved = TestAccess::zeroed_allocator();
    TestAccess::zeroed_allocator() = spill_markers_instead_of_zeros;
    quorvel::test::StderrCapture capture;
    PanicSeen seen;
    try {
        Sampler sampler(10, 10, 1, 7);
        sampler.generate();
    } catch (const PanicError& failure) {
        seen.what = failure.what();
    }
    TestAccess::zeroed_allocator() = saved;
    seen.written = quorvel::test::without_first_note(capture.finish());
    return seen;
}

TEST(CxxSampler, ABrokenInvariantIsAPanicErrorWithItsReportUnlessReportsAreOff) {
    const PanicSeen reported = sample_on_a_broken_grid();
    EXPECT_EQ(reported.what, "index out of bounds: the len is 0 but the index is 18446744073709551615");
    EXPECT_TRUE(reported.written.starts_with("\nthread '<unnamed>' panicked at src/engine/")) << reported.written;
    EXPECT_TRUE(reported.written.ends_with(":\n" + reported.what + "\n")) << reported.written;

    EXPECT_TRUE(quorvel::set_failure_reports(false));
    const PanicSeen quiet = sample_on_a_broken_grid();
    EXPECT_FALSE(quorvel::set_failure_reports(true));
    EXPECT_EQ(quiet.what, reported.what);  // thrown all the same
    EXPECT_EQ(quiet.written, "");
}

// Every memory request of a sampler's life, refused in turn: construction or
// generate throws std::bad_alloc, never PanicError (which would fail the test
// as an uncaught exception); a sampler whose construction succeeded then ends
// with the undisturbed run's points. Only the giving back of spare room at
// the end of a run takes a refusal in its stride.
class CxxRefusedMemory : public quorvel::test::RefusableMemory {};

TEST_F(CxxRefusedMemory, EveryRequestRefusedInTurnIsABadAllocAndTheRunEndsTheSame) {
    using namespace quorvel::test;
    const KnownRun& known = known_run(60, 40, 1, 5);
    const std::uint64_t requests = requests_of([] {
        Sampler sampler(60, 40, 1, 5);
        sampler.generate();
    });
    // A run this size grows its arrays and levels dozens of times; far fewer
    // requests would mean the counter no longer sees the library's memory.
    ASSERT_GT(requests, 20u);
    std::uint64_t absorbed = 0;
    for (std::uint64_t k = 1; k <= requests; ++k) {
        SCOPED_TRACE(testing::Message() << "request " << k << " of " << requests << " refused");
        arm(k);
        std::optional<Sampler> sampler;
        bool refused = false;
        try {
            sampler.emplace(60, 40, 1, 5);
            sampler->generate();
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        disarm();
        EXPECT_EQ(counter.refused, 1u);
        if (!refused) ++absorbed;
        if (!sampler) continue;
        const std::span<const Point> points = sampler->generate();
        EXPECT_EQ(points.size(), known.count);
        EXPECT_EQ(points_sha256(points), known.sha256);
    }
    EXPECT_LE(absorbed, 1u);
}

}  // namespace
