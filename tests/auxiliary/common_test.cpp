/*
 * Pins down two small helpers on hand-worked inputs: cmt::median has to return an element of its
 * input, or NaN for none, and cmt::rotate has to turn a point about the origin by an angle in
 * radians.
 */
#include "auxiliary/common.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// For {9, -1, 4, 4, 0}, sorted -1, 0, 4, 4, 9, the index 5 / 2 = 2 holds 4.
TEST(CmtMedian, TakesTheElementAtHalfTheCountNeverAMean) {
    struct Case {
        std::vector<float> values;
        float expected;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2, 4}, 3},  // even count: the upper middle value
        {{5}, 5},
        {{2, 2, 1}, 2},
        {{9, -1, 4, 4, 0}, 4},
    };
    for (const Case& c : cases) {
        // Work on a copy, so that the message below prints the first value as listed.
        std::vector<float> values = c.values;
        EXPECT_EQ(cmt::median(values), c.expected) << "first value " << c.values.front();
    }
}

TEST(CmtMedian, OfNothingIsNaN) {
    std::vector<float> none;
    EXPECT_TRUE(std::isnan(cmt::median(none)));
}

TEST(CmtRotate, PositiveAngleTurnsTheXAxisTowardsTheYAxis) {
    const cv::Point2f quarter = cmt::rotate(cv::Point2f(1, 0), static_cast<float>(CV_PI / 2));
    EXPECT_NEAR(quarter.x, 0.0f, 1e-6f);
    EXPECT_NEAR(quarter.y, 1.0f, 1e-6f);

    const cv::Point2f upright = cmt::rotate(cv::Point2f(0, 2), static_cast<float>(CV_PI / 2));
    EXPECT_NEAR(upright.x, -2.0f, 1e-6f);
    EXPECT_NEAR(upright.y, 0.0f, 1e-6f);

    const cv::Point2f same = cmt::rotate(cv::Point2f(3.5f, -7.25f), 0.0f);
    EXPECT_EQ(same, cv::Point2f(3.5f, -7.25f));
}

}  // namespace
