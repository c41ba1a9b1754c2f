// How large a working set this process can keep in the caches: a chase of
// dependent loads over cache lines in a random cycle, in memory advised for
// huge pages (so that the TLB does not take part), for each size in turn.
// The time a load is flat while the lines fit a level of cache and steps up
// where they stop fitting; on a shared virtual machine that step can come far
// below the last-level cache the processor reports.
//
//     pointer_chase [--sizes-kib 256,512,...] [--loads N] [--repeats N]
//
// Prints a markdown table: each size, the nanoseconds a load (the median of
// the repeats) and the range.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/huge_pages.hpp"

namespace {

constexpr std::size_t kLineBytes = 64;

struct alignas(kLineBytes) Line {
    std::size_t next;
    char padding[kLineBytes - sizeof(std::size_t)];
};

struct AlignedFree {
    void operator()(Line* lines) const noexcept { ::operator delete[](lines, std::align_val_t{quorvel::platform::kHugePageBytes}); }
};

// The lines of `bytes` linked in one random cycle, so that every load's
// address depends on the load before and no prefetcher can guess it.
std::unique_ptr<Line[], AlignedFree> random_cycle(std::size_t bytes, std::mt19937_64& random) {
    const std::size_t count = bytes / kLineBytes;
    auto* memory = static_cast<Line*>(::operator new[](count * sizeof(Line), std::align_val_t{quorvel::platform::kHugePageBytes}));
    std::unique_ptr<Line[], AlignedFree> lines(memory);
    quorvel::platform::advise_huge_pages(memory, count * sizeof(Line));
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin() + 1, order.end(), random);
    for (std::size_t i = 0; i < count; ++i) lines[order[i]].next = order[(i + 1) % count];
    return lines;
}

double nanoseconds_a_load(const Line* lines, std::size_t loads) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < loads / 8; ++i) at = lines[at].next;  // the warm-up
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < loads; ++i) at = lines[at].next;
    const auto stop = std::chrono::steady_clock::now();
    volatile std::size_t sink = at;
    (void)sink;
    return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(loads);
}

std::vector<std::size_t> parse_list(const std::string& text) {
    std::vector<std::size_t> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) values.push_back(std::stoull(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes_kib{256, 512, 1024, 1536, 2048, 2560, 3072, 4096, 8192, 16384, 32768, 65536};
    std::size_t loads = 20'000'000;
    int repeats = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--sizes-kib") sizes_kib = parse_list(value);
        else if (flag == "--loads") loads = std::stoull(value);
        else if (flag == "--repeats") repeats = std::stoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    std::mt19937_64 random(20261221);
    std::printf("| working set | ns a load (median) | range |\n|---|---|---|\n");
    for (std::size_t kib : sizes_kib) {
        const auto lines = random_cycle(kib * 1024, random);
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) times.push_back(nanoseconds_a_load(lines.get(), loads));
        std::sort(times.begin(), times.end());
        std::printf("| %zu KiB | %.1f | %.1f to %.1f |\n", kib, times[times.size() / 2], times.front(), times.back());
        std::fflush(stdout);
    }
}
