// A terrazzo pattern as SVG, from C++: stones that never overlap.
//
//     terrazzo_svg [OUT.svg [WIDTH HEIGHT R SEED]]      (defaults: terrazzo.svg 120 80 2 3)
//
// Every point of the set becomes a stone of random size and colour. Points are
// at least r apart, so stones of radius at most r/2 never touch; the set is
// maximal, so no gap is wider than about 2r. Points can lie a little beyond
// the far edges of the rectangle; the SVG's view box cuts their stones off
// there, like a slab sawn to size. The same arguments give the same points as
// examples/terrazzo_svg.py.
//
// Build against an installed library:
//     find_package(quorvel_sampling 0.1 CONFIG REQUIRED)
//     add_executable(terrazzo_svg terrazzo_svg.cpp)
//     target_link_libraries(terrazzo_svg PRIVATE quorvel::sampling)

#include <quorvel_sampling/sampler.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <span>
#include <string>

namespace {

constexpr const char* kPalette[] = {"#b5523b", "#d9a441", "#3e6259", "#8c9a8e", "#f2e6d0", "#5a4a42"};

// The stones' sizes, shapes and colours: a fixed generator, converted by hand so
// that the picture is the same with every standard library.
class Decor {
public:
    explicit Decor(std::uint64_t seed) : engine_(seed) {}
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }  // [0, 1)
    int below(int n) { return static_cast<int>(unit() * n); }

private:
    std::mt19937_64 engine_;
};

// An irregular polygon around (x, y) that stays within `radius` of it.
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

int run(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "terrazzo.svg";
    double width = 120.0, height = 80.0, r = 2.0;
    std::uint64_t seed = 3;
    if (argc == 6) {
        width = std::stod(argv[2]);
        height = std::stod(argv[3]);
        r = std::stod(argv[4]);
        seed = std::stoull(argv[5]);
    } else if (argc != 1 && argc != 2) {
        std::cerr << "usage: terrazzo_svg [OUT.svg [WIDTH HEIGHT R SEED]]\n";
        return 2;
    }

    quorvel::Sampler sampler(width, height, r, seed);
    const std::span<const quorvel::Point> points = sampler.generate();

    std::ofstream out(path);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << width << ' ' << height << "\" width=\""
        << width * 6 << "\" height=\"" << height * 6 << "\">\n"
        << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\"#ece4d6\"/>\n";
    Decor decor(seed);
    for (const quorvel::Point& p : points) write_stone(out, p, r / 2 * (0.6 + 0.4 * decor.unit()), decor);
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
    } catch (const std::exception& failure) {  // a bad r, refused memory, an internal failure
        std::cerr << "terrazzo_svg: " << failure.what() << '\n';
        return 1;
    }
}
