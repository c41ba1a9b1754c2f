// Saved tiles that were damaged, or made by hand: restore refuses them, or
// what it accepts goes on to a fill that keeps its guarantees.
//
// Every tile of a small tiling is saved after each of its steps; mutations of
// those bytes (bits flipped, bytes and words overwritten with random and
// special values, words swapped, bytes cut off, inserted or deleted) are
// restored. As damage, each must fail the checksum. With the checksum made
// right again (bytes made on purpose), each must be refused with
// std::invalid_argument or, when accepted, the fill must go on from there
// without any other exception to a set of finished tiles whose points are
// finite, in bounds and r apart. The mutations are seeded: the same cases on
// every run.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/geometry.hpp"
#include "engine_fixtures.hpp"
#include "tiles/tile_checksum.hpp"

namespace {

using quorvel::Point;
using quorvel::Tile;
using quorvel::TileIndex;
using quorvel::Tiling;

constexpr double kWidth = 13.0, kHeight = 12.5, kR = 1.0, kSide = 4.0;
constexpr std::uint64_t kSeed = 3;

using Bytes = std::vector<std::byte>;

// The fill by hand, one step at a time, from the tiles as they stood before
// `from_step`; every tile's neighbours are all other tiles' border points.
// For each tile, whether it took a step before it had finished: a tile that
// steps reads its neighbours' points, and refuses any closer than r to its own.
std::vector<bool> run_steps(const Tiling& tiling, std::vector<Tile>& tiles, std::uint32_t from_step) {
    std::vector<bool> stepped(tiles.size(), false);
    for (std::uint32_t step = from_step; step < tiling.schedule_steps(); ++step) {
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            Tile& tile = tiles[k];
            if (!tiling.works_in(tile.index(), step)) continue;
            if (!tile.finished()) stepped[k] = true;
            std::vector<Point> neighbours;
            for (const Tile& other : tiles) {
                if (&other != &tile) neighbours.insert(neighbours.end(), other.border_points().begin(), other.border_points().end());
            }
            tile.advance(neighbours);
        }
    }
    return stepped;
}

struct Snapshot {
    std::uint32_t step;  // the tiles as they stand after it
    std::size_t tile;    // the one saved
    Bytes saved;
    std::vector<Tile> tiles;
};

std::vector<Snapshot> snapshots(const Tiling& tiling) {
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) tiles.emplace_back(tiling, TileIndex{column, row}, kSeed);
    }
    std::vector<Snapshot> taken;
    // Every tile before any step, then after each step of the first two
    // rounds and of the last: fresh, young, finished and in between.
    for (std::uint32_t step = 0; step <= tiling.schedule_steps(); ++step) {
        if (step < 8 || step + 4 >= tiling.schedule_steps()) {
            for (std::size_t k = 0; k < tiles.size(); ++k) {
                std::vector<Tile> copies;
                for (const Tile& t : tiles) copies.push_back(t.clone());
                taken.push_back(Snapshot{step, k, tiles[k].save(), std::move(copies)});
            }
        }
        if (step == tiling.schedule_steps()) break;
        for (Tile& tile : tiles) {
            if (!tiling.works_in(tile.index(), step)) continue;
            std::vector<Point> neighbours;
            for (const Tile& other : tiles) {
                if (&other != &tile) neighbours.insert(neighbours.end(), other.border_points().begin(), other.border_points().end());
            }
            tile.advance(neighbours);
        }
    }
    return taken;
}

// The bytes changed in one of several ways, chosen by the generator's raw
// output (the same on every standard library, unlike its distributions).
Bytes mutated(const Bytes& bytes, std::mt19937_64& random) {
    Bytes out = bytes;
    const auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
    const std::size_t words = out.size() / 8;
    switch (random() % 8) {
        case 0:  // one bit
            out[pick(out.size())] ^= std::byte{static_cast<unsigned char>(1u << pick(8))};
            break;
        case 1:  // a few bytes
            for (int k = 0; k < 3; ++k) out[pick(out.size())] = static_cast<std::byte>(random());
            break;
        case 2: {  // a word to a value of note: NaN, infinity, the largest and smallest
            const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                       -1.0, 0.0, 1e300, 5e-324};
            const std::uint64_t integers[] = {0, 1, 2, 64, 0xFFFFFFFFull, ~0ull, 1ull << 62};
            const bool as_double = random() % 2 == 0;
            std::uint64_t value = 0;
            if (as_double) {
                std::memcpy(&value, &specials[pick(std::size(specials))], 8);
            } else {
                value = integers[pick(std::size(integers))];
            }
            std::memcpy(out.data() + 8 * pick(words), &value, 8);
            break;
        }
        case 3: {  // a word to random bits
            const std::uint64_t value = random();
            std::memcpy(out.data() + 8 * pick(words), &value, 8);
            break;
        }
        case 4: {  // two words swapped (two points, two codes, a point and a count)
            const std::size_t a = 8 * pick(words), b = 8 * pick(words);
            for (int k = 0; k < 8; ++k) std::swap(out[a + k], out[b + k]);
            break;
        }
        case 5:  // cut short
            out.resize(pick(out.size()));
            break;
        case 6:  // a byte put in
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), static_cast<std::byte>(random()));
            break;
        default: {  // a stretch taken out
            const std::size_t at = pick(out.size());
            const std::size_t length = 1 + pick(std::min<std::size_t>(24, out.size() - at));
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + length));
            break;
        }
    }
    return out;
}

// The checksum made right again over whatever the bytes now hold.
Bytes rechecked(Bytes bytes) {
    if (bytes.size() < 8) return bytes;
    const std::uint64_t sum = quorvel::tiles::tile_checksum(std::span<const std::byte>(bytes).first(bytes.size() - 8));
    for (int b = 0; b < 8; ++b) bytes[bytes.size() - 8 + b] = static_cast<std::byte>(sum >> (8 * b));
    return bytes;
}

// The words after the format's name: the kind of fill (0: an open rectangle
// with one r, 1: a periodic box), then width, height, r, squares per tile and the schedule's
// rounds. Bytes of an earlier format, of another kind of fill or of another
// schedule are refused, whatever their checksum says.
TEST(SavedTile, AnotherFormatKindOfFillOrScheduleIsRefusedWithItsChecksumRight) {
    const Tiling tiling(kWidth, kHeight, kR, kSide);
    Tile tile(tiling, TileIndex{1, 1}, kSeed);
    tile.advance();
    const Bytes saved = tile.save();
    const auto word_at = [&](std::size_t k) {
        std::uint64_t value = 0;
        std::memcpy(&value, saved.data() + 8 * k, 8);
        return value;
    };
    ASSERT_EQ(std::memcmp(saved.data(), "QVTILE05", 8), 0);
    EXPECT_EQ(word_at(1), 0u);   // this fill's kind
    EXPECT_EQ(word_at(6), 17u);  // the schedule's rounds
    const auto tag = [](const char* name) {
        std::uint64_t value = 0;
        std::memcpy(&value, name, 8);
        return value;
    };
    struct Case {
        const char* what;
        std::size_t word;
        std::uint64_t value;
        const char* refusal;
    };
    const Case cases[] = {
        {"the format before", 0, tag("QVTILE04"), "another format"},
        {"the format before that", 0, tag("QVTILE03"), "another format"},
        {"a periodic box's, this tiling being open", 1, 1, "another kind of fill"},
        {"a radius map", 1, 2, "another kind of fill"},
        {"both", 1, 3, "another kind of fill"},
        {"a kind not known yet", 1, std::uint64_t{1} << 63, "another kind of fill"},
        {"a schedule of other rounds", 6, 16, "another tiling"},
    };
    // Unchanged but for the checksum made again, the bytes restore.
    EXPECT_EQ(Tile::restore(tiling, kSeed, rechecked(saved)).save(), saved);
    for (const Case& c : cases) {
        Bytes changed = saved;
        std::memcpy(changed.data() + 8 * c.word, &c.value, 8);
        try {
            (void)Tile::restore(tiling, kSeed, rechecked(changed));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.refusal), std::string::npos)
                << c.what << ": " << refusal.what();
        }
    }
}

TEST(SavedTile, DamagedBytesFailTheirChecksumAndBytesMadeByHandKeepTheFillsGuarantees) {
    const Tiling tiling(kWidth, kHeight, kR, kSide);
    ASSERT_EQ(tiling.tile_count(), 9u);
    const std::vector<Snapshot> taken = snapshots(tiling);
    std::mt19937_64 random(20270104);
    constexpr int kMutations = 10000;
    int made_refused = 0, made_accepted = 0;
    for (int n = 0; n < kMutations; ++n) {
        const Snapshot& at = taken[random() % taken.size()];
        const Bytes changed = mutated(at.saved, random);
        if (changed == at.saved) continue;
        // As damage.
        try {
            (void)Tile::restore(tiling, kSeed, changed);
            ADD_FAILURE() << "damaged bytes accepted, mutation " << n;
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("checksum"), std::string::npos) << refusal.what();
        }
        // As bytes made on purpose.
        const Bytes made = rechecked(changed);
        std::vector<Tile> tiles;
        try {
            Tile restored = Tile::restore(tiling, kSeed, made);
            // The seed is restore's to check; which tile and which step it
            // should be at only the scheduler knows, and it compares index()
            // and advances() with them as a receiver of any message would.
            if (!(restored.index() == at.tiles[at.tile].index()) ||
                restored.advances() != at.tiles[at.tile].advances()) {
                ++made_refused;
                continue;
            }
            for (const Tile& t : at.tiles) tiles.push_back(t.clone());
            tiles[at.tile] = std::move(restored);
        } catch (const std::invalid_argument&) {
            ++made_refused;
            continue;
        }
        // The fill refuses it when a step reads the tile's points with others
        // closer than r; anything but std::invalid_argument (a PanicError, a
        // failed draw, an exception of the engine) fails the test here.
        std::vector<bool> stepped;
        try {
            stepped = run_steps(tiling, tiles, at.step);
        } catch (const std::invalid_argument&) {
            ++made_refused;
            continue;
        }
        ++made_accepted;
        std::vector<Point> points;
        for (const Tile& tile : tiles) {
            ASSERT_TRUE(tile.finished()) << "mutation " << n;
            points.insert(points.end(), tile.points().begin(), tile.points().end());
        }
        const double base = kR / quorvel::kSqrt2;
        for (const Point& p : points) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 && p.x < kWidth + base &&
                        p.y < kHeight + base)
                << "mutation " << n << ": (" << p.x << ", " << p.y << ")";
        }
        // The tile made by hand keeps r from every tile that read its points
        // after restore: itself, when it stepped again (it reads them all),
        // or each tile that stepped. Against a neighbour that had finished
        // and a tile that never steps again, nothing of the fill reads its
        // points: there only the checksum vouches for them.
        ASSERT_TRUE(quorvel::test::keeps_distance(tiles[at.tile].points(), kR * kR)) << "mutation " << n;
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            if (k == at.tile || !(stepped[at.tile] || stepped[k])) continue;
            std::vector<Point> pair(tiles[at.tile].points().begin(), tiles[at.tile].points().end());
            pair.insert(pair.end(), tiles[k].points().begin(), tiles[k].points().end());
            ASSERT_TRUE(quorvel::test::keeps_distance(pair, kR * kR)) << "mutation " << n << ", tile " << k;
        }
        std::vector<Point> others;
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            if (k != at.tile) others.insert(others.end(), tiles[k].points().begin(), tiles[k].points().end());
        }
        ASSERT_TRUE(quorvel::test::keeps_distance(others, kR * kR)) << "mutation " << n;
    }
    // The cases reach both ways out of restore (fixed by the seed above).
    EXPECT_GT(made_refused, 0);
    EXPECT_GT(made_accepted, 0);
    std::printf("bytes made by hand: %d refused, %d accepted\n", made_refused, made_accepted);
}

}  // namespace
