#pragma once
// A point of a sampled set: a plain pair of IEEE-754 binary64 doubles, x along
// the width and y along the height. The engine stores its points in this form,
// so the library hands them out without a copy.

namespace quorvel {

struct Point {
    double x;
    double y;
    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace quorvel
