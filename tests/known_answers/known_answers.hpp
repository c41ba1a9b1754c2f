#pragma once
// The table of known answers (known_answers.txt next to this header), read by
// the C++ tests and by the program that checks every build against it. Each
// run is a sampler's arguments with what its first generate call gives: the
// draws it takes, the number of points, the sha256 of the points packed as
// little-endian doubles x0, y0, x1, y1, ... and, for the small runs, the
// points themselves.

#include <cstdint>
#include <cstdlib>
#include <fstream>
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

inline double parse_double(const std::string& text) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size()) throw std::runtime_error("not a number in the known answers: " + text);
    return value;
}

// Lines "run WIDTH HEIGHT R SEED DRAWS COUNT SHA256 [points]"; with "points",
// COUNT lines "X Y" of hex floats follow. '#' starts a comment line.
inline std::vector<KnownRun> read_known_answers(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the known answers in " + path);
    std::vector<KnownRun> runs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, width, height, r, listed;
        KnownRun run{};
        fields >> kind >> width >> height >> r >> run.seed >> run.draws >> run.count >> run.sha256;
        const bool complete = !fields.fail();
        fields >> listed;
        if (kind != "run" || !complete || !(listed.empty() || listed == "points")) {
            throw std::runtime_error("malformed line in the known answers: " + line);
        }
        run.width = parse_double(width);
        run.height = parse_double(height);
        run.r = parse_double(r);
        for (std::uint64_t n = 0; !listed.empty() && n < run.count; ++n) {
            std::string x, y;
            if (!(in >> x >> y)) throw std::runtime_error("the known answers end inside a list of points");
            run.points.push_back({parse_double(x), parse_double(y)});
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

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
