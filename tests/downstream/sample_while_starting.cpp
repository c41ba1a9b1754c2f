// A program that makes its points while it starts, as a game keeps a table of
// positions made in a static initialiser: the sampler runs before main, and
// before any initialiser of the library has necessarily run. It prints the
// count and the digest of the points, and exits 1 unless a sampler made in
// main gives the same; a library whose dispatch is read before it is set up
// crashes here instead.
//
//     sample_while_starting

#include <quorvel_sampling/sampler.hpp>

#include <cstdio>
#include <span>
#include <string>

#include "sha256.hpp"

namespace {

std::string sampled() {
    quorvel::Sampler sampler(20.0, 20.0, 1.0, 7);
    const std::span<const quorvel::Point> points = sampler.generate();
    return std::to_string(points.size()) + " points, sha256 " + quorvel::test::points_sha256(points);
}

const std::string kWhileStarting = sampled();

}  // namespace

int main() {
    std::printf("20 x 20, r 1, seed 7, sampled while starting: %s\n", kWhileStarting.c_str());
    if (kWhileStarting != sampled()) {
        std::printf("a sampler made in main gives %s\n", sampled().c_str());
        return 1;
    }
    return 0;
}
