#pragma once
// The table of known answers (known_answers.txt next to this header), read by
// the C++ tests and by the program that checks every build against it. Each
// run is a sampler's arguments with what its first generate call gives: the
// draws it takes, the number of points, the sha256 of the points packed as
// little-endian doubles x0, y0, x1, y1, ... and, for the small runs, the
// points themselves. The tiled fill's runs follow, with their tile side.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/geometry.hpp"
#include "sha256.hpp"

namespace quorvel::test {

struct KnownRun {
    double width, height, r;
    std::uint64_t seed;
    std::uint64_t draws;
    std::uint64_t count;
    std::string sha256;
    std::vector<Point> points;  // empty unless the table lists them
};

// A run of the tiled fill: quorvel::fill_tiled(width, height, r, seed) with
// the tile side given, its number of points, their sha256 as above and, for
// the small runs, the points themselves (tile by tile, as the fill returns them).
struct KnownTiledRun {
    double width, height, r, tile_side;
    std::uint64_t seed;
    std::uint64_t count;
    std::string sha256;
    std::vector<Point> points;
    bool periodic = false;  // a periodic box's fill: a line "periodic ..."
};

// A run of the tiled fill of a radius map (and a mask), the map named by a
// formula of check_known_answers.cpp, so the table needs no raster file.
struct KnownMapRun {
    std::string map;
    double width, height, tile_side;
    std::uint64_t seed;
    std::uint64_t count;
    std::string sha256;
};

struct KnownAnswers {
    std::vector<KnownRun> runs;
    std::vector<KnownTiledRun> tiled;
    std::vector<KnownMapRun> mapped;
};

inline double parse_double(const std::string& text) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size()) throw std::runtime_error("not a number in the known answers: " + text);
    return value;
}

// COUNT lines "X Y" of hex floats, after a line that ends in "points".
inline std::vector<Point> read_listed_points(std::istream& in, std::uint64_t count) {
    std::vector<Point> points;
    for (std::uint64_t n = 0; n < count; ++n) {
        std::string x, y;
        if (!(in >> x >> y)) throw std::runtime_error("the known answers end inside a list of points");
        points.push_back({parse_double(x), parse_double(y)});
    }
    return points;
}

// Lines "run WIDTH HEIGHT R SEED DRAWS COUNT SHA256 [points]" and
// "tiled WIDTH HEIGHT R TILE SEED COUNT SHA256 [points]" and the same with
// "periodic" for a periodic box's tiled fill; with "points", COUNT lines
// "X Y" of hex floats follow. "tiledmap MAP WIDTH HEIGHT TILE SEED COUNT
// SHA256" for a map's fill. '#' starts a comment line.
inline KnownAnswers read_whole_table(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the known answers in " + path);
    KnownAnswers table;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, width, height, r, listed;
        if (line.rfind("tiledmap ", 0) == 0) {
            std::string map, tile_side;
            KnownMapRun run{};
            fields >> kind >> run.map >> width >> height >> tile_side >> run.seed >> run.count >> run.sha256;
            if (fields.fail() || (fields >> listed, !listed.empty())) {
                throw std::runtime_error("malformed line in the known answers: " + line);
            }
            run.width = parse_double(width);
            run.height = parse_double(height);
            run.tile_side = parse_double(tile_side);
            table.mapped.push_back(std::move(run));
            continue;
        }
        fields >> kind >> width >> height >> r;
        if (kind == "tiled" || kind == "periodic") {
            std::string tile_side;
            KnownTiledRun run{};
            fields >> tile_side >> run.seed >> run.count >> run.sha256;
            const bool complete = !fields.fail();
            fields >> listed;
            if (!complete || !(listed.empty() || listed == "points")) {
                throw std::runtime_error("malformed line in the known answers: " + line);
            }
            run.width = parse_double(width);
            run.height = parse_double(height);
            run.r = parse_double(r);
            run.tile_side = parse_double(tile_side);
            run.periodic = kind == "periodic";
            if (!listed.empty()) run.points = read_listed_points(in, run.count);
            table.tiled.push_back(std::move(run));
            continue;
        }
        KnownRun run{};
        fields >> run.seed >> run.draws >> run.count >> run.sha256;
        const bool complete = !fields.fail();
        fields >> listed;
        if (kind != "run" || !complete || !(listed.empty() || listed == "points")) {
            throw std::runtime_error("malformed line in the known answers: " + line);
        }
        run.width = parse_double(width);
        run.height = parse_double(height);
        run.r = parse_double(r);
        if (!listed.empty()) run.points = read_listed_points(in, run.count);
        table.runs.push_back(std::move(run));
    }
    return table;
}

// The sequential sampler's runs alone.
inline std::vector<KnownRun> read_known_answers(const std::string& path) { return read_whole_table(path).runs; }

#if defined(QUORVEL_KNOWN_ANSWERS)
// The project's table, found where the build says it is.
inline const std::vector<KnownRun>& known_runs() {
    static const std::vector<KnownRun> runs = read_known_answers(QUORVEL_KNOWN_ANSWERS);
    return runs;
}

inline const KnownRun& known_run(double width, double height, double r, std::uint64_t seed) {
    for (const KnownRun& run : known_runs()) {
        if (run.width == width && run.height == height && run.r == r && run.seed == seed) return run;
    }
    throw std::runtime_error("no known answer for these arguments");
}
#endif

}  // namespace quorvel::test
