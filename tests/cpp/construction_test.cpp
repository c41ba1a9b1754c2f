// Construction of a sampler state: the check of r, the size of the grid, the
// layout and running sum of the level-0 squares, and the seeding of the stream.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "engine/sampler_state.hpp"
#include "engine_fixtures.hpp"
#include "errors/panic.hpp"

// Under AddressSanitizer an oversized request aborts unless the allocator may
// return null, as the system's does; the refused-memory test needs the latter.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace quorvel {
namespace {

using test::make_state;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Construction, RejectsRThatIsNotPositive) {
    const double bad_r[] = {0.0, -0.0, -1.0, kNaN, -kInf, -std::numeric_limits<double>::denorm_min()};
    // The other arguments are not looked at: even extents that would overflow
    // the grid give the r error.
    const double extents[][2] = {{3, 2}, {0, 0}, {kInf, kInf}, {kNaN, -5}, {1e300, 1e300}};
    for (double r : bad_r) {
        for (const auto& extent : extents) {
            for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{7}}) {
                SCOPED_TRACE(testing::Message() << "r=" << r << " width=" << extent[0] << " height=" << extent[1]);
                Expected<SamplerState> created = SamplerState::create(extent[0], extent[1], r, seed);
                ASSERT_FALSE(created.has_value());
                EXPECT_EQ(created.error().kind, ExceptionKind::ValueError);
                EXPECT_EQ(created.error().message, "r must be positive");
            }
        }
    }
}

TEST(Construction, AcceptsTheSmallestPositiveR) {
    Expected<SamplerState> created = SamplerState::create(0.0, 0.0, std::numeric_limits<double>::denorm_min(), 1);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created.value().grid_width(), 1u);
    EXPECT_EQ(created.value().total_area(), 0.0);
}

TEST(Construction, InfiniteRGivesOneCellAndNoSquare) {
    SamplerState state = make_state(3, 2, kInf, 5);
    EXPECT_EQ(state.grid_width(), 1u);
    EXPECT_EQ(state.grid_height(), 1u);
    EXPECT_EQ(state.grid().cell_count(), 1u);
    EXPECT_EQ(state.base_size(), kInf);
    EXPECT_EQ(state.cell_size(), kInf);
    EXPECT_EQ(state.r_squared(), kInf);
    // The only candidate corner is 0 * inf = NaN, which is not inside.
    EXPECT_EQ(state.pool().level_count(), 1u);
    EXPECT_EQ(state.pool().square_count(), 0u);
    EXPECT_EQ(state.total_area(), 0.0);
    EXPECT_TRUE(state.generate().empty());
    EXPECT_EQ(state.rng().values_taken(), 0u);
}

// An extent of zero, below zero or NaN admits no square, whatever the other
// extent and r: the grid is then one cell, however many the other extent
// would ask for, and the state holds no more memory than that of an empty
// rectangle of r = 1 (before, (0, 1, 1e-10) asked for 480 GB of cells and
// (-1, 1e300, 1) overflowed the cell count).
TEST(Construction, DegenerateExtentsGiveNoSquareAndOneCell) {
    struct Case {
        double width, height, r;
    };
    const Case cases[] = {
        {0.0, 2.0, 1},    {-0.0, 2.0, 1},  {-1.0, 2.0, 1},   {kNaN, 2.0, 1},     {-kInf, 2.0, 1},
        {2.5, 0.0, 1},    {2.5, -3.0, 1},  {2.5, kNaN, 1},   {0.0, 0.0, 1},      {kNaN, kNaN, 1},
        {-1e300, 7.0, 1}, {0.0, 1.0, 1e-10}, {-1.0, 1e300, 1}, {kNaN, 1e300, 1}, {0.0, 1e6, 0.01},
        {kInf, 0.0, 1},   {0.0, kInf, 1},  {1e300, -1.0, 1e-300},
    };
    const std::uint64_t empty_rectangle_bytes = make_state(0.0, 0.0, 1.0, 3).memory_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width=" << c.width << " height=" << c.height << " r=" << c.r);
        SamplerState state = make_state(c.width, c.height, c.r, 3);
        EXPECT_EQ(state.grid_width(), 1u);
        EXPECT_EQ(state.grid_height(), 1u);
        EXPECT_EQ(state.grid().cell_count(), 1u);
        EXPECT_EQ(state.memory_bytes(), empty_rectangle_bytes);
        EXPECT_EQ(state.pool().square_count(), 0u);
        EXPECT_EQ(state.total_area(), 0.0);
        EXPECT_TRUE(state.generate().empty());
        EXPECT_EQ(state.rng().values_taken(), 0u);
        // The extents are kept as passed, to the bit.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(state.width()), std::bit_cast<std::uint64_t>(c.width));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(state.height()), std::bit_cast<std::uint64_t>(c.height));
    }
}

// A grid that cannot be one allocation at all is "capacity overflow", reported
// at the grid's creation; the report on standard error names the same place.
TEST(Construction, OversizedGridIsCapacityOverflow) {
    struct Case {
        double width, height, r;
    };
    const Case cases[] = {
        {kInf, 1.0, 1.0},            // 2^64 - 1 columns
        {kInf, 2.0, 1.0},            // the cell count overflows 64 bits
        {2.0, kInf, 1.0},
        {1e10, 1e10, 1e-10},         // 1e20 x 1e20 cells
        {1.0, 1.0, std::numeric_limits<double>::denorm_min()},  // width / r is +inf
        {0x1p40, 0x1p20, 1.0},       // 2^60 cells fit 64 bits but not one allocation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width=" << c.width << " height=" << c.height << " r=" << c.r);
        test::StderrCapture capture;
        try {
            (void)SamplerState::create(c.width, c.height, c.r, 1);
            ADD_FAILURE() << "construction succeeded";
        } catch (const Panic& failure) {
            std::string report = test::without_first_note(capture.finish());
            EXPECT_EQ(failure.message(), "capacity overflow");
            std::string_view file = project_relative(failure.location().file_name());
            EXPECT_EQ(file, "src/engine/acceptance_grid.cpp");
            EXPECT_EQ(report, test::report_text(file, failure.location().line(), failure.location().column(),
                                                "capacity overflow"));
        }
    }
}

// A grid of a valid size that the system will not provide is refused memory,
// a std::bad_alloc that leaves the process running, not an abort.
TEST(Construction, GridTheSystemCannotProvideIsBadAlloc) {
    // 2^50 cells: far beyond any address space at any plausible cell size, yet
    // well under the single-allocation limit.
    EXPECT_THROW((void)SamplerState::create(0x1p30, 0x1p20, 1.0, 1), std::bad_alloc);
    // The process goes on and can build the next sampler.
    EXPECT_EQ(make_state(3, 2, 1, 1).pool().square_count(), 15u);
}

// The grid's size, with saturation and the "at least one" rule axis by axis,
// and the squares of level 0: side r / sqrt(2), the quotient, laid out column
// by column, each column from the bottom up (the second square is the first
// column's second), those whose corner lies inside, their total summed one
// square at a time. A new sampler has no point and has drawn nothing.
TEST(Construction, GridAndLevelZero) {
    struct Squares {
        double base;
        std::uint64_t count;
        Corner second, last;
        double total;
    };
    struct Case {
        double width, height, r;
        std::uint64_t grid_width, grid_height;
        std::optional<Squares> squares;  // not checked where absent
    };
    const double b = 0.7071067811865475;  // the quotient; the product r * (1 / sqrt(2)) is 0.7071067811865476
    const Case cases[] = {
        // Fifteen additions of 0.4999999999999999; the product would be 7.499999999999998.
        {3.0, 2.0, 1.0, 3, 2, Squares{b, 15, {0, b}, {2.82842712474619, 1.414213562373095}, 7.499999999999999}},
        // 23 * base_size: the quotient width / base_size rounds up to just
        // above 23, so a 24th column is tried, but its corner equals width and
        // is not inside.
        {16.263455967290593, 1.0, 1.0, 17, 1, Squares{b, 46, {0, b}, {22 * b, b}, 22.999999999999996}},
        // One square larger than the rectangle.
        {1.0, 1.0, 2.0, 1, 1, Squares{1.414213562373095, 1, {0, 0}, {0, 0}, 1.9999999999999996}},
        {1.0, 1.0, 1.0, 1, 1, std::nullopt},
        {1.0000000000000002, 1.0, 1.0, 2, 1, std::nullopt},
        {0.5, 0.25, 1.0, 1, 1, std::nullopt},
        {10.0, 3.0, 0.1, 100, 30, std::nullopt},
        {1.0, 1e-300, 1.0, 1, 1, std::nullopt},
        {7.0, 7.0, 2.0, 4, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width=" << c.width << " height=" << c.height << " r=" << c.r);
        SamplerState state = make_state(c.width, c.height, c.r, 42);
        EXPECT_EQ(state.width(), c.width);
        EXPECT_EQ(state.height(), c.height);
        EXPECT_EQ(state.grid_width(), c.grid_width);
        EXPECT_EQ(state.grid_height(), c.grid_height);
        EXPECT_EQ(state.grid().cell_count(), c.grid_width * c.grid_height);
        EXPECT_EQ(state.cell_size(), c.r);
        EXPECT_EQ(state.r_squared(), c.r * c.r);
        EXPECT_TRUE(state.points().empty());
        EXPECT_EQ(state.rng().values_taken(), 0u);
        if (!c.squares) continue;
        const Squares& expected = *c.squares;
        EXPECT_EQ(state.base_size(), expected.base);
        ASSERT_EQ(state.pool().level_count(), 1u);
        const std::vector<Corner> squares = state.pool().corners(0);
        ASSERT_EQ(squares.size(), expected.count);
        EXPECT_EQ(squares.front().x, 0.0);
        EXPECT_EQ(squares.front().y, 0.0);
        if (expected.count > 1) {
            EXPECT_EQ(squares[1].x, expected.second.x);
            EXPECT_EQ(squares[1].y, expected.second.y);
        }
        EXPECT_EQ(squares.back().x, expected.last.x);
        EXPECT_EQ(squares.back().y, expected.last.y);
        EXPECT_EQ(state.total_area(), expected.total);
    }
}

void expect_equal_states(const SamplerState& a, const SamplerState& b) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.width()), std::bit_cast<std::uint64_t>(b.width()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.height()), std::bit_cast<std::uint64_t>(b.height()));
    EXPECT_EQ(a.r_squared(), b.r_squared());
    EXPECT_EQ(a.cell_size(), b.cell_size());
    EXPECT_EQ(a.grid_width(), b.grid_width());
    EXPECT_EQ(a.grid_height(), b.grid_height());
    EXPECT_EQ(a.base_size(), b.base_size());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.total_area()), std::bit_cast<std::uint64_t>(b.total_area()));
    ASSERT_EQ(a.pool().level_count(), b.pool().level_count());
    for (std::uint64_t level = 0; level < a.pool().level_count(); ++level) {
        const std::vector<Corner> la = a.pool().corners(level);
        const std::vector<Corner> lb = b.pool().corners(level);
        ASSERT_EQ(la.size(), lb.size()) << "level " << level;
        for (std::size_t i = 0; i < la.size(); ++i) {
            EXPECT_EQ(la[i].x, lb[i].x);
            EXPECT_EQ(la[i].y, lb[i].y);
        }
    }
    EXPECT_TRUE(std::ranges::equal(a.points(), b.points()));
    EXPECT_TRUE(a.rng() == b.rng());
}

TEST(Construction, SameArgumentsAndSeedGiveEqualStates) {
    const double cases[][3] = {{3, 2, 1}, {10, 10, 1}, {1, 1, 2}, {16.263455967290593, 1, 1}, {0.3, 7.5, 0.11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " x " << c[1] << " r=" << c[2]);
        SamplerState a = make_state(c[0], c[1], c[2], 123456789);
        SamplerState b = make_state(c[0], c[1], c[2], 123456789);
        expect_equal_states(a, b);
        a.generate();
        b.generate();
        expect_equal_states(a, b);
    }
    // Another seed gives another stream, and no seed a stream from entropy.
    EXPECT_FALSE(make_state(3, 2, 1, 1).rng() == make_state(3, 2, 1, 2).rng());
    EXPECT_FALSE(make_state(3, 2, 1, std::nullopt).rng() == make_state(3, 2, 1, std::nullopt).rng());
}

}  // namespace
}  // namespace quorvel
