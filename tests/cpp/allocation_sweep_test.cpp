// One sampler's whole life, construction and a full run, with its allocations
// numbered in order; for every k the k-th one is refused. Whatever k hits (the
// grid's zeroed array, the level-0 list, a point, a crowded cell's list, a
// square list, a new level), the failure is a std::bad_alloc that names the
// bytes that were asked for, the state it leaves passes checks computed here
// from its raw contents, a refused pass leaves nothing behind but the draws it
// took, and the same sampler then finishes a valid, maximal run.
//
// This executable replaces the global operator new and delete and hooks the
// grid's zeroed allocator, so that every request of the engine passes through
// one counter.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <sstream>
#include <vector>

#include "engine/sampler_state.hpp"
#include "engine/zeroed_array.hpp"
#include "errors/allocation_failure.hpp"
#include "random/random_stream.hpp"
#include "random/uniform.hpp"
#include "test_access.hpp"

namespace {

// Single-threaded: gtest and the engine start no threads.
struct Counter {
    bool armed = false;
    std::uint64_t seen = 0;          // requests while armed, numbered from 1
    std::uint64_t refuse_at = 0;     // 0: refuse none
    std::size_t refused_bytes = 0;   // size of the refused request
    std::int64_t live = 0;           // blocks from operator new not yet freed
    bool record_callers = false;
    std::set<void*> callers;         // distinct return addresses of counted requests
};
Counter counter;

// Counts the request; true when it is the one to refuse.
bool refuse(std::size_t bytes, void* caller) noexcept {
    if (!counter.armed) return false;
    ++counter.seen;
    if (counter.record_callers) {
        counter.armed = false;  // the set's own nodes are not counted
        try {
            counter.callers.insert(caller);
        } catch (...) {
        }
        counter.armed = true;
    }
    if (counter.seen != counter.refuse_at) return false;
    counter.refused_bytes = bytes;
    return true;
}

void* obtain(std::size_t size, std::size_t alignment, void* caller) noexcept {
    if (refuse(size, caller)) return nullptr;
    std::size_t asked = size == 0 ? 1 : size;
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(asked)
                       : std::aligned_alloc(alignment, (asked + alignment - 1) / alignment * alignment);
    if (memory != nullptr) ++counter.live;
    return memory;
}

void give_back(void* memory) noexcept {
    if (memory == nullptr) return;
    --counter.live;
    std::free(memory);
}

void* obtain_or_throw(std::size_t size, std::size_t alignment, void* caller) {
    void* memory = obtain(size, alignment, caller);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* counted_calloc(std::size_t count, std::size_t size) noexcept {
    if (refuse(count * size, __builtin_return_address(0))) return nullptr;
    return std::calloc(count, size);
}

}  // namespace

#define QUORVEL_CALLER __builtin_return_address(0)
void* operator new(std::size_t n) { return obtain_or_throw(n, 0, QUORVEL_CALLER); }
void* operator new[](std::size_t n) { return obtain_or_throw(n, 0, QUORVEL_CALLER); }
void* operator new(std::size_t n, std::align_val_t a) {
    return obtain_or_throw(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return obtain_or_throw(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return obtain(n, 0, QUORVEL_CALLER); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return obtain(n, 0, QUORVEL_CALLER); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return obtain(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return obtain(n, static_cast<std::size_t>(a), QUORVEL_CALLER);
}
#undef QUORVEL_CALLER
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }

namespace quorvel {
namespace {

// The case: 12 x 9 with r = 1 accepts some 85 points and grows squares down
// many levels, so every kind of append happens. One seed puts three points
// into a cell of the last column (which reaches past the edge), so that a
// crowded cell's list is refused too.
constexpr double kWidth = 12.0;
constexpr double kHeight = 9.0;
constexpr double kR = 1.0;

struct SweepCase {
    std::uint64_t seed;
    std::size_t points;
    std::uint64_t levels;
    std::size_t most_in_a_cell;
};

std::uint64_t saturate(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

double ulp(double value) {
    double magnitude = std::fabs(value);
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

// The grid position of a point, from its coordinates alone.
std::uint64_t expected_position(const SamplerState& state, const Point& p) {
    std::uint64_t column = std::min(saturate(std::floor(p.x / kR)), state.grid_width() - 1);
    std::uint64_t row = std::min(saturate(std::floor(p.y / kR)), state.grid_height() - 1);
    return column + row * state.grid_width();
}

// Every accepted point registered exactly once, in the cell of its
// coordinates, and each cell listing its indices in increasing order.
testing::AssertionResult every_point_in_its_cell(const SamplerState& state) {
    const std::span<const Point> points = state.points();
    const AcceptanceGrid& grid = state.grid();
    if (state.grid_width() != 12 || state.grid_height() != 9 || grid.cell_count() != 108) {
        return testing::AssertionFailure() << "grid of " << state.grid_width() << " x " << state.grid_height();
    }
    std::vector<int> registered(points.size(), 0);
    for (std::uint64_t position = 0; position < grid.cell_count(); ++position) {
        const std::vector<std::uint64_t> indices = TestAccess::cell_indices(grid, position);
        for (std::size_t n = 0; n < indices.size(); ++n) {
            const std::uint64_t index = indices[n];
            if (index >= points.size()) {
                return testing::AssertionFailure()
                       << "cell " << position << " names point " << index << " of " << points.size();
            }
            if (n > 0 && indices[n - 1] >= index) {
                return testing::AssertionFailure()
                       << "cell " << position << " lists " << indices[n - 1] << " before " << index;
            }
            if (expected_position(state, points[index]) != position) {
                return testing::AssertionFailure() << "point " << index << " is registered in cell " << position
                                                   << ", its coordinates put it in "
                                                   << expected_position(state, points[index]);
            }
            ++registered[index];
        }
    }
    for (std::size_t index = 0; index < registered.size(); ++index) {
        if (registered[index] != 1) {
            return testing::AssertionFailure() << "point " << index << " is registered " << registered[index]
                                               << " times";
        }
    }
    return testing::AssertionSuccess();
}

// The pool's total against the squares its lists hold: each list's count
// times the area of its level, with the side base / 2^level formed here. The
// running total was made one square at a time, so it may differ by half an ulp
// of the largest total per addition or removal; `operations` bounds their number.
testing::AssertionResult total_matches_lists(const SamplerState& state, std::uint64_t operations) {
    const SquarePool& pool = state.pool();
    const double base = kR / 1.4142135623730951;
    long double present = 0.0L;
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        const double side = base / std::pow(2.0, static_cast<double>(level));
        for (const Corner& corner : pool.list(level)) {
            if (!(corner.x >= 0.0 && corner.x < kWidth && corner.y >= 0.0 && corner.y < kHeight)) {
                return testing::AssertionFailure()
                       << "level " << level << " holds a square at (" << corner.x << ", " << corner.y << ")";
            }
        }
        present += static_cast<long double>(pool.list(level).size()) * static_cast<long double>(side * side);
    }
    const double largest = 108.0;  // 17 x 13 squares of area 1/2, summed, is below this
    const long double allowance = static_cast<long double>(operations) * 0.5L * ulp(largest);
    const long double difference = std::fabs(static_cast<long double>(state.total_area()) - present);
    if (!(difference <= allowance)) {
        std::ostringstream out;
        out.precision(21);
        out << "total_area " << state.total_area() << " but the lists hold " << present << " (difference "
            << difference << ", allowance " << allowance << " for " << operations << " operations)";
        return testing::AssertionFailure() << out.str();
    }
    return testing::AssertionSuccess();
}

// Additions and removals of the total so far: the level-0 squares, one removal
// per pick and up to four children per dart. Each pick draws u, each dart x
// and y, so three draws cover at most one pick and four children.
std::uint64_t operations_bound(const SamplerState& state, std::uint64_t level0_squares) {
    return level0_squares + 2 * state.rng().values_taken() + 1;
}

// No two points closer than r, up to the few ulps by which two points two
// cells apart may fall short of it.
testing::AssertionResult keeps_distance(std::span<const Point> points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            double dx = points[i].x - points[j].x;
            double dy = points[i].y - points[j].y;
            if (dx * dx + dy * dy < kR * kR - 8 * ulp(kR * kR)) {
                return testing::AssertionFailure() << "points " << i << " and " << j << " are closer than r";
            }
        }
    }
    return testing::AssertionSuccess();
}

// The probes of a lattice over the rectangle that lie at least r from every
// point: places where a dart could still be accepted.
std::vector<Point> uncovered_probes(std::span<const Point> points) {
    constexpr int kSteps = 96;
    std::vector<Point> open;
    for (int i = 0; i < kSteps; ++i) {
        for (int j = 0; j < kSteps; ++j) {
            double x = (i + 0.5) * kWidth / kSteps;
            double y = (j + 0.5) * kHeight / kSteps;
            bool covered = std::any_of(points.begin(), points.end(), [&](const Point& p) {
                return (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) < kR * kR;
            });
            if (!covered) open.push_back({x, y});
        }
    }
    return open;
}

testing::AssertionResult is_maximal(std::span<const Point> points) {
    std::vector<Point> open = uncovered_probes(points);
    if (open.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << open[0].x << ", " << open[0].y << ") and " << open.size() - 1
                                       << " more probes are at least r from all " << points.size() << " points";
}

// The state after the passes that take the first `draws` values of the
// stream: the loop replayed with the engine's own steps on a fresh state,
// drawing from a stream of the same seed. Empty when no pass ends there.
std::optional<SamplerState> replayed_up_to(std::uint64_t seed, std::uint64_t draws) {
    SamplerState state = SamplerState::create(kWidth, kHeight, kR, seed).value();
    RandomStream rng = RandomStream::from_seed_u64(seed);
    while (rng.values_taken() < draws) {
        if (state.total_area() <= kStopArea) return std::nullopt;
        std::optional<Square> picked = TestAccess::pick_square(state, uniform(rng, 0.0, state.total_area()));
        if (!picked) return std::nullopt;
        if (TestAccess::is_covered(state, *picked)) continue;
        const double side = state.pool().square_side(picked->level);
        const double x = uniform(rng, picked->x, picked->x + side);
        const double y = uniform(rng, picked->y, picked->y + side);
        if (TestAccess::has_conflict(state, x, y)) {
            const double half = side * 0.5;
            TestAccess::push_child(state, picked->level + 1, picked->x, picked->y);
            TestAccess::push_child(state, picked->level + 1, picked->x + half, picked->y);
            TestAccess::push_child(state, picked->level + 1, picked->x, picked->y + half);
            TestAccess::push_child(state, picked->level + 1, picked->x + half, picked->y + half);
        } else {
            TestAccess::insert_point(state, x, y);
        }
    }
    if (rng.values_taken() != draws) return std::nullopt;
    return state;
}

// The pool's squares as a sorted list of (level, corner bits): the lists'
// order changes when a square is taken out and put back.
std::vector<std::array<std::uint64_t, 3>> squares_of(const SamplerState& state) {
    std::vector<std::array<std::uint64_t, 3>> squares;
    for (std::uint64_t level = 0; level < state.pool().level_count(); ++level) {
        for (const Corner& corner : state.pool().list(level)) {
            squares.push_back({level, std::bit_cast<std::uint64_t>(corner.x), std::bit_cast<std::uint64_t>(corner.y)});
        }
    }
    std::sort(squares.begin(), squares.end());
    return squares;
}

class AllocationSweep : public testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        saved_ = TestAccess::zeroed_allocator();
        TestAccess::zeroed_allocator() = counted_calloc;
    }
    void TearDown() override {
        counter.armed = false;
        TestAccess::zeroed_allocator() = saved_;
    }
    static void arm(std::uint64_t refuse_at) {
        counter.seen = 0;
        counter.refuse_at = refuse_at;
        counter.refused_bytes = 0;
        counter.armed = true;
    }

private:
    ZeroedMemory::Allocator saved_ = nullptr;
};

struct Outcome {
    bool refused = false;
    std::size_t reported_bytes = 0;
};

template <class Action>
Outcome refusable(Action action) {
    Outcome outcome;
    try {
        action();
    } catch (const AllocationFailure& failure) {
        outcome.refused = true;
        outcome.reported_bytes = failure.bytes();
    } catch (const std::bad_alloc&) {
        outcome.refused = true;
        outcome.reported_bytes = std::numeric_limits<std::size_t>::max();
    }
    return outcome;
}

TEST_P(AllocationSweep, EveryAllocationOfALifeRefusedInTurn) {
    const SweepCase c = GetParam();
    const std::uint64_t seed = c.seed;
    // The undisturbed life, counted.
    std::optional<SamplerState> reference;
    arm(0);
    counter.record_callers = true;
    reference.emplace(SamplerState::create(kWidth, kHeight, kR, seed).value());
    const std::uint64_t in_construction = counter.seen;
    const std::span<const Point> run = reference->generate();
    const std::uint64_t total = counter.seen;
    counter.armed = false;
    counter.record_callers = false;
    const std::vector<Point> undisturbed(run.begin(), run.end());
    const std::uint64_t sites = counter.callers.size();
    const std::uint64_t level0 = SamplerState::create(kWidth, kHeight, kR, seed).value().pool().square_count();
    ASSERT_EQ(undisturbed.size(), c.points);
    ASSERT_EQ(reference->pool().level_count(), c.levels);
    std::size_t crowded = 0;
    for (std::uint64_t position = 0; position < reference->grid().cell_count(); ++position) {
        crowded = std::max(crowded, TestAccess::cell_indices(reference->grid(), position).size());
    }
    ASSERT_EQ(crowded, c.most_in_a_cell);
    ASSERT_TRUE(keeps_distance(undisturbed));
    ASSERT_TRUE(is_maximal(undisturbed));
    ASSERT_GT(total, in_construction + 20) << "the run should grow its arrays many times";
    RecordProperty("allocations", static_cast<int>(total));
    RecordProperty("allocations_in_construction", static_cast<int>(in_construction));
    RecordProperty("allocation_sites", static_cast<int>(sites));
    std::printf("%llu allocations (%llu in construction) from %llu call sites, each refused in turn\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(in_construction),
                static_cast<unsigned long long>(sites));

    std::uint64_t refused_in_construction = 0;
    std::uint64_t refused_in_generate = 0;
    std::uint64_t absorbed = 0;
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
        const std::int64_t live_before = counter.live;  // compared only while no failure message is held
        {
            std::optional<SamplerState> state;
            arm(k);
            Outcome built = refusable([&] { state.emplace(SamplerState::create(kWidth, kHeight, kR, seed).value()); });
            Outcome ran;
            if (!built.refused) ran = refusable([&] { state->generate(); });
            counter.armed = false;
            const std::size_t asked = counter.refused_bytes;

            // The k-th request was refused, and the failure says how much it was.
            ASSERT_GE(counter.seen, k) << "the life made fewer requests than counted";
            EXPECT_EQ(built.refused, k <= in_construction);
            if (!built.refused && !ran.refused) {
                // Only giving back spare capacity at the end of a run may
                // take a refusal in its stride; the run is then complete.
                ++absorbed;
                EXPECT_EQ(std::vector<Point>(state->points().begin(), state->points().end()), undisturbed);
            } else {
                EXPECT_EQ(built.reported_bytes + ran.reported_bytes, asked);
            }

            if (built.refused) {
                ++refused_in_construction;
                EXPECT_FALSE(state.has_value());
                EXPECT_EQ(counter.live, live_before) << "a failed construction kept memory";
                state.emplace(SamplerState::create(kWidth, kHeight, kR, seed).value());
            } else if (ran.refused) {
                ++refused_in_generate;
                ASSERT_TRUE(every_point_in_its_cell(*state));
                ASSERT_TRUE(total_matches_lists(*state, operations_bound(*state, level0)));
                ASSERT_TRUE(keeps_distance(state->points()));
                // Memory is asked for once a dart is drawn, so the refused
                // pass took u, x and y; the state is the one from before it.
                const std::uint64_t draws = state->rng().values_taken();
                ASSERT_GE(draws, 3u);
                std::optional<SamplerState> before = replayed_up_to(seed, draws - 3);
                ASSERT_TRUE(before.has_value()) << "no pass of the undisturbed run ends " << draws - 3 << " draws in";
                EXPECT_EQ(std::vector<Point>(state->points().begin(), state->points().end()),
                          std::vector<Point>(before->points().begin(), before->points().end()));
                EXPECT_EQ(squares_of(*state), squares_of(*before));
                EXPECT_LE(std::fabs(state->total_area() - before->total_area()), ulp(before->total_area()))
                    << "taking the square out and putting it back moved the total by more than its rounding";
            }

            // The same sampler finishes the run.
            const std::span<const Point> finished = state->generate();
            const std::vector<Point> points(finished.begin(), finished.end());
            ASSERT_TRUE(every_point_in_its_cell(*state));
            ASSERT_TRUE(total_matches_lists(*state, operations_bound(*state, level0)));
            ASSERT_TRUE(keeps_distance(points));
            EXPECT_TRUE(state->total_area() <= kStopArea || state->pool().square_count() == 0);
            EXPECT_TRUE(is_maximal(points));
            if (built.refused) {
                EXPECT_EQ(points, undisturbed);
            }
        }
        if (!HasFailure()) {
            EXPECT_EQ(counter.live, live_before) << "the sampler's memory was not all released";
        }
    }
    EXPECT_EQ(refused_in_construction, in_construction);
    EXPECT_EQ(refused_in_construction + refused_in_generate + absorbed, total);
    std::printf("refused: %llu in construction, %llu in the run, %llu absorbed by the final shrink\n",
                static_cast<unsigned long long>(refused_in_construction),
                static_cast<unsigned long long>(refused_in_generate), static_cast<unsigned long long>(absorbed));
}

INSTANTIATE_TEST_SUITE_P(TwelveByNine, AllocationSweep,
                         testing::Values(SweepCase{20241752, 88, 13, 3}, SweepCase{20240917, 85, 9, 2}),
                         [](const testing::TestParamInfo<SweepCase>& param) {
                             return "seed" + std::to_string(param.param.seed);
                         });

}  // namespace
}  // namespace quorvel
