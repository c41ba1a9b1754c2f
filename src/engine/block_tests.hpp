#pragma once
// The two geometric tests against one accepted point (px, py), as scalar
// expressions: every vector form of the block scan computes exactly these,
// lane by lane.

#include <cmath>

namespace quorvel::block_tests {

// Is (x, y) strictly closer than r to the point?
struct Conflict {
    double x;
    double y;
    double r_squared;

    bool one(double px, double py) const noexcept {
        double dx = x - px;
        double dy = y - py;
        double dx2 = dx * dx;
        double dy2 = dy * dy;
        return dx2 + dy2 < r_squared;
    }
};

// Does the point's disk strictly contain the square with centre (cx, cy) and
// half side `half`, its farthest corner included?
struct Cover {
    double cx;
    double cy;
    double half;
    double r_squared;

    bool one(double px, double py) const noexcept {
        double ex = std::fabs(cx - px) + half;
        double ey = std::fabs(cy - py) + half;
        double ex2 = ex * ex;
        double ey2 = ey * ey;
        return ex2 + ey2 < r_squared;
    }
};

}  // namespace quorvel::block_tests
