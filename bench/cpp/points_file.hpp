#pragma once
// A fill's points in the file format that bench/digests.py hashes and numpy's
// fromfile reads as "<f8": little-endian doubles x0, y0, x1, y1, ...

#include <quorvel_sampling/point.hpp>

#include <bit>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace bench {

// The points as little-endian doubles x0, y0, x1, y1, ..., into `path`.
inline bool write_points(const std::string& path, std::span<const quorvel::Point> points) {
    std::ofstream out(path, std::ios::binary);
    for (const quorvel::Point& p : points) {
        for (const double value : {p.x, p.y}) {
            std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
            char bytes[8];
            for (char& byte : bytes) {
                byte = static_cast<char>(bits & 0xFF);
                bits >>= 8;
            }
            out.write(bytes, sizeof bytes);
        }
    }
    return static_cast<bool>(out);
}

}  // namespace bench
