/*
 * Checks the numbers and boxes that CAsmsTracker reports, first on flat synthetic frames and then
 * on moving targets. Each tracker gets a first frame and box through init, then later frames
 * through processFrame, which returns a number and writes the box; the position carried from step
 * to step lives in the tracker, not in the caller's box. Flat frames give the tracker nothing to
 * follow, so size ratios, rounding and clamping can be compared with hand-computed values. The
 * sequence tests compare overlap with the true boxes against limits set below the measured
 * results.
 */
#include "auxiliary/AsmsTracker.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <vector>

namespace {

// Channel order is BGR, as in OpenCV's colour frames.
const cv::Scalar kBlue(200, 90, 30);
const cv::Scalar kRed(30, 40, 220);

// One colour everywhere: the target and its ring look the same, so nothing supports a move
// and every step keeps the box where and as large as it was.
cv::Mat uniformFrame(cv::Size size = cv::Size(160, 120)) {
    return cv::Mat(size, CV_8UC3, kBlue);
}

// Sets the box the next step starts from. init takes a whole-number cv::Rect, so fractional
// positions and sizes can only be placed this way, and only after init, which sets the box itself.
class AsmsTrackerProbe : public CAsmsTracker {
public:
    void placeLastBox(double x, double y, double width, double height) {
        m_lastBox.setBBox(x, y, width, height, 1.0, 1.0);
    }
};

TEST(AsmsTrackerResult, SizeRelativeToTheFirstBox) {
    struct Case {
        const char* name;
        cv::Rect2d last;  // the box the step starts from
        float expected;
    };
    // The expected value is the mean of the width and height ratios to the 40 x 20 first box:
    // (44/40 + 21/20) / 2 = (1.1 + 1.05) / 2 = 1.075.
    const std::vector<Case> cases = {
        {"unchanged", {10, 10, 40, 20}, 1.0f},
        {"44 x 21", {10, 10, 44, 21}, 1.075f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsmsTrackerProbe t;
        t.init(uniformFrame(), cv::Rect(10, 10, 40, 20));
        t.placeLastBox(c.last.x, c.last.y, c.last.width, c.last.height);
        cv::Rect box(-999, -999, 3, 3);  // only written
        const float result = t.processFrame(uniformFrame(), box);
        EXPECT_FLOAT_EQ(result, c.expected);
        EXPECT_EQ(t.getScale(), result);
        EXPECT_EQ(box.width, static_cast<int>(c.last.width));
        EXPECT_EQ(box.height, static_cast<int>(c.last.height));
    }
}

TEST(AsmsTrackerResult, CoordinatesRoundInSinglePrecisionHalvesToEven) {
    // Without support the centre keeps its place up to truncation, so the new left edge is
    // trunc(x + w/2) - w/2: 10.5, 11.5 and 11.49999999 for these boxes.
    struct Case {
        double x, width;
        int expectedX;
    };
    // The third case tells float from double: 11.49999999 would round to 11 as a double, but the
    // nearest float is 11.5, which goes to the even 12.
    const std::vector<Case> cases = {{10.5, 21, 10}, {11.5, 21, 12}, {11.5, 17.00000002, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << ", width " << c.width);
        AsmsTrackerProbe t;
        t.init(uniformFrame(), cv::Rect(10, 10, 40, 20));
        t.placeLastBox(c.x, 30, c.width, 20);
        cv::Rect box;
        t.processFrame(uniformFrame(), box);
        EXPECT_EQ(box.x, c.expectedX);
        EXPECT_EQ(box.width, static_cast<int>(std::lround(c.width)));
    }
}

TEST(AsmsTrackerResult, ClampedFirstBoxKeepsTheCallersSizeAsReference) {
    struct Case {
        const char* name;
        cv::Rect first;
        float expected;
    };
    // The clamped size is divided by the size the caller asked for. At x = -10 only 30 of 40
    // columns remain, giving (0.75 + 1) / 2 = 0.875. A box ending exactly at 160 or 120 loses one
    // column or row, hence 39 and 19.
    const std::vector<Case> cases = {
        {"inside", {20, 20, 40, 20}, 1.0f},
        {"over the left edge", {-10, 20, 40, 20}, (30.0f / 40.0f + 1.0f) / 2.0f},
        {"right edge on the border", {120, 20, 40, 20}, (39.0f / 40.0f + 1.0f) / 2.0f},
        {"bottom edge on the border", {20, 100, 40, 20}, (1.0f + 19.0f / 20.0f) / 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAsmsTracker t;
        t.init(uniformFrame(), c.first);
        EXPECT_EQ(t.getScale(), 1.0f);
        cv::Rect box;
        EXPECT_FLOAT_EQ(t.processFrame(uniformFrame(), box), c.expected);
    }
}

TEST(AsmsTrackerBadInput, NoModelGivesZeroConfidenceAndAZeroBox) {
    cv::Mat gray(120, 160, CV_8UC1, cv::Scalar(100));
    struct Case {
        const char* name;
        cv::Mat frame;
        cv::Rect first;
    };
    // The huge box has corners beyond the int range, so x + width cannot be formed in int. The
    // last two cases have a valid box and fail on the frame alone.
    const std::vector<Case> cases = {
        {"zero width", uniformFrame(), {10, 10, 0, 20}},
        {"zero height", uniformFrame(), {10, 10, 20, 0}},
        {"negative size", uniformFrame(), {50, 50, -20, -20}},
        {"outside the frame", uniformFrame(), {300, 300, 40, 40}},
        {"outside above the frame", uniformFrame(), {-100, -100, 40, 40}},
        {"huge box", uniformFrame(), {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX}},
        {"gray first frame", gray, {10, 10, 40, 20}},
        {"empty first frame", cv::Mat(), {10, 10, 40, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAsmsTracker t;
        t.init(c.frame, c.first);
        EXPECT_EQ(t.getScale(), 0.0f);
        // Two steps show that a usable frame after a failed init does not build a model. The box
        // starts non-zero so that leaving it unwritten would fail.
        for (int frame = 0; frame < 2; ++frame) {
            cv::Rect box(1, 2, 3, 4);
            EXPECT_EQ(t.processFrame(uniformFrame(), box), 0.0f);
            EXPECT_EQ(box, cv::Rect());
            EXPECT_EQ(t.getScale(), 0.0f);
        }
    }

    CAsmsTracker neverInitialised;
    cv::Rect box(1, 2, 3, 4);
    EXPECT_EQ(neverInitialised.getScale(), 0.0f);
    EXPECT_EQ(neverInitialised.processFrame(uniformFrame(), box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
}

TEST(AsmsTrackerBadInput, UnusableFrameKeepsTheBoxWithZeroConfidence) {
    cv::Mat first = uniformFrame();
    cv::rectangle(first, cv::Rect(60, 45, 31, 31), kRed, cv::FILLED);
    cv::Mat moved = uniformFrame();
    cv::rectangle(moved, cv::Rect(66, 45, 31, 31), kRed, cv::FILLED);
    cv::Mat gray;
    cv::cvtColor(moved, gray, cv::COLOR_BGR2GRAY);

    CAsmsTracker t;
    t.init(first, cv::Rect(60, 45, 30, 30));
    // The frames differ from the first in size, in channel count and by being empty. The box
    // starts out zero here, so the expected position must come from the tracker's own state.
    for (const cv::Mat& frame : {uniformFrame(cv::Size(320, 240)), gray, cv::Mat()}) {
        cv::Rect box;
        EXPECT_EQ(t.processFrame(frame, box), 0.0f);
        EXPECT_EQ(box, cv::Rect(60, 45, 30, 30));
    }
    cv::Rect box;
    EXPECT_GT(t.processFrame(moved, box), 0.9f);
    // The moved square is centred near 81; a box left at its old centre of 75 would miss the
    // tolerance.
    EXPECT_NEAR(box.x + box.width / 2.0, 66 + 15, 2.0);
}

// A coloured target over a cool, cluttered background that moves across the frame while it
// grows to 1.7 times its size and shrinks again.
zorvi_test::GeneratedSequence translatingAndScaling() {
    zorvi_test::SequenceSpec spec;
    spec.look = zorvi_test::TargetLook::Coloured;
    spec.frameCount = 90;
    const float w = static_cast<float>(spec.frameSize.width), h = static_cast<float>(spec.frameSize.height);
    // Entries hold frame index, position and size; widths 40, 68 and 36 give the ratios 1.7 and
    // 0.9.
    spec.path = {{0, {0.30f * w, 0.40f * h}, {40, 32}},
                 {45, {0.60f * w, 0.55f * h}, {68, 54}},
                 {89, {0.45f * w, 0.45f * h}, {36, 29}}};
    return zorvi_test::generateSequence(spec);
}

TEST(AsmsTrackerEndToEnd, FollowsATranslatingAndScalingColouredTarget) {
    const zorvi_test::GeneratedSequence seq = translatingAndScaling();
    CAsmsTracker t;
    cv::Rect box = seq.truthRect(0);
    t.init(seq.frames[0], box);

    std::vector<cv::Rect2f> tracked, truth;
    std::vector<float> scales;
    // Frame 0 went into init, so index i in the collected vectors belongs to frame i + 1.
    for (size_t f = 1; f < seq.frames.size(); ++f) {
        scales.push_back(t.processFrame(seq.frames[f], box));
        tracked.emplace_back(box);
        truth.push_back(seq.truth[f]);
    }
    // Measured: mean overlap 0.75, never below 0.57.
    EXPECT_GT(zorvi_test::meanOverlap(tracked, truth), 0.68);
    for (size_t i = 0; i < tracked.size(); ++i) {
        EXPECT_GT(zorvi_test::overlap(tracked[i], truth[i]), 0.45) << "frame " << i + 1;
    }
    // The reported scale rises while the target grows (to 1.7) and falls as it shrinks back
    // (to 0.9). Measured: 1.29 at the largest size, 1.10 at the end.
    const float atLargest = scales[44];
    // Index 44 is frame 45, where the path reaches its largest size; index 9 is frame 10, early in
    // the growth.
    EXPECT_GT(atLargest, 1.2f);
    EXPECT_GT(atLargest, scales[9] + 0.1f);
    EXPECT_LT(scales.back(), atLargest - 0.1f);
}

TEST(AsmsTrackerEndToEnd, CrossingPedestrian) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    CAsmsTracker t;
    cv::Rect box = seq.truthRect(0);
    // Colour is requested explicitly because a one-channel first frame leaves the tracker without
    // a model.
    t.init(seq.frame(0, cv::IMREAD_COLOR), box);
    std::vector<cv::Rect2f> tracked, truth;
    for (size_t f = 1; f < seq.size(); ++f) {
        t.processFrame(seq.frame(f, cv::IMREAD_COLOR), box);
        tracked.emplace_back(box);
        truth.push_back(seq.truth[f]);
    }
    EXPECT_GT(zorvi_test::meanOverlap(tracked, truth), 0.58);  // measured 0.65
}

}  // namespace
