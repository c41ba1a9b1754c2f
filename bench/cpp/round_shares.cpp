// What share of a tile's points is placed by the time its squares' area has
// fallen to each of the fractions named: a lone tile of side W (no
// neighbours) run to that stop and then to the end, over seeds 1 to 8. The
// tiled fill's rounds are spaced by these shares (bench/round_stops.py): a
// round's bias at a border grows with the points that round places.
//
//     round_shares W F1 F2 ...      one line a fraction: F, share, density

#include <quorvel_sampling/tiles.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tiles/schedule.hpp"
#include "tiles/layout.hpp"
#include "tiles/tile_state.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: round_shares W F1 F2 ...\n");
        return 2;
    }
    constexpr std::uint64_t kSeeds = 8;
    const double side = std::atof(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const double fraction = std::atof(argv[i]);
        double before = 0, final = 0;
        for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
            // One tile larger than the square.
            quorvel::Tiling tiling(side, side, 1.0, side + 2.0);
            // Two rounds, the first stopping at the fraction asked for.
            quorvel::tiles::Schedule schedule;
            schedule.rounds = 2;
            schedule.stops = &fraction;
            quorvel::tiles::TileState tile(tiling.layout(), schedule, 0, 0, seed);
            tile.advance({});
            before += static_cast<double>(tile.points().size());
            tile.advance({});
            final += static_cast<double>(tile.points().size());
        }
        std::printf("%.17g %.6f %.6f\n", fraction, before / final, before / kSeeds / (side * side));
    }
    return 0;
}
