// A terrazzo pattern as SVG, from C++: stones that never overlap.
//
//     terrazzo_svg [--out PATH] [--width W] [--height H] [--r R] [--seed SEED]
//
// (defaults: out/terrazzo.svg, 120 by 80, r 2, seed 3; --help prints this and
// writes nothing). Every point of the set becomes a stone of random size and
// colour. Points are at least r apart, so stones of radius at most r/2 never
// touch; the set is maximal, so no gap is wider than about 2r. Points can lie a
// little beyond the far edges of the rectangle; the SVG's view box cuts their
// stones off there, like a slab sawn to size.
//
// examples/terrazzo_svg.py takes the same arguments and writes the same bytes:
// the same points, the stones drawn from the same small generator in the same
// order, with the same arithmetic and the same number formats. (The corners go
// through the C library's cos and sin, as Python's math module does, so the two
// agree where both use the same C library.)
//
// Build against an installed library:
//     find_package(quorvel_sampling 0.1 CONFIG REQUIRED)
//     add_executable(terrazzo_svg terrazzo_svg.cpp)
//     target_link_libraries(terrazzo_svg PRIVATE quorvel::sampling)

#include <quorvel_sampling/sampler.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: terrazzo_svg [--out PATH] [--width W] [--height H] [--r R] [--seed SEED]\n";
constexpr const char* kPalette[] = {"#b5523b", "#d9a441", "#3e6259", "#8c9a8e", "#f2e6d0", "#5a4a42"};

// The stones' sizes, shapes and colours: SplitMix64, small enough to write the
// same way in Python, so that both examples draw the same stones.
class Decor {
public:
    explicit Decor(std::uint64_t seed) : state_(seed) {}
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    int below(int n) { return static_cast<int>(unit() * n); }

private:
    std::uint64_t next() {
        std::uint64_t z = state_ += 0x9e3779b97f4a7c15;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// A number as Python's format(value, "g") writes it.
std::string shortest(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// An irregular polygon around `centre` that stays within `radius` of it.
void write_stone(std::ostream& out, quorvel::Point centre, double radius, Decor& decor) {
    const int corners = 5 + decor.below(5);
    const double turn = decor.unit() * 2.0 * std::numbers::pi;
    out << "<polygon points=\"";
    for (int i = 0; i < corners; ++i) {
        const double angle = turn + 2.0 * std::numbers::pi * (i + 0.3 * decor.unit()) / corners;
        const double reach = radius * (0.75 + 0.25 * decor.unit());
        char corner[64];
        std::snprintf(corner, sizeof corner, "%s%.3f,%.3f", i == 0 ? "" : " ", centre.x + reach * std::cos(angle),
                      centre.y + reach * std::sin(angle));
        out << corner;
    }
    out << "\" fill=\"" << kPalette[decor.below(std::size(kPalette))] << "\"/>\n";
}

struct Options {
    std::string out = "out/terrazzo.svg";
    double width = 120.0, height = 80.0, r = 2.0;
    std::uint64_t seed = 3;
};

// The whole of `text` as a number, or nothing.
template <typename Number>
std::optional<Number> parse(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The options, as `--name VALUE` or `--name=VALUE`; nothing when they are wrong.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i], value;
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return std::nullopt;
        }
        bool valid = true;
        auto number = [&](double& field) {
            const auto parsed = parse<double>(value);
            if (parsed) field = *parsed;
            valid = parsed.has_value();
        };
        if (name == "--out") {
            options.out = value;
        } else if (name == "--width") {
            number(options.width);
        } else if (name == "--height") {
            number(options.height);
        } else if (name == "--r") {
            number(options.r);
        } else if (name == "--seed") {
            const auto parsed = parse<std::uint64_t>(value);
            if (parsed) options.seed = *parsed;
            valid = parsed.has_value();
        } else {
            valid = false;
        }
        if (!valid) return std::nullopt;
    }
    return options;
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    const auto& [path, width, height, r, seed] = *options;

    quorvel::Sampler sampler(width, height, r, seed);
    const std::span<const quorvel::Point> points = sampler.generate();

    if (const auto directory = std::filesystem::path(path).parent_path(); !directory.empty()) {
        std::filesystem::create_directories(directory);
    }
    std::ofstream out(path, std::ios::binary);  // "\n" as written, on Windows too
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << shortest(width) << ' ' << shortest(height)
        << "\" width=\"" << shortest(width * 6) << "\" height=\"" << shortest(height * 6) << "\">\n"
        << "<rect width=\"" << shortest(width) << "\" height=\"" << shortest(height) << "\" fill=\"#ece4d6\"/>\n";
    Decor decor(seed);
    for (const quorvel::Point& p : points) {
        const double radius = r / 2 * (0.6 + 0.4 * decor.unit());
        write_stone(out, p, radius, decor);
    }
    out << "</svg>\n";
    out.close();
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        return 1;
    }
    std::cout << points.size() << " stones; wrote " << path << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {  // a bad r, refused memory, a directory that cannot be made
        std::cerr << "terrazzo_svg: " << failure.what() << '\n';
        return 1;
    }
}
