/*
 * Checks the condensed distance layout and the linkage steps built from it. condensedL1 turns
 * points into the upper triangle row by row, MST_linkage_core reads that into a cluster_result
 * made for n - 1 steps, and expectSteps compares the steps in order.
 */
#include "auxiliary/fastcluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Condensed L1 distances of points on a plane, in the order MST_linkage_core reads them.
std::vector<float> condensedL1(const std::vector<std::pair<float, float>>& points) {
    // Four points give six values: (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
    std::vector<float> d;
    for (size_t i = 0; i < points.size(); ++i) {
        for (size_t j = i + 1; j < points.size(); ++j) {
            d.push_back(std::fabs(points[i].first - points[j].first) + std::fabs(points[i].second - points[j].second));
        }
    }
    return d;
}

void expectSteps(const cluster_result& result, const std::vector<node>& expected) {
    // Checked first because the loop indexes result.steps by the expected count.
    ASSERT_EQ(result.stepCount, static_cast<int32_t>(expected.size()));
    for (size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(result.steps[s].indexA, expected[s].indexA) << "step " << s;
        EXPECT_EQ(result.steps[s].indexB, expected[s].indexB) << "step " << s;
        EXPECT_EQ(result.steps[s].linkDistance, expected[s].linkDistance) << "step " << s;
    }
}

TEST(CondensedIndex, FollowsTheUpperTriangleRowByRowIn64Bits) {
    const int n = 6;
    int64_t position = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) EXPECT_EQ(condensedIndex(n, i, j), position++) << i << "," << j;
    }
    // The last pair of 70000 items lies beyond what a 32-bit index can hold.
    const int64_t big = 70000;
    // The value is 2449964999, above the signed 32-bit maximum of 2147483647.
    EXPECT_EQ(condensedIndex(big, big - 2, big - 1), big * (big - 1) / 2 - 1);
}

TEST(MSTLinkageCore, ThreePointsOnALineJoinInPrimsOrder) {
    const std::vector<float> d = {1, 3, 2};  // D(0,1), D(0,2), D(1,2)
    cluster_result result(2);
    MST_linkage_core(3, d.data(), result);
    // Point 2 lies 3 from point 0 but 2 from point 1, so it joins at 2.
    expectSteps(result, {{0, 1, 1}, {1, 2, 2}});
}

TEST(MSTLinkageCore, StepsComeInTheOrderPointsJoinNotByDistance) {
    // Two tight triangles far apart: the long link between them is found third.
    const std::vector<float> d = condensedL1({{0, 0}, {10, 0}, {0, 10}, {100, 100}, {110, 100}, {100, 110}});
    cluster_result result(5);
    MST_linkage_core(6, d.data(), result);
    // indexA is the point joined just before, not the one that gave the distance: point 2 lies 10
    // from point 0 and 20 from point 1, yet its step reads {1, 2, 10}.
    expectSteps(result, {{0, 1, 10}, {1, 2, 10}, {2, 3, 190}, {3, 4, 10}, {4, 5, 10}});
}

TEST(MSTLinkageCore, AnyNaNDistanceThrows) {
    const std::vector<float> base = condensedL1({{0, 0}, {4, 1}, {9, 3}, {2, 8}});
    for (size_t at = 0; at < base.size(); ++at) {
        std::vector<float> d = base;
        d[at] = std::numeric_limits<float>::quiet_NaN();
        cluster_result result(3);
        EXPECT_THROW(MST_linkage_core(4, d.data(), result), nan_error) << "NaN at " << at;
    }
}

TEST(MSTLinkageCore, InfiniteDistancesAreLegal) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> allInfinite = {inf, inf, inf};
    cluster_result result(2);
    ASSERT_NO_THROW(MST_linkage_core(3, allInfinite.data(), result));
    expectSteps(result, {{0, 1, inf}, {1, 2, inf}});
}

TEST(MSTLinkageCore, FewerThanTwoPointsGiveNoStep) {
    const float unused = 0;
    for (int n : {0, 1}) {
        // With n = 0 the result is built with -1, so a negative count has to be accepted too.
        cluster_result result(n - 1);
        MST_linkage_core(n, &unused, result);
        EXPECT_EQ(result.stepCount, 0);
    }
}

}  // namespace
