// Properties of whole runs over a few hundred random (width, height, r, seed)
// cases, each checked by independent oracles: brute-force distances and
// maximality, the grid and pool as seen from outside, and a plain model of the
// loop written straight from its description, which must agree to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "engine/sampler_state.hpp"
#include "engine_fixtures.hpp"
#include "random/random_stream.hpp"
#include "random/uniform.hpp"

namespace quorvel {
namespace {

// The loop with the simplest data structures that follow the description: one
// vector of squares per level, one vector of point indices per cell, no
// caching. Only the random stream and its draw are shared with the engine.
class ModelSampler {
public:
    // x and y are the lower corner. The side is not stored, since square_side derives it from the
    // level.
    struct Square {
        std::uint64_t level;
        double x;
        double y;
    };

    // The cell grid has side r, while the level 0 squares have side r / sqrt(2), so that their
    // diagonal is r. For width 5, height 4, r 1 this gives 5 by 4 cells and 8 by 6 squares, 48 in
    // all. Extents below r still get one cell and one square per axis.
    ModelSampler(double width, double height, double r, std::uint64_t seed)
        : width_(width), height_(height), r_squared_(r * r), cell_size_(r),
          grid_width_(at_least_one(saturating_u64(std::ceil(width / r)))),
          grid_height_(at_least_one(saturating_u64(std::ceil(height / r)))), base_size_(r / 1.4142135623730951),
          cells_(grid_width_ * grid_height_), active_(1), rng_(RandomStream::from_seed_u64(seed)) {
        std::uint64_t columns = at_least_one(saturating_u64(std::ceil(width / base_size_)));
        std::uint64_t rows = at_least_one(saturating_u64(std::ceil(height / base_size_)));
        for (std::uint64_t j = 0; j < columns; ++j) {
            for (std::uint64_t k = 0; k < rows; ++k) {
                double x = static_cast<double>(j) * base_size_;
                double y = static_cast<double>(k) * base_size_;
                // The rounded quotient under ceil can yield a column or row too many when an
                // extent is a multiple of the side; a square starting at or past the edge is
                // dropped here.
                if (width > x && height > y) {
                    active_[0].push_back(Square{0, x, y});
                    // Added one square at a time, because a single multiplication could round
                    // differently and the total is later compared bit for bit.
                    total_area_ += base_size_ * base_size_;
                }
            }
        }
    }

    // Each pass takes one square out of the pool. A covered square is simply dropped, a
    // conflicting candidate splits its square into four, and an accepted point uses its square up,
    // since no other place in it is farther than r away. All state stays in the members, so a
    // second call resumes where the first stopped.
    const std::vector<Point>& generate() {
        while (true) {
            // Tested before the draw, so stopping here consumes no random value.
            if (total_area_ <= 0x1p-52) break;
            double u = uniform(rng_, 0.0, total_area_);
            // This can fail although the total is above the threshold, when only rounding residue
            // is left; the value for u has been drawn by then.
            std::optional<Square> square = pick_square(u);
            if (!square) break;
            // Points accepted since the square was pushed may have covered it. It has already left
            // the pool, so continuing discards it without drawing x and y.
            if (is_covered(*square)) continue;
            double side = square_side(square->level);
            // x must be drawn before y, as both come from the same stream.
            double x = uniform(rng_, square->x, square->x + side);
            double y = uniform(rng_, square->y, square->y + side);
            if (has_conflict(x, y)) {
                double half = side * 0.5;
                // The order of the four children fixes their positions in the list, and so which
                // square a later u selects.
                push_child(square->level + 1, square->x, square->y);
                push_child(square->level + 1, square->x + half, square->y);
                push_child(square->level + 1, square->x, square->y + half);
                push_child(square->level + 1, square->x + half, square->y + half);
            } else {
                // The index is taken before the point is appended, so size() is exactly the
                // position the point will get.
                cells_[cell_position(x, y)].push_back(points_.size());
                points_.push_back(Point{x, y});
            }
        }
        return points_;
    }

    double total_area() const { return total_area_; }
    std::uint64_t draws() const { return rng_.values_taken(); }
    std::uint64_t level_count() const { return active_.size(); }
    const std::vector<Square>& list(std::uint64_t level) const { return active_[level]; }

private:
    static std::uint64_t at_least_one(std::uint64_t n) { return n == 0 ? 1 : n; }

    double square_side(std::uint64_t level) const { return base_size_ / std::pow(2.0, static_cast<double>(level)); }

    // Squares at the border may overhang the domain: with width 5 and r 1 the last column reaches
    // about 5.66, whose cell 5 is clamped to 4. n must be at least 1, or n - 1 would wrap around.
    std::uint64_t axis_cell(double v, std::uint64_t n) const {
        return std::min(saturating_u64(std::floor(v / cell_size_)), n - 1);
    }
    // Cells are stored row by row: in a grid 5 wide, (2.5, 3.2) with r 1 is cell 2 + 3 * 5 = 17.
    std::uint64_t cell_position(double x, double y) const {
        return axis_cell(x, grid_width_) + axis_cell(y, grid_height_) * grid_width_;
    }

    // Looking at the 3 by 3 block around the cell is enough because cells have side r and both
    // callers' tests hold only for points closer than r. The result is a plain yes or no, so the
    // order of the visit does not matter.
    template <class Test>
    bool any_near(double x, double y, Test test) const {
        std::uint64_t i = axis_cell(x, grid_width_);
        std::uint64_t j = axis_cell(y, grid_height_);
        // The lower bound is chosen by a comparison because i - 1 would wrap around for an
        // unsigned zero.
        for (std::uint64_t column = i == 0 ? 0 : i - 1; column <= std::min(i + 1, grid_width_ - 1); ++column) {
            for (std::uint64_t row = j == 0 ? 0 : j - 1; row <= std::min(j + 1, grid_height_ - 1); ++row) {
                for (std::uint64_t index : cells_[column + row * grid_width_]) {
                    if (test(points_[index])) return true;
                }
            }
        }
        return false;
    }

    bool has_conflict(double x, double y) const {
        return any_near(x, y, [&](const Point& p) {
            double dx = x - p.x;
            double dy = y - p.y;
            // Strict, so a point at exactly distance r is no conflict.
            return dx * dx + dy * dy < r_squared_;
        });
    }

    // A square counts as covered when its corner farthest from a single point is strictly within r
    // of that point. One covered only by several discs together does not count and may be split
    // further.
    bool is_covered(const Square& square) const {
        double half = square_side(square.level) * 0.5;
        double cx = square.x + half;
        double cy = square.y + half;
        return any_near(cx, cy, [&](const Point& p) {
            // The distance from the centre plus half a side is the distance to the farther edge on
            // that axis. With r 1 and a point at the centre of a level 0 square, both are about
            // 0.354 and the sum of squares is 0.25, so it is covered.
            double ex = std::fabs(cx - p.x) + half;
            double ey = std::fabs(cy - p.y) + half;
            return ex * ex + ey * ey < r_squared_;
        });
    }

    // Maps u to a square with probability proportional to area by walking the running sum over
    // levels. With r 1, three squares at level 0 (area 0.5) and two at level 1 (area 0.125), u =
    // 1.6 passes the first sum of 1.5, and floor(0.1 / 0.125) picks index 0 at level 1.
    std::optional<Square> pick_square(double u) {
        double before = 0.0;
        for (std::uint64_t level = 0; level < active_.size(); ++level) {
            std::vector<Square>& list = active_[level];
            if (list.empty()) continue;
            double side = square_side(level);
            double area = side * side;
            double after = static_cast<double>(list.size()) * area + before;
            if (after > u) {
                std::uint64_t index = saturating_u64(std::floor((u - before) / area));
                // Rounding in the quotient could in principle reach the list size; the model
                // throws rather than silently choosing another square.
                if (index >= list.size()) throw std::logic_error("removal index out of range in the model");
                Square square = list[index];
                // The last square fills the gap. This reorders the list, so a removal that kept
                // the order would make later draws select different squares.
                list[index] = list.back();
                list.pop_back();
                // Repeated additions and subtractions round, so the total need not return to
                // exactly zero when the last square goes.
                total_area_ = total_area_ - area;
                return square;
            }
            before = after;
        }
        // Reached when every list is empty or u is not below the final running sum.
        return std::nullopt;
    }

    // Keeps only children that start inside the domain and are not yet covered, so the pool never
    // takes in a square that is useless from the start.
    void push_child(std::uint64_t level, double x, double y) {
        if (x >= width_) return;
        if (y >= height_) return;
        Square square{level, x, y};
        if (is_covered(square)) return;
        while (active_.size() <= level) active_.emplace_back();
        // Levels are added only once a square is really kept, and emptied levels stay, so
        // level_count records the deepest level ever used.
        active_[level].push_back(square);
        double side = square_side(level);
        total_area_ = side * side + total_area_;
    }

    // Members are initialised in this order: the grid dimensions must precede cells_, whose size
    // is computed from them.
    double width_, height_, r_squared_, cell_size_;
    std::uint64_t grid_width_, grid_height_;
    double base_size_;
    double total_area_ = 0.0;
    // Each cell holds indices into points_, which stay valid because points are only appended.
    std::vector<std::vector<std::uint64_t>> cells_;
    std::vector<std::vector<Square>> active_;
    std::vector<Point> points_;
    RandomStream rng_;
};

struct Case {
    double width, height, r;
    std::uint64_t seed;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    std::ios::fmtflags flags = out.flags();
    // Seventeen significant digits are enough to reproduce a double exactly, so a failing case can
    // be rerun from its message.
    out.precision(17);
    out << "width " << c.width << ", height " << c.height << ", r " << c.r << ", seed " << c.seed;
    out.flags(flags);
    return out;
}

// Random cases of at most `max_cells` cells of side r, so that the brute-force
// oracles stay quick; a fixed seed makes the list the same on every run.
std::vector<Case> random_cases(int count, std::uint64_t seed, double max_cells) {
    test::CaseRandom random(seed);
    std::vector<Case> cases;
    while (static_cast<int>(cases.size()) < count) {
        double r = random.uniform(0.02, 3.0);
        double width = random.uniform(0.01, 14.0);
        double height = random.uniform(0.01, 14.0);
        // The estimate is width times height in units of r: 14 by 14 with r 0.5 gives 784 and is
        // rejected under a limit of 400. Rejected tries use up values of the generator but do not
        // count.
        if ((width / r) * (height / r) > max_cells) continue;
        cases.push_back({width, height, r, random.next()});
    }
    return cases;
}

// Edges of the layout: extents exact multiples of the square side or of r,
// extents below r, long thin strips, very small and very large scales.
std::vector<Case> layout_edge_cases() {
    const double base = 1.0 / 1.4142135623730951;
    return {
        {23 * base, 1.0, 1.0, 11}, {4 * base, 3 * base, 1.0, 12}, {5.0, 4.0, 1.0, 13},
        {0.3, 0.2, 1.0, 14},       {40.0, 0.5, 1.0, 15},          {0.5, 40.0, 1.0, 16},
        {1.0, 1.0, 2.0, 17},       {1e-3, 1e-3, 1e-4, 18},        {3e5, 2e5, 1e4, 19},
    };
}

TEST(Properties, RandomRunsAreValidAndAgreeWithTheModel) {
    int stopped_by_threshold = 0;
    int stopped_empty_with_residue = 0;
    std::vector<Case> cases = random_cases(300, 20240601, 400.0);
    std::vector<Case> larger = random_cases(20, 5318008, 4000.0);
    std::vector<Case> edges = layout_edge_cases();
    cases.insert(cases.end(), larger.begin(), larger.end());
    cases.insert(cases.end(), edges.begin(), edges.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c);
        SamplerState state = test::make_state(c.width, c.height, c.r, c.seed);
        // Read before generate(), which changes the total; the pool check below needs the starting
        // value.
        const double initial_total = state.total_area();
        std::vector<Point> points = test::copy_points(state.generate());

        ModelSampler model(c.width, c.height, c.r, c.seed);
        const std::vector<Point>& expected = model.generate();
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Comparing bit patterns allows no tolerance and even tells 0.0 from -0.0.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(points[i].x), std::bit_cast<std::uint64_t>(expected[i].x)) << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(points[i].y), std::bit_cast<std::uint64_t>(expected[i].y)) << i;
        }
        // Equal points alone would not show an extra draw at the end of the run, so the position
        // in the stream is compared too.
        EXPECT_EQ(state.rng().values_taken(), model.draws());
        // The bits of the total depend on the order of all additions and removals, so this also
        // compares the bookkeeping of squares that never yielded a point.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(state.total_area()), std::bit_cast<std::uint64_t>(model.total_area()));
        ASSERT_EQ(state.pool().level_count(), model.level_count());
        for (std::uint64_t level = 0; level < model.level_count(); ++level) {
            ASSERT_EQ(state.pool().count(level), model.list(level).size()) << "level " << level;
        }

        EXPECT_FALSE(points.empty());
        EXPECT_TRUE(test::keeps_distance(points, state.r_squared()));
        EXPECT_TRUE(test::within_bounds(state, points));
        EXPECT_TRUE(test::grid_is_consistent(state.grid()));
        EXPECT_TRUE(test::pool_is_consistent(state, initial_total, 2 * state.rng().values_taken()));
        // Stopped by the threshold, or with every list empty and a rounding
        // residue left in the total; either way nothing is left to fill.
        const bool below_threshold = state.total_area() <= kStopArea;
        // Counted apart from the threshold because a residue above it can remain with no squares
        // left.
        const bool pool_empty = state.pool().square_count() == 0;
        stopped_by_threshold += below_threshold ? 1 : 0;
        stopped_empty_with_residue += (!below_threshold && pool_empty) ? 1 : 0;
        ASSERT_TRUE(below_threshold || pool_empty)
            << "stopped another way: total area " << state.total_area() << ", "
            << state.pool().square_count() << " squares left";
        EXPECT_TRUE(test::is_maximal(state, points, 2000, c.seed));
        // A further call returns the same points, drawing nothing after a stop
        // at the threshold and one value, for u, after a stop for want of a square.
        std::uint64_t taken = state.rng().values_taken();
        EXPECT_EQ(test::copy_points(state.generate()), points);
        EXPECT_EQ(state.rng().values_taken(), taken + (below_threshold ? 0 : 1));
        // An ASSERT in this body returns by itself; this also ends the run after a fatal failure
        // raised inside a called helper.
        if (testing::Test::HasFatalFailure()) return;
    }
    // Both ways of stopping occur among the cases.
    EXPECT_GT(stopped_by_threshold, 0);
    // Guards the case list itself: if changed seeds or ranges no longer produced this ending, the
    // branch expecting one extra draw would go untested.
    EXPECT_GT(stopped_empty_with_residue, 0);
    std::printf("stopped at the threshold: %d, for want of a square: %d\n", stopped_by_threshold,
                stopped_empty_with_residue);
}

}  // namespace
}  // namespace quorvel
