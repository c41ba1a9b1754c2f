#include "tiles/ready_tiles.hpp"

#include <utility>

namespace quorvel::tiles {

ReadyTiles::ReadyTiles(const TileLayout& layout, std::uint32_t step_count, std::vector<std::uint32_t> next_steps)
    : layout_(layout), columns_(layout.columns), step_count_(step_count), next_step_(std::move(next_steps)),
      busy_(next_step_.size(), false) {
    for (std::uint64_t i = 0; i < next_step_.size(); ++i) enqueue_if_ready(i);
}

std::uint64_t ReadyTiles::take() {
    const std::uint64_t i = std::get<2>(*ready_.begin());
    ready_.erase(ready_.begin());
    return i;
}

unsigned ReadyTiles::done(std::uint64_t i, std::uint32_t next_step) {
    busy_[i] = false;
    next_step_[i] = next_step;
    unsigned queued = enqueue_if_ready(i) ? 1 : 0;
    for_each_neighbour(layout_, i % columns_, i / columns_,
                       [&](std::uint64_t c, std::uint64_t r) { queued += enqueue_if_ready(r * columns_ + c) ? 1 : 0; });
    return queued;
}

bool ReadyTiles::enqueue_if_ready(std::uint64_t i) {
    if (busy_[i] || next_step_[i] >= step_count_) return false;
    bool ready = true;
    for_each_neighbour(layout_, i % columns_, i / columns_, [&](std::uint64_t c, std::uint64_t r) {
        ready = ready && next_step_[r * columns_ + c] > next_step_[i];
    });
    if (!ready) return false;
    busy_[i] = true;
    ready_.insert(entry_of(i));
    return true;
}

}  // namespace quorvel::tiles
