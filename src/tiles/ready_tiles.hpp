#pragma once
// Which tile of a tiled fill may take its next step, and which of those goes
// first: the rule that lets the fill run without a barrier between the
// schedule's steps. A tile may take step s once every neighbour (up to eight,
// corners included) has taken all of its steps before s, that is once each
// neighbour's next step lies beyond s. No neighbour can have gone further
// meanwhile (it would have had to wait for this tile), so the step sees
// exactly the neighbours' states that the step-by-step order gives it.
//
// Of the ready tiles the lowest row goes first, then the earlier step, then
// the lower index: the fill moves up the rectangle as a band a few rows of
// tiles deep, tiles above it hold nothing yet and the rows below it are
// finished and handed out. No two neighbours are ever ready or running at
// once (each would wait for the other), so no more tiles than most_at_once()
// can keep workers busy.
//
// This is bookkeeping only, without threads or locks: the fill's workers call
// it under their lock.

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "tiles/layout.hpp"

namespace quorvel::tiles {

class ReadyTiles {
public:
    // `next_steps[i]` is the step that tile i (row by row from y = 0, each
    // from x = 0) takes next, `step_count` once it has finished.
    ReadyTiles(const TileLayout& layout, std::uint32_t step_count, std::vector<std::uint32_t> next_steps);

    bool empty() const noexcept { return ready_.empty(); }
    // The ready tile that goes first, out of the queue and running until
    // done(). Only when !empty().
    std::uint64_t take();
    // Tile i, taken, has taken its step and takes `next_step` next (the step
    // count once it has finished). It and those of its neighbours that are
    // ready now are queued; how many were.
    unsigned done(std::uint64_t i, std::uint32_t next_step);

    // The most tiles that can be ready or running at once: no two of them are
    // neighbours, which leaves at most one of each 2 x 2 block, the blocks
    // counted from the first column and row; as many as the first step has.
    static std::uint64_t most_at_once(const TileLayout& layout) noexcept {
        return ((layout.columns + 1) / 2) * ((layout.rows + 1) / 2);
    }

private:
    using Entry = std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>;  // row, step, tile

    // Queues tile i if it may take its next step now; whether it did.
    bool enqueue_if_ready(std::uint64_t i);
    // Of a periodic box the rows wrap, and the first waits for the last as
    // for the second: its rows go by their distance from the first either
    // way round, so that the fill moves out from it in both directions as
    // two bands and the rows behind them finish (their squares freed) rather
    // than every row of the box holding squares to the end.
    Entry entry_of(std::uint64_t i) const noexcept {
        const std::uint64_t row = i / columns_;
        return {layout_.periodic ? std::min(row, layout_.rows - row) : row, next_step_[i], i};
    }

    const TileLayout& layout_;
    std::uint64_t columns_;
    std::uint32_t step_count_;
    std::vector<std::uint32_t> next_step_;
    std::vector<bool> busy_;  // queued or running
    std::set<Entry> ready_;   // lowest row first (of a periodic box, nearest the first)
};

}  // namespace quorvel::tiles
