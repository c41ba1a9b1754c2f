#include "tiles/saved_tile.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/growth.hpp"
#include "engine/saved_words.hpp"

namespace quorvel::tiles {
namespace {

// "QVTILE04" as a little-endian word: the format's name and version (02:
// the pool's lists as the pool holds them, codes included; 03: which stops;
// 04: the lattice's lines left over shared out among the tiles, and the
// default's 17 rounds, so that no saved tile of an earlier cut or table of
// stops is taken for one of these).
constexpr std::uint64_t kMagic = 0x3430454C49545651ull;
constexpr const char* kNotASavedTile = "quorvel::Tile::restore: the bytes are not a saved tile of this tiling";

void write_header(SavedWordsWriter& out, const TileLayout& layout, const Schedule& schedule) {
    out.word(kMagic);
    out.number(layout.width);
    out.number(layout.height);
    out.number(layout.r);
    out.word(layout.squares_per_tile);
    out.word(schedule.rounds);
    out.number(schedule.ratio);
    // Which stops: 1 the default's table, 0 the ratio's powers, 2 another
    // table (a measuring tool's, saved and restored within one process).
    out.word(schedule.stops == kRoundStops ? 1 : schedule.stops == nullptr ? 0 : 2);
    out.word(static_cast<std::uint64_t>(schedule.order));
}

}  // namespace

std::vector<std::byte> save_tile(const TileState& tile, const TileLayout& layout, const Schedule& schedule) {
    SavedWordsWriter out;
    write_header(out, layout, schedule);
    out.word(tile.column());
    out.word(tile.row());
    out.word(tile.rounds_done());
    out.number(tile.start_area());
    const RandomStream::Saved rng = tile.rng().saved();
    for (std::uint32_t word : rng.key) out.word(word);
    out.word(rng.nonce);
    out.word(rng.values_taken);
    tile.pool().save(out);
    out.word(tile.points().size());
    for (const Point& p : tile.points()) {
        out.number(p.x);
        out.number(p.y);
    }
    return std::move(out).take();
}

TileState restore_tile(const TileLayout& layout, const Schedule& schedule, std::span<const std::byte> bytes) {
    SavedWordsReader in(bytes, kNotASavedTile);
    // The header must be this tiling's, word for word.
    {
        SavedWordsWriter header;
        write_header(header, layout, schedule);
        const std::vector<std::byte> wanted = std::move(header).take();
        if (bytes.size() < wanted.size() || !std::equal(wanted.begin(), wanted.end(), bytes.begin())) in.refuse();
        for (std::size_t k = 0; k < wanted.size() / 8; ++k) in.word();
    }
    const std::uint64_t column = in.word();
    const std::uint64_t row = in.word();
    if (column >= layout.columns || row >= layout.rows) in.refuse();
    const std::uint64_t rounds_done = in.word();
    if (rounds_done > schedule.rounds) in.refuse();
    TileState::Saved saved{SquarePool(), RandomStream::from_seed_u64(0), {}, in.number(),
                           static_cast<std::uint32_t>(rounds_done)};
    RandomStream::Saved rng{};
    for (std::uint32_t& word : rng.key) {
        const std::uint64_t value = in.word();
        if (value > 0xFFFFFFFFu) in.refuse();
        word = static_cast<std::uint32_t>(value);
    }
    rng.nonce = in.word();
    rng.values_taken = in.word();
    if (rng.values_taken > (std::uint64_t{1} << 62)) in.refuse();
    saved.rng = RandomStream::from_saved(rng);
    // The pool's codes name columns and rows of this tile's window.
    saved.pool = SquarePool::restore(in, layout.base_size, layout.squares_of(column, row).lattice_window());
    const std::uint64_t points = in.count(16);
    reserve_total(saved.points, points);
    for (std::uint64_t k = 0; k < points; ++k) {
        const double x = in.number();
        const double y = in.number();
        saved.points.push_back(Point{x, y});
    }
    if (!in.at_end()) in.refuse();
    TileState tile(layout, schedule, column, row, 0);
    tile.restore(std::move(saved));
    return tile;
}

}  // namespace quorvel::tiles
