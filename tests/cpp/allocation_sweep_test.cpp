// One sampler's whole life, construction and a full run, with its memory
// requests numbered in order; for every k the k-th one is refused. Whatever k
// hits (the grid's zeroed array, the level-0 list, a point, a crowded cell's
// list, a square list, a new level), the failure is a std::bad_alloc that
// names the bytes that were asked for; a refused pass leaves the state as it
// was before the pass, the stream's position included, so that the loop makes
// that pass again and, refused again, leaves the very same state; and the same
// sampler then finishes with the undisturbed run's points, bit for bit, after
// the same number of draws.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "counting_allocator.hpp"
#include "engine/sampler_state.hpp"
#include "engine_fixtures.hpp"
#include "errors/allocation_failure.hpp"
#include "random/random_stream.hpp"
#include "test_access.hpp"

namespace quorvel {
namespace {

using test::arm;
using test::counter;
using test::disarm;

struct SweepCase {
    double width, height, r;
    std::uint64_t seed;
    // Whether the run puts three points or more into one cell, so that the
    // spill lists of crowded cells are refused too.
    bool crowds_a_cell;
};

std::string case_name(const testing::TestParamInfo<SweepCase>& info) {
    return "case" + std::to_string(info.index) + "_seed" + std::to_string(info.param.seed);
}

std::uint64_t draws(const SamplerState& state) { return state.rng().values_taken(); }
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

std::size_t most_in_a_cell(const SamplerState& state) {
    std::size_t most = 0;
    for (std::uint64_t position = 0; position < state.grid().cell_count(); ++position) {
        most = std::max(most, TestAccess::cell_indices(state.grid(), position).size());
    }
    return most;
}

// A state refused or not, with the invariants every state must keep.
void expect_valid_state(const SamplerState& state, double initial_total) {
    EXPECT_TRUE(test::grid_is_consistent(state.grid()));
    EXPECT_TRUE(test::pool_is_consistent(state, initial_total, 2 * draws(state)));
    EXPECT_TRUE(test::keeps_distance(state.points(), state.r_squared()));
    EXPECT_TRUE(test::within_bounds(state, state.points()));
}

// The pool's lists as bit patterns, level by level in list order: a square
// taken out and put back must be at its old place, since the next pick's
// index depends on it.
std::vector<std::vector<std::uint64_t>> pool_bits(const SamplerState& state) {
    std::vector<std::vector<std::uint64_t>> levels;
    for (std::uint64_t level = 0; level < state.pool().level_count(); ++level) {
        std::vector<std::uint64_t>& list = levels.emplace_back();
        for (const Corner& corner : state.pool().corners(level)) {
            list.push_back(bits(corner.x));
            list.push_back(bits(corner.y));
        }
    }
    return levels;
}

// What a pass may change: the points, the squares in list order, the running
// total and the stream, position and buffer alike.
struct Snapshot {
    std::vector<Point> points;
    std::vector<std::vector<std::uint64_t>> pool;
    std::uint64_t total_area_bits;
    RandomStream rng;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const SamplerState& state) {
    return {test::copy_points(state.points()), pool_bits(state), bits(state.total_area()), state.rng()};
}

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

// The run as it goes with nothing refused.
struct Undisturbed {
    std::vector<Point> points;
    std::uint64_t draws;
    std::uint64_t total_area_bits;
};

class AllocationSweep : public test::RefusableMemory, public testing::WithParamInterface<SweepCase> {
protected:
    Undisturbed undisturbed() const {
        const SweepCase c = GetParam();
        SamplerState reference = test::make_state(c.width, c.height, c.r, c.seed);
        reference.generate();
        return {test::copy_points(reference.points()), draws(reference), bits(reference.total_area())};
    }
    // The sampler after a completed call matches the undisturbed run exactly.
    static void expect_finished_as(const SamplerState& state, const Undisturbed& expected) {
        EXPECT_EQ(test::copy_points(state.points()), expected.points);
        EXPECT_EQ(draws(state), expected.draws);
        EXPECT_EQ(bits(state.total_area()), expected.total_area_bits);
    }
};

TEST_P(AllocationSweep, EveryRequestOfALifeRefusedInTurn) {
    const SweepCase c = GetParam();
    auto create = [&] { return test::make_state(c.width, c.height, c.r, c.seed); };
    const Undisturbed expected = undisturbed();
    // The undisturbed life, counted.
    std::optional<SamplerState> reference;
    arm(0);
    counter.record_callers = true;
    reference.emplace(create());
    const std::uint64_t in_construction = counter.seen;
    const double initial_total = reference->total_area();
    reference->generate();
    const std::uint64_t total = disarm();
    counter.record_callers = false;
    expect_finished_as(*reference, expected);
    EXPECT_EQ(most_in_a_cell(*reference) >= 3, c.crowds_a_cell);
    ASSERT_TRUE(test::is_maximal(*reference, expected.points, 2000, c.seed));
    ASSERT_GT(total, in_construction + 4) << "the run should grow its arrays several times";
    std::printf("%llu requests (%llu in construction) from %zu call sites, each refused in turn\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(in_construction),
                counter.callers.size());

    std::uint64_t refused_in_construction = 0;
    std::uint64_t refused_in_generate = 0;
    std::uint64_t absorbed = 0;
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE(testing::Message() << "request " << k << " of " << total);
        const std::int64_t live_before = counter.live;
        {
            std::optional<SamplerState> state;
            arm(k);
            Outcome built = refusable([&] { state.emplace(create()); });
            Outcome ran;
            if (!built.refused) ran = refusable([&] { state->generate(); });
            disarm();

            ASSERT_GE(counter.seen, k) << "the life made fewer requests than counted";
            EXPECT_EQ(built.refused, k <= in_construction);
            if (!built.refused && !ran.refused) {
                // Only giving back spare room at the end of a run may take a
                // refusal in its stride; the run is complete then.
                ++absorbed;
                expect_finished_as(*state, expected);
                continue;
            }
            // The failure says how much was asked for.
            EXPECT_EQ(built.reported_bytes + ran.reported_bytes, counter.refused_bytes);

            if (built.refused) {
                ++refused_in_construction;
                EXPECT_FALSE(state.has_value());
                EXPECT_EQ(counter.live, live_before) << "a failed construction kept memory";
                state.emplace(create());
            } else {
                ++refused_in_generate;
                expect_valid_state(*state, initial_total);
                // The pass left nothing behind: run again, the loop makes the
                // same pass from the same state, so its first request is the
                // one refused, and refused again it leaves the very same state.
                // A pick not put back, or put back elsewhere, a stream not
                // stepped back or a total not restored would make it another.
                const Snapshot after_refusal = snapshot(*state);
                arm(1);
                Outcome again = refusable([&] { state->generate(); });
                disarm();
                EXPECT_TRUE(again.refused) << "the retried pass did not ask for the memory again";
                EXPECT_EQ(again.reported_bytes, ran.reported_bytes);
                EXPECT_TRUE(snapshot(*state) == after_refusal) << "the refused pass changed the state";
            }

            // The same sampler finishes the undisturbed run.
            state->generate();
            expect_valid_state(*state, initial_total);
            expect_finished_as(*state, expected);
        }
        EXPECT_EQ(counter.live, live_before) << "the sampler's memory was not all released";
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(refused_in_construction, in_construction);
    EXPECT_GT(refused_in_generate, 0u);
    EXPECT_EQ(refused_in_construction + refused_in_generate + absorbed, total);
}

// Refusals over and over: every n-th request fails, and generate is called
// again after each failure until a call completes, with the undisturbed points.
TEST_P(AllocationSweep, RepeatedRefusals) {
    const SweepCase c = GetParam();
    const Undisturbed expected = undisturbed();
    for (std::uint64_t every : {2u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << "every " << every << "th request");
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
        expect_finished_as(state, expected);
    }
}

// 12 x 9 with r = 1 grows squares down many levels, so every kind of append
// happens; seed 20241752 puts three points into a cell of the last column
// (which reaches past the edge) and (10, 10, 1) with seed 59 four into one.
INSTANTIATE_TEST_SUITE_P(Cases, AllocationSweep,
                         testing::Values(SweepCase{3, 2, 1, 42, false}, SweepCase{10, 10, 1, 59, true},
                                         SweepCase{4, 4, 0.3, 3, false}, SweepCase{6.5, 3.25, 0.6, 8, false},
                                         SweepCase{12, 9, 1, 20241752, true}, SweepCase{12, 9, 1, 20240917, false}),
                         case_name);

}  // namespace
}  // namespace quorvel
