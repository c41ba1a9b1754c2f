// Memory the system refuses during construction and in the grid alone:
// refusal is a std::bad_alloc, never an abort, and it leaks nothing. A
// construction that fails its check of r allocates nothing and draws no
// entropy. (Refusals during a run: allocation_sweep_test.cpp.)
//
// This executable counts every memory request (counting_allocator.hpp) and
// interposes getrandom(2) to count requests for entropy.

#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "engine/acceptance_grid.hpp"
#include "engine/sampler_state.hpp"
#include "engine/zeroed_array.hpp"
#include "counting_allocator.hpp"
#include "engine_fixtures.hpp"
#include "test_access.hpp"

namespace {
std::uint64_t entropy_requests = 0;
}  // namespace

// Every request for entropy passes through here on its way to the kernel.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    ++entropy_requests;
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace quorvel {
namespace {

using test::arm;
using test::counter;
using test::disarm;
using test::requests_of;

class RefusedMemory : public test::RefusableMemory {
protected:
    void SetUp() override {
        test::RefusableMemory::SetUp();
        entropy_requests = 0;
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(RefusedMemory, RejectedRAllocatesNothingAndDrawsNoEntropy) {
    // The counters see what a successful construction does, so the zeros
    // below are observations, not defaults.
    {
        std::int64_t live = counter.live;
        std::uint64_t allocations = requests_of([] { (void)SamplerState::create(3, 2, 1, std::nullopt); });
        std::int64_t leaked = counter.live - live;
        EXPECT_GT(allocations, 0u);
        EXPECT_GE(counter.zeroed_calls, 1u);
        EXPECT_EQ(entropy_requests, 1u);
        EXPECT_EQ(leaked, 0);
    }
    // The error value owns its message; that is all a rejected r may allocate.
    const std::uint64_t for_the_message = requests_of([] {
        Expected<SamplerState> error = LazyError{ExceptionKind::ValueError, "r must be positive"};
        (void)error;
    });
    for (double r : {0.0, -0.0, -1.0, kNaN}) {
        SCOPED_TRACE(testing::Message() << "r = " << r);
        counter.zeroed_calls = 0;
        entropy_requests = 0;
        std::int64_t live = counter.live;
        bool rejected = false;
        std::uint64_t allocations = requests_of([r, &rejected] {
            rejected = !SamplerState::create(1e6, 1e6, r, std::nullopt).has_value();
        });
        std::int64_t leaked = counter.live - live;
        EXPECT_TRUE(rejected);
        EXPECT_LE(allocations, for_the_message);
        EXPECT_EQ(counter.zeroed_calls, 0u);
        EXPECT_EQ(entropy_requests, 0u);
        EXPECT_EQ(leaked, 0);
    }
}

// Each allocation of construction refused in turn, the grid's zeroed array
// included: std::bad_alloc, nothing leaked, no entropy drawn (the stream is
// created last); the next construction is complete and behaves as usual.
TEST_F(RefusedMemory, ConstructionRefusedAtEveryAllocation) {
    const double width = 5, height = 4, r = 0.5;
    std::vector<Point> expected = test::copy_points(test::make_state(width, height, r, 31).generate());
    const std::uint64_t total =
        requests_of([&] { (void)SamplerState::create(width, height, r, std::nullopt); });
    ASSERT_GE(total, 2u);
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
        entropy_requests = 0;
        counter.zeroed_calls = 0;
        std::int64_t live = counter.live;
        arm(k);
        bool refused = false;
        try {
            (void)SamplerState::create(width, height, r, std::nullopt);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        disarm();
        std::int64_t leaked = counter.live - live;
        EXPECT_TRUE(refused);
        EXPECT_EQ(counter.refused, 1u);
        EXPECT_EQ(entropy_requests, 0u);
        EXPECT_EQ(leaked, 0);
    }
    SamplerState state = test::make_state(width, height, r, 31);
    EXPECT_EQ(test::copy_points(state.generate()), expected);
}

// The grid alone: a point whose insertion is refused is in neither `points`
// nor its cell, also in a cell already holding many. Each insertion is first
// tried with its first allocation refused, then again with none refused.
TEST_F(RefusedMemory, RefusedInsertionLeavesTheGridAsItWas) {
    AcceptanceGrid grid(1.0, 3, 3);
    std::vector<Point> accepted;
    std::uint64_t refusals = 0;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(testing::Message() << "insertion " << n);
        Point p{3.0 + 0.25 * n, 0.5 + 0.005 * n};   // all in cell (2, 0), beyond the grid
        for (std::uint64_t fail_at : {1u, 0u}) {
            arm(fail_at);
            bool inserted = false;
            try {
                TestAccess::insert_point(grid, p.x, p.y);
                inserted = true;
            } catch (const std::bad_alloc&) {
            }
            disarm();
            refusals += counter.refused;
            if (inserted) accepted.push_back(p);
            ASSERT_TRUE(test::grid_is_consistent(grid));
            ASSERT_EQ(test::copy_points(grid.points()), accepted);
            if (inserted) break;
        }
    }
    ASSERT_EQ(accepted.size(), 60u);
    EXPECT_GT(refusals, 2u);
    for (const Point& p : accepted) EXPECT_TRUE(grid.has_conflict(p.x, p.y + 0.001));
    std::vector<std::uint64_t> expected(accepted.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    EXPECT_EQ(TestAccess::cell_indices(grid, 2), expected);
}

}  // namespace
}  // namespace quorvel
