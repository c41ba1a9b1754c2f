#include <gtest/gtest.h>

#include "engine/sampler_state.hpp"

namespace quorvel {
namespace {

TEST(Generate, ThreeByTwoSeed42) {
    auto created = SamplerState::create(3, 2, 1, 42);
    ASSERT_TRUE(created);
    SamplerState state = std::move(created).value();
    EXPECT_EQ(state.total_area(), 7.499999999999999);
    auto points = state.generate();
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[0], (Point{1.7979782386165004, 1.1571555687797639}));
    EXPECT_EQ(points[6], (Point{1.7031477223666305, 0.0844976689301192}));
}

TEST(Generate, TenByTenSeed7) {
    SamplerState state = SamplerState::create(10, 10, 1, 7).value();
    auto points = state.generate();
    ASSERT_EQ(points.size(), 84u);
    EXPECT_EQ(points.front(), (Point{0.21714279338329934, 4.343503923405475}));
    EXPECT_EQ(points.back(), (Point{6.5600665648706284, 6.814975031168162}));
}

}  // namespace
}  // namespace quorvel
