#pragma once
// What the C++ comparisons share: their command line (every option a flag
// and its value), the figures of an implementation on one square over its
// turns, the order of the turns and the clock that times a fill whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "table_text.hpp"

namespace bench {

// One implementation on one square: each turn's seconds, its points and the
// probes of its first fill farther than r from every point.
struct Measured {
    std::vector<double> seconds;
    std::uint64_t points = 0;
    std::uint64_t uncovered = 0;
};

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The implementation that runs in `slot` of turn `turn` of `count`: the order
// rotates from turn to turn, so that no implementation always runs first
// (in a cold cache) or after the same neighbour.
inline std::size_t in_turn(std::size_t slot, int turn, std::size_t count) {
    return (slot + static_cast<std::size_t>(turn)) % count;
}

// "a,b,c" as its items.
inline std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) items.push_back(item);
    return items;
}

// "100,300" as the squares' sides.
inline std::vector<int> parse_sizes(const std::string& text) {
    std::vector<int> sizes;
    for (const std::string& item : split_list(text)) sizes.push_back(std::stoi(item));
    return sizes;
}

// What each option does with its value, by flag ("--runs").
using OptionSetters = std::map<std::string, std::function<void(const std::string& value)>>;

// Reads the command line: every option is a flag followed by its value. 0
// when every option was known and had its value; otherwise the problem is on
// standard error and the exit status (2) is returned. A value the option
// cannot read throws, as std::stoi does.
inline int parse_options(int argc, char** argv, const OptionSetters& setters) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << flag << '\n';
            return 2;
        }
        const std::string value = argv[++i];
        const auto setter = setters.find(flag);
        if (setter == setters.end()) {
            std::cerr << "unknown option " << flag << '\n';
            return 2;
        }
        setter->second(value);
    }
    return 0;
}

// The turns' seconds as a JSON array.
inline void write_seconds(std::ostream& out, const std::vector<double>& seconds) {
    out << '[';
    for (std::size_t i = 0; i < seconds.size(); ++i) out << (i ? ", " : "") << number(seconds[i], 9);
    out << ']';
}

// Closes the figures' rows and the document; false, with the problem on
// standard error, when the file could not be written.
inline bool finish_rows(std::ostream& out, const std::string& path) {
    out << "\n  ]\n}\n";
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace bench
