// A pool written out by SquarePool::save and read back by restore: the same
// lists in every form, the total's bits, and picks and splits that go on bit
// for bit as the original's; bytes no pool of that window can have written
// are refused.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/saved_words.hpp"
#include "engine/square_pool.hpp"
#include "engine_fixtures.hpp"

namespace quorvel {
namespace {

using test::placed;

constexpr const char* kRefusal = "not a saved pool";
constexpr double kBase = 0.7071067811865475;

// A window whose roots take 32 bits, away from the origin: level 0 keeps
// 4-byte codes, levels 1 to 16 8-byte codes, 17 on corners.
constexpr LatticeWindow kWindow{.first_column = 5, .first_row = 7, .columns = std::uint64_t{1} << 20,
                                .rows = std::uint64_t{1} << 12};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Three roots, among them the last of the window (every root bit set), and a
// chain of splits from it down to level 20, each keeping two to four
// children, so that every form holds squares.
SquarePool pool_in_every_form() {
    SquarePool pool(kBase, kWindow);
    pool.append_root(0, 0);
    pool.append_root(kWindow.columns - 1, kWindow.rows - 1);
    pool.append_root(3, 5);
    if (!test::pick_at(pool, 0, 1)) throw std::logic_error("no root to split");
    for (std::uint64_t level = 1; level <= 20; ++level) {
        test::split_last_pick(pool, level, level % 2 ? 0b1111u : 0b0110u);
        if (level < 20 && !test::pick_at(pool, level, 0)) throw std::logic_error("no child to split");
    }
    return pool;
}

std::vector<std::byte> saved(const SquarePool& pool) {
    SavedWordsWriter out;
    pool.save(out);
    return std::move(out).take();
}

SquarePool restored(const std::vector<std::byte>& bytes, LatticeWindow window = kWindow) {
    SavedWordsReader in(bytes, kRefusal);
    SquarePool pool = SquarePool::restore(in, kBase, window);
    if (!in.at_end()) throw std::logic_error("restore left bytes unread");
    return pool;
}

void put_word(std::vector<std::byte>& bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t b = 0; b < 8; ++b) bytes.at(at + b) = static_cast<std::byte>(value >> (8 * b));
}

TEST(SavedPool, EveryFormComesBackAsItWas) {
    const SquarePool pool = pool_in_every_form();
    ASSERT_EQ(pool.form(0), SquarePool::Form::code32);
    ASSERT_EQ(pool.form(1), SquarePool::Form::code64);
    ASSERT_EQ(pool.form(17), SquarePool::Form::corner);
    const std::vector<std::byte> bytes = saved(pool);
    const SquarePool back = restored(bytes);
    ASSERT_EQ(back.level_count(), pool.level_count());
    EXPECT_EQ(bits(back.total_area()), bits(pool.total_area()));
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        ASSERT_EQ(back.count(level), pool.count(level));
        ASSERT_GT(pool.count(level), 0u);
        const std::vector<Corner> want = pool.corners(level);
        const std::vector<Corner> got = back.corners(level);
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(bits(got[k].x), bits(want[k].x)) << "square " << k;
            EXPECT_EQ(bits(got[k].y), bits(want[k].y)) << "square " << k;
        }
    }
    // Written again, the restored pool gives the very bytes it was read from.
    EXPECT_EQ(saved(back), bytes);
}

// The total is the running sum's own bits, not one formed again from the
// counts: picks by u across the whole total then take the same squares, and
// the children of each split land in the same places, in every form.
TEST(SavedPool, RestoredPoolPicksAndSplitsAsTheOriginal) {
    SquarePool original = pool_in_every_form();
    SquarePool back = restored(saved(original));
    for (unsigned pass = 0; pass < 60; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const double fraction = static_cast<double>((pass * 37u + 11u) % 64u) / 64.0;
        ASSERT_EQ(bits(back.total_area()), bits(original.total_area()));
        const std::optional<Square> want = original.pick_square(fraction * original.total_area());
        const std::optional<Square> got = back.pick_square(fraction * back.total_area());
        ASSERT_EQ(placed(got), placed(want));
        if (!want) break;
        const unsigned which = pass % 16u;
        test::split_last_pick(original, want->level() + 1, which);
        test::split_last_pick(back, got->level() + 1, which);
    }
    EXPECT_EQ(saved(back), saved(original));
}

TEST(SavedPool, APoolWithNoSquareComesBackEmpty) {
    const SquarePool pool(kBase, LatticeWindow{.columns = 0, .rows = 0});
    const std::vector<std::byte> bytes = saved(pool);
    SquarePool back = restored(bytes, LatticeWindow{.columns = 0, .rows = 0});
    EXPECT_EQ(back.level_count(), 1u);
    EXPECT_EQ(back.square_count(), 0u);
    EXPECT_EQ(bits(back.total_area()), bits(0.0));
    EXPECT_FALSE(back.pick_square(0.0).has_value());
}

// The layout: the total (8 bytes), the number of levels (8), then level 0's
// form (8), count (8) and its two 4-byte codes, then level 1's form.
TEST(SavedPool, BytesNoSuchPoolWroteAreRefused) {
    const std::vector<std::byte> bytes = saved(pool_in_every_form());
    constexpr std::size_t kLevels = 8, kLevel0Form = 16, kLevel0Count = 24, kLevel1Form = 32 + 2 * 4;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::byte>&)> change;
        LatticeWindow window;
    };
    const Case cases[] = {
        {"cut short by a byte", [](std::vector<std::byte>& b) { b.pop_back(); }, kWindow},
        {"no bytes", [](std::vector<std::byte>& b) { b.clear(); }, kWindow},
        {"no level", [&](std::vector<std::byte>& b) { put_word(b, kLevels, 0); }, kWindow},
        {"more levels than any fill makes",
         [&](std::vector<std::byte>& b) { put_word(b, kLevels, SquarePool::kMaxSavedLevels + 1); }, kWindow},
        {"level 0 as 8-byte codes", [&](std::vector<std::byte>& b) { put_word(b, kLevel0Form, 1); }, kWindow},
        {"level 1 as corners", [&](std::vector<std::byte>& b) { put_word(b, kLevel1Form, 2); }, kWindow},
        {"a count beyond the bytes", [&](std::vector<std::byte>& b) { put_word(b, kLevel0Count, 1u << 30); },
         kWindow},
        // One row fewer keeps the roots' bits and so every form, but leaves
        // the last root's row, and its children's, outside.
        {"a root's row outside the window", [](std::vector<std::byte>&) {},
         LatticeWindow{kWindow.first_column, kWindow.first_row, kWindow.columns, kWindow.rows - 1}},
        {"a root's column outside the window", [](std::vector<std::byte>&) {},
         LatticeWindow{kWindow.first_column, kWindow.first_row, kWindow.columns - 1, kWindow.rows}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> changed = bytes;
        c.change(changed);
        try {
            (void)restored(changed, c.window);
            ADD_FAILURE() << "the bytes were taken";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_STREQ(refusal.what(), kRefusal);
        }
    }
}

}  // namespace
}  // namespace quorvel
