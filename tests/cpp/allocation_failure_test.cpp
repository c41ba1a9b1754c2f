// Memory the system refuses: every allocation of construction and of a run is
// made to fail in turn. Refusal is a std::bad_alloc, never an abort; it leaks
// nothing, leaves the state consistent, and a later call completes the run.
// A construction that fails its check of r allocates nothing and draws no entropy.
//
// This executable replaces the global operator new and delete, hooks the
// grid's zeroed allocator and interposes getrandom(2) to count requests.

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
#include "engine_fixtures.hpp"
#include "test_access.hpp"

namespace {

// Single-threaded: gtest and the engine start no threads.
struct AllocationControl {
    bool armed = false;
    std::uint64_t seen = 0;       // allocations while armed
    std::uint64_t fail_at = 0;    // refuse the allocation with this number (from 1); 0: none
    std::uint64_t fail_every = 0; // refuse every n-th allocation; 0: none
    std::uint64_t refused = 0;
    std::int64_t live = 0;        // blocks from operator new not yet deleted
    std::uint64_t zeroed_calls = 0;
    std::uint64_t entropy_requests = 0;
};
AllocationControl control;

bool refuse_this_one() noexcept {
    if (!control.armed) return false;
    ++control.seen;
    bool refuse = control.seen == control.fail_at ||
                  (control.fail_every != 0 && control.seen % control.fail_every == 0);
    if (refuse) ++control.refused;
    return refuse;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (refuse_this_one()) return nullptr;
    if (size == 0) size = 1;
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(size)
                       : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory != nullptr) ++control.live;
    return memory;
}

void release(void* memory) noexcept {
    if (memory == nullptr) return;
    --control.live;
    std::free(memory);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* memory = allocate(size, alignment);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* counting_calloc(std::size_t count, std::size_t size) noexcept {
    if (refuse_this_one()) return nullptr;
    ++control.zeroed_calls;
    return std::calloc(count, size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// Every request for entropy passes through here on its way to the kernel.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    ++control.entropy_requests;
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace quorvel {
namespace {

class RefusedMemory : public testing::Test {
protected:
    void SetUp() override {
        saved_ = TestAccess::zeroed_allocator();
        TestAccess::zeroed_allocator() = counting_calloc;
        control = AllocationControl{};
    }
    void TearDown() override {
        control.armed = false;
        TestAccess::zeroed_allocator() = saved_;
    }

    static void arm(std::uint64_t fail_at, std::uint64_t fail_every = 0) {
        control.seen = 0;
        control.refused = 0;
        control.fail_at = fail_at;
        control.fail_every = fail_every;
        control.armed = true;
    }
    static std::uint64_t disarm() {
        control.armed = false;
        return control.seen;
    }

    // Allocations made by `action` when none is refused.
    template <class Action>
    static std::uint64_t allocations_of(Action action) {
        arm(0);
        action();
        return disarm();
    }

private:
    ZeroedMemory::Allocator saved_ = nullptr;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(RefusedMemory, RejectedRAllocatesNothingAndDrawsNoEntropy) {
    // The counters see what a successful construction does, so the zeros
    // below are observations, not defaults.
    {
        std::int64_t live = control.live;
        std::uint64_t allocations = allocations_of([] { (void)SamplerState::create(3, 2, 1, std::nullopt); });
        std::int64_t leaked = control.live - live;
        EXPECT_GT(allocations, 0u);
        EXPECT_GE(control.zeroed_calls, 1u);
        EXPECT_EQ(control.entropy_requests, 1u);
        EXPECT_EQ(leaked, 0);
    }
    // The error value owns its message; that is all a rejected r may allocate.
    const std::uint64_t for_the_message = allocations_of([] {
        Expected<SamplerState> error = LazyError{ExceptionKind::ValueError, "r must be positive"};
        (void)error;
    });
    for (double r : {0.0, -0.0, -1.0, kNaN}) {
        SCOPED_TRACE(testing::Message() << "r = " << r);
        control.zeroed_calls = 0;
        control.entropy_requests = 0;
        std::int64_t live = control.live;
        bool rejected = false;
        std::uint64_t allocations = allocations_of([r, &rejected] {
            rejected = !SamplerState::create(1e6, 1e6, r, std::nullopt).has_value();
        });
        std::int64_t leaked = control.live - live;
        EXPECT_TRUE(rejected);
        EXPECT_LE(allocations, for_the_message);
        EXPECT_EQ(control.zeroed_calls, 0u);
        EXPECT_EQ(control.entropy_requests, 0u);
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
        allocations_of([&] { (void)SamplerState::create(width, height, r, std::nullopt); });
    ASSERT_GE(total, 2u);
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
        control.entropy_requests = 0;
        control.zeroed_calls = 0;
        std::int64_t live = control.live;
        arm(k);
        bool refused = false;
        try {
            (void)SamplerState::create(width, height, r, std::nullopt);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        disarm();
        std::int64_t leaked = control.live - live;
        EXPECT_TRUE(refused);
        EXPECT_EQ(control.refused, 1u);
        EXPECT_EQ(control.entropy_requests, 0u);
        EXPECT_EQ(leaked, 0);
    }
    SamplerState state = test::make_state(width, height, r, 31);
    EXPECT_EQ(test::copy_points(state.generate()), expected);
}

// A finished run with the invariants an interrupted one must keep as well.
void expect_valid_state(const SamplerState& state, double initial_total) {
    std::span<const Point> points = state.points();
    EXPECT_TRUE(test::grid_is_consistent(state.grid()));
    EXPECT_TRUE(test::pool_is_consistent(state, initial_total, 2 * state.rng().values_taken()));
    EXPECT_TRUE(test::keeps_distance(points, state.r_squared()));
    EXPECT_TRUE(test::within_bounds(state, points));
}

struct RunCase {
    double width, height, r;
    std::uint64_t seed;
};

class RefusedDuringGenerate : public RefusedMemory, public testing::WithParamInterface<RunCase> {};

// Each allocation of a run refused in turn. The run stops with std::bad_alloc;
// what it accepted so far is the start of the undisturbed run's points, and the
// grid and pool are consistent. The square being worked on goes back into the
// pool, so a later call completes a valid and maximal set.
TEST_P(RefusedDuringGenerate, EveryAllocation) {
    const RunCase c = GetParam();
    SamplerState reference = test::make_state(c.width, c.height, c.r, c.seed);
    const std::uint64_t total = allocations_of([&] { reference.generate(); });
    const std::vector<Point> undisturbed = test::copy_points(reference.points());
    ASSERT_GE(total, 4u);
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
        std::int64_t live = control.live;
        {
            SamplerState state = test::make_state(c.width, c.height, c.r, c.seed);
            const double initial_total = state.total_area();
            arm(k);
            bool refused = false;
            try {
                state.generate();
            } catch (const std::bad_alloc&) {
                refused = true;
            }
            disarm();
            std::vector<Point> partial = test::copy_points(state.points());
            if (!refused) {
                // Only the run's last allocation may be refused without an
                // error: it gives back spare room once the run is complete.
                ASSERT_EQ(k, total);
                EXPECT_EQ(partial, undisturbed);
                continue;
            }
            ASSERT_LE(partial.size(), undisturbed.size());
            EXPECT_TRUE(std::equal(partial.begin(), partial.end(), undisturbed.begin()));
            expect_valid_state(state, initial_total);

            std::vector<Point> completed = test::copy_points(state.generate());
            EXPECT_TRUE(std::equal(partial.begin(), partial.end(), completed.begin()));
            expect_valid_state(state, initial_total);
            EXPECT_TRUE(test::is_maximal(state, completed, 2000, k));
            EXPECT_TRUE(state.total_area() <= kStopArea || state.pool().square_count() == 0);
        }
        EXPECT_EQ(control.live - live, 0) << "the state's memory was not all released";
        if (HasFatalFailure()) return;
    }
}

// Refusals over and over: every n-th allocation fails, and generate is called
// again after each failure until a call completes.
TEST_P(RefusedDuringGenerate, RepeatedRefusals) {
    const RunCase c = GetParam();
    for (std::uint64_t every : {2u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << "every " << every << "th allocation");
        SamplerState state = test::make_state(c.width, c.height, c.r, c.seed);
        const double initial_total = state.total_area();
        int failures = 0;
        bool done = false;
        while (!done && failures < 10000) {
            arm(0, every);
            try {
                state.generate();
                done = true;
            } catch (const std::bad_alloc&) {
                ++failures;
            }
            disarm();
            expect_valid_state(state, initial_total);
            if (HasFailure()) return;
        }
        ASSERT_TRUE(done);
        EXPECT_GT(failures, 0);
        EXPECT_TRUE(state.total_area() <= kStopArea || state.pool().square_count() == 0);
        EXPECT_TRUE(test::is_maximal(state, state.points(), 2000, every));
    }
}

// (10, 10, 1) with seed 59 puts four points into one cell, so the storage of
// crowded cells is exercised too.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedDuringGenerate,
                         testing::Values(RunCase{3, 2, 1, 42}, RunCase{10, 10, 1, 59}, RunCase{4, 4, 0.3, 3},
                                         RunCase{6.5, 3.25, 0.6, 8}));

TEST_F(RefusedMemory, CrowdedCellCaseHasFourPointsInOneCell) {
    SamplerState state = test::make_state(10, 10, 1, 59);
    state.generate();
    std::size_t most = 0;
    for (std::uint64_t position = 0; position < state.grid().cell_count(); ++position) {
        most = std::max(most, TestAccess::cell_indices(state.grid(), position).size());
    }
    EXPECT_GE(most, 4u);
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
            refusals += control.refused;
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
