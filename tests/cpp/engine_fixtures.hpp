#pragma once
// Helpers shared by the engine tests: building states, brute-force oracles for
// the point sets, the grid and pool invariants as seen through the public
// interface, capture of standard error, and lookups in the project's sources
// (failure reports name source lines, which the tests find by reading the file).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/geometry.hpp"
#include "engine/sampler_state.hpp"
#include "errors/panic.hpp"
#include "test_access.hpp"

namespace quorvel::test {

static_assert(std::numeric_limits<double>::is_iec559, "the expected values are binary64 results");

inline SamplerState make_state(double width, double height, double r,
                               std::optional<std::uint64_t> seed) {
    Expected<SamplerState> created = SamplerState::create(width, height, r, seed);
    if (!created) throw std::runtime_error("construction failed: " + created.error().message);
    return std::move(created).value();
}

// Picks the square at `index` of the list of `level`: u in the middle of its
// share of the walk, the lists below summed as the walk sums them.
inline std::optional<Square> pick_at(SquarePool& pool, std::uint64_t level, std::uint64_t index) {
    double before = 0.0;
    for (std::uint64_t l = 0; l < level; ++l) {
        const double side = pool.square_side(l);
        before = static_cast<double>(pool.count(l)) * (side * side) + before;
    }
    const double side = pool.square_side(level);
    return pool.pick_square((static_cast<double>(index) + 0.5) * (side * side) + before);
}

// Splits the square that the pool's last pick took and keeps the children
// `which` names (bit k for child k), without the loop's tests of the
// rectangle and of cover.
inline void split_last_pick(SquarePool& pool, std::uint64_t level, unsigned which) {
    pool.make_room(level, 4);
    pool.append_prepared(level, which);
}

// The square reached from the square at `root_index` of level 0's list by
// one split a step of `path`, child path[n] at step n: each split keeps only
// that child, which is picked at once. The square is returned as the last
// pick, out of the pool; the total is back where it was up to the rounding
// of each area added and taken away.
inline Square descend(SquarePool& pool, std::uint64_t root_index, const std::vector<unsigned>& path) {
    std::optional<Square> square = pick_at(pool, 0, root_index);
    if (!square) throw std::logic_error("no square of level 0 at that index");
    for (unsigned child : path) {
        const std::uint64_t level = square->level() + 1;
        split_last_pick(pool, level, 1u << child);
        square = pick_at(pool, level, pool.count(level) - 1);
        if (!square || square->level() != level) throw std::logic_error("the child was not picked");
    }
    return *square;
}

// Takes out every square of `level` but the one with corner `keep`.
inline void keep_only(SquarePool& pool, std::uint64_t level, Corner keep) {
    while (pool.count(level) > 1) {
        const std::vector<Corner> corners = pool.corners(level);
        const auto other = std::find_if(corners.begin(), corners.end(), [&](Corner c) { return !(c == keep); });
        if (!pick_at(pool, level, static_cast<std::uint64_t>(other - corners.begin()))) {
            throw std::logic_error("a square of the level was not picked");
        }
    }
}

// A square as the tests write it down: its level and corner.
struct Placed {
    std::uint64_t level;
    double x;
    double y;
    friend bool operator==(const Placed&, const Placed&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Placed& p) {
        return out << "level " << p.level << " at (" << p.x << ", " << p.y << ")";
    }
};
inline std::optional<Placed> placed(const std::optional<Square>& square) {
    if (!square) return std::nullopt;
    return Placed{square->level(), square->x(), square->y()};
}

inline std::vector<Point> copy_points(std::span<const Point> points) {
    return {points.begin(), points.end()};
}

inline double ulp_of(double value) {
    return std::nextafter(std::fabs(value), std::numeric_limits<double>::infinity()) - std::fabs(value);
}

// A small deterministic source for test cases, independent of the engine's
// stream and of the standard library's distributions (which vary by vendor).
class CaseRandom {
public:
    explicit CaseRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high).
    double uniform(double low, double high) {
        double f = static_cast<double>(next() >> 11) * 0x1p-53;
        return low + f * (high - low);
    }

private:
    std::uint64_t state_;
};

// Smallest squared distance over all pairs, by brute force.
struct ClosestPair {
    double d2 = std::numeric_limits<double>::infinity();
    std::size_t first = 0;
    std::size_t second = 0;
};

inline ClosestPair closest_pair(std::span<const Point> points) {
    ClosestPair best;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            double dx = points[i].x - points[j].x;
            double dy = points[i].y - points[j].y;
            double d2 = dx * dx + dy * dy;
            if (d2 < best.d2) best = {d2, i, j};
        }
    }
    return best;
}

// No two points closer than r, up to the allowance for rounding. A point's
// cell is the floor of its coordinate over r as rounded, which can be half an
// ulp of the largest such quotient Q = max(1, |coordinate| / r) off: two
// points a shade under r apart can then sit two cells apart, and neither test
// sees the other. Their distance falls short of r by at most ulp(Q) r, their
// squared distance by 2 ulp(Q) r^2 <= 4 Q ulp(r^2); with the few ulps by which
// dx * dx + dy * dy and r * r themselves round, 8 Q ulp(r^2) bounds every
// shortfall that rounding can cause. tests/python/support.py applies the same rule.
inline double shortest_allowed(std::span<const Point> points, double r_squared) {
    const double r = std::sqrt(r_squared);
    double largest = 0.0;
    for (const Point& p : points) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    const double q = std::max(1.0, largest / r);
    return r_squared - 8.0 * q * ulp_of(r_squared);
}

inline ::testing::AssertionResult keeps_distance(std::span<const Point> points, double r_squared) {
    ClosestPair pair = closest_pair(points);
    if (pair.d2 >= shortest_allowed(points, r_squared)) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out.precision(17);
    out << "points " << pair.first << " (" << points[pair.first].x << ", " << points[pair.first].y
        << ") and " << pair.second << " (" << points[pair.second].x << ", " << points[pair.second].y
        << ") have squared distance " << pair.d2 << " < r^2 = " << r_squared;
    return ::testing::AssertionFailure() << out.str();
}

// x >= 0, y >= 0, and less than base_size beyond the far edges.
inline ::testing::AssertionResult within_bounds(const SamplerState& state, std::span<const Point> points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!(p.x >= 0.0 && p.y >= 0.0 && p.x < state.width() + state.base_size() &&
              p.y < state.height() + state.base_size())) {
            std::ostringstream out;
            out.precision(17);
            out << "point " << i << " (" << p.x << ", " << p.y << ") lies outside [0, " << state.width()
                << " + " << state.base_size() << ") x [0, " << state.height() << " + " << state.base_size() << ")";
            return ::testing::AssertionFailure() << out.str();
        }
    }
    return ::testing::AssertionSuccess();
}

// Every one of `probes` random locations of the rectangle (and its four
// corners) lies strictly closer than r to some point: no dart could be added.
inline ::testing::AssertionResult is_maximal(const SamplerState& state, std::span<const Point> points,
                                             int probes, std::uint64_t seed) {
    CaseRandom random(seed);
    auto covered = [&](double x, double y) {
        for (const Point& p : points) {
            double dx = x - p.x;
            double dy = y - p.y;
            if (dx * dx + dy * dy < state.r_squared()) return true;
        }
        return false;
    };
    std::vector<Point> locations = {{0.0, 0.0},
                                    {std::nextafter(state.width(), 0.0), 0.0},
                                    {0.0, std::nextafter(state.height(), 0.0)},
                                    {std::nextafter(state.width(), 0.0), std::nextafter(state.height(), 0.0)}};
    for (int i = 0; i < probes; ++i) {
        locations.push_back({random.uniform(0.0, state.width()), random.uniform(0.0, state.height())});
    }
    for (const Point& location : locations) {
        if (!covered(location.x, location.y)) {
            std::ostringstream out;
            out.precision(17);
            out << "location (" << location.x << ", " << location.y << ") is at least r from all "
                << points.size() << " points";
            return ::testing::AssertionFailure() << out.str();
        }
    }
    return ::testing::AssertionSuccess();
}

// Every accepted point is stored once, in the cell of its coordinates; each
// cell lists its indices in increasing order.
inline ::testing::AssertionResult grid_is_consistent(const AcceptanceGrid& grid) {
    std::span<const Point> points = grid.points();
    if (grid.cell_count() != grid.grid_width() * grid.grid_height()) {
        return ::testing::AssertionFailure() << "cell count " << grid.cell_count() << " for a "
                                             << grid.grid_width() << " x " << grid.grid_height() << " grid";
    }
    std::vector<int> seen(points.size(), 0);
    for (std::uint64_t position = 0; position < grid.cell_count(); ++position) {
        std::vector<std::uint64_t> indices = TestAccess::cell_indices(grid, position);
        for (std::size_t n = 0; n < indices.size(); ++n) {
            std::uint64_t index = indices[n];
            if (index >= points.size()) {
                return ::testing::AssertionFailure() << "cell " << position << " holds index " << index
                                                     << " of " << points.size() << " points";
            }
            if (n > 0 && !(indices[n - 1] < index)) {
                return ::testing::AssertionFailure() << "cell " << position << " lists " << indices[n - 1]
                                                     << " before " << index;
            }
            std::uint64_t expected = grid.column_of(points[index].x) + grid.row_of(points[index].y) * grid.grid_width();
            if (expected != position) {
                return ::testing::AssertionFailure() << "point " << index << " is stored in cell " << position
                                                     << " but belongs to cell " << expected;
            }
            ++seen[index];
        }
    }
    for (std::size_t index = 0; index < seen.size(); ++index) {
        if (seen[index] != 1) {
            return ::testing::AssertionFailure() << "point " << index << " is stored in " << seen[index] << " cells";
        }
    }
    return ::testing::AssertionSuccess();
}

// What the pool shows from outside: a finite total that differs from the
// areas of the squares it holds only by rounding (one rounding, at most half an
// ulp of the largest total the run has seen, per square added or removed), and
// every list holding squares whose corner lies in [0, width) x [0, height).
inline ::testing::AssertionResult pool_is_consistent(const SamplerState& state, double largest_total,
                                                     std::uint64_t operations) {
    const SquarePool& pool = state.pool();
    if (!std::isfinite(state.total_area())) {
        return ::testing::AssertionFailure() << "total_area is " << state.total_area();
    }
    if (pool.level_count() < 1) return ::testing::AssertionFailure() << "the pool has no list";
    double present = 0.0;
    std::uint64_t squares = 0;
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        const std::vector<Corner> list = pool.corners(level);
        double side = state.pool().square_side(level);
        for (const Corner& corner : list) {
            if (!(corner.x < state.width() && corner.y < state.height() && corner.x >= 0.0 && corner.y >= 0.0)) {
                return ::testing::AssertionFailure() << "level " << level << " holds a square at (" << corner.x
                                                     << ", " << corner.y << ")";
            }
            present += side * side;
        }
        squares += list.size();
    }
    if (squares != pool.square_count()) {
        return ::testing::AssertionFailure() << "lists hold " << squares << " squares, square_count says "
                                             << pool.square_count();
    }
    // The sum of `present` rounds once per square too.
    double allowance = static_cast<double>(operations + squares + 1) * ulp_of(largest_total);
    if (!(std::fabs(state.total_area() - present) <= allowance)) {
        std::ostringstream out;
        out.precision(17);
        out << "total_area " << state.total_area() << " but the squares present sum to " << present
            << " (allowance " << allowance << ")";
        return ::testing::AssertionFailure() << out.str();
    }
    return ::testing::AssertionSuccess();
}

// Standard error of this process, redirected into a temporary file while the
// object lives. Failure reports are written with write(2), below stdio.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); if (file_ != nullptr) std::fclose(file_); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns everything written meanwhile.
    std::string finish() {
        restore();
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
        return text;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

inline constexpr std::string_view kBacktraceNote = "note: set QUORVEL_BACKTRACE=1 to show a stack backtrace\n";

inline std::string report_text(std::string_view file, std::uint_least32_t line, std::uint_least32_t column,
                               std::string_view message) {
    std::string text = "\nthread '<unnamed>' panicked at ";
    text += file;
    text += ':' + std::to_string(line) + ':' + std::to_string(column) + ":\n";
    text += message;
    text += '\n';
    return text;
}

// The report of one panic as captured: the note follows only the first report
// of the process, and whether this one was first depends on which tests ran
// before in the same process, so it is taken off here and checked in a child.
inline std::string without_first_note(std::string captured) {
    if (captured.ends_with(kBacktraceNote)) captured.erase(captured.size() - kBacktraceNote.size());
    return captured;
}

// The sources this executable was built from: named by the build tree's
// CMakeCache.txt, found from the executable upwards; failing that, the first
// directory upwards that holds the engine's sources.
inline std::filesystem::path source_root() {
    namespace fs = std::filesystem;
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
    for (; !dir.empty(); dir = dir.parent_path()) {
        std::ifstream cache(dir / "CMakeCache.txt");
        std::string line;
        while (std::getline(cache, line)) {
            constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            if (line.starts_with(key)) return fs::path(line.substr(key.size()));
        }
        if (fs::exists(dir / "src/engine/generate.cpp")) return dir;
        if (dir == dir.root_path()) break;
    }
    throw std::runtime_error("cannot find the project's sources from the test executable");
}

// A source position, 1-based as in failure reports, with the text of its line
// from that column on.
struct SourcePosition {
    std::uint_least32_t line = 0;
    std::uint_least32_t column = 0;
    std::string rest_of_line;
};

// Every position in `relative_file` where `pattern` matches, in file order.
inline std::vector<SourcePosition> find_in_source(const std::string& relative_file, const std::regex& pattern) {
    std::ifstream in(source_root() / relative_file);
    if (!in) throw std::runtime_error("cannot read " + relative_file);
    std::vector<SourcePosition> found;
    std::string text;
    for (std::uint_least32_t line = 1; std::getline(in, text); ++line) {
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            auto offset = static_cast<std::size_t>(it->position());
            found.push_back({line, static_cast<std::uint_least32_t>(offset + 1), text.substr(offset)});
        }
    }
    return found;
}

}  // namespace quorvel::test
