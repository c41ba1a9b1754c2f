#include "tiles/saved_tile.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "engine/growth.hpp"

namespace quorvel::tiles {
namespace {

// "QVTILE01" as a little-endian word: the format's name and version.
constexpr std::uint64_t kMagic = 0x3130454C49545651ull;
// Deeper levels have squares of side 0 long before this.
constexpr std::uint64_t kMaxLevels = 2048;

class Writer {
public:
    void word(std::uint64_t value) {
        for (int b = 0; b < 8; ++b) bytes_.push_back(static_cast<std::byte>(value >> (8 * b)));
    }
    void number(double value) { word(std::bit_cast<std::uint64_t>(value)); }
    std::vector<std::byte> take() { return std::move(bytes_); }

private:
    std::vector<std::byte> bytes_;
};

class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::uint64_t word() {
        if (bytes_.size() - at_ < 8) refuse();
        std::uint64_t value = 0;
        for (int b = 0; b < 8; ++b) value |= static_cast<std::uint64_t>(bytes_[at_ + b]) << (8 * b);
        at_ += 8;
        return value;
    }
    double number() { return std::bit_cast<double>(word()); }
    // A count of items of `size` bytes each that the rest of the bytes can hold.
    std::uint64_t count(std::uint64_t size) {
        const std::uint64_t value = word();
        if (value > (bytes_.size() - at_) / size) refuse();
        return value;
    }
    bool at_end() const noexcept { return at_ == bytes_.size(); }
    [[noreturn]] static void refuse() {
        throw std::invalid_argument("quorvel::Tile::restore: the bytes are not a saved tile of this tiling");
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

void write_header(Writer& out, const TileLayout& layout, const Schedule& schedule) {
    out.word(kMagic);
    out.number(layout.width);
    out.number(layout.height);
    out.number(layout.r);
    out.word(layout.squares_per_tile);
    out.word(schedule.rounds);
    out.number(schedule.ratio);
    out.word(static_cast<std::uint64_t>(schedule.order));
}

}  // namespace

std::vector<std::byte> save_tile(const TileState& tile, const TileLayout& layout, const Schedule& schedule) {
    Writer out;
    write_header(out, layout, schedule);
    out.word(tile.column());
    out.word(tile.row());
    out.word(tile.rounds_done());
    out.number(tile.start_area());
    const RandomStream::Saved rng = tile.rng().saved();
    for (std::uint32_t word : rng.key) out.word(word);
    out.word(rng.nonce);
    out.word(rng.values_taken);
    const SquarePool& pool = tile.pool();
    out.number(pool.total_area());
    out.word(pool.level_count());
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        const std::vector<Corner>& list = pool.list(level);
        out.word(list.size());
        for (const Corner& corner : list) {
            out.number(corner.x);
            out.number(corner.y);
        }
    }
    out.word(tile.points().size());
    for (const Point& p : tile.points()) {
        out.number(p.x);
        out.number(p.y);
    }
    return out.take();
}

TileState restore_tile(const TileLayout& layout, const Schedule& schedule, std::span<const std::byte> bytes) {
    Reader in(bytes);
    // The header must be this tiling's, word for word.
    {
        Writer header;
        write_header(header, layout, schedule);
        const std::vector<std::byte> wanted = header.take();
        if (bytes.size() < wanted.size() || !std::equal(wanted.begin(), wanted.end(), bytes.begin())) in.refuse();
        for (std::size_t k = 0; k < wanted.size() / 8; ++k) in.word();
    }
    const std::uint64_t column = in.word();
    const std::uint64_t row = in.word();
    if (column >= layout.columns || row >= layout.rows) in.refuse();
    const std::uint64_t rounds_done = in.word();
    if (rounds_done > schedule.rounds) in.refuse();
    TileState::Saved saved{SquarePool(layout.base_size), RandomStream::from_seed_u64(0), {}, in.number(),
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
    const double total_area = in.number();
    const std::uint64_t levels = in.word();
    if (levels == 0 || levels > kMaxLevels) in.refuse();
    saved.pool.restore_levels(levels);
    for (std::uint64_t level = 0; level < levels; ++level) {
        const std::uint64_t squares = in.count(16);
        for (std::uint64_t k = 0; k < squares; ++k) {
            const double x = in.number();
            const double y = in.number();
            saved.pool.restore_square(level, Corner{x, y});
        }
    }
    saved.pool.restore_total_area(total_area);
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
