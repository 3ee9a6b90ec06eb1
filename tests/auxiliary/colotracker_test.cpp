#include "auxiliary/colotracker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const cv::Scalar kBlue(200, 90, 30);
const cv::Scalar kRed(30, 40, 220);
const cv::Scalar kYellow(40, 220, 230);
const cv::Scalar kGreen(60, 200, 40);
const cv::Size kFrame(160, 120);

// Gives the tests the tracker's state and its size rules.
class ColorTrackerProbe : public ColorTracker {
public:
    using ColorTracker::hasModel;
    using ColorTracker::sizePulledTowardsAnchor;
    using ColorTracker::smoothedSize;

    const BBox& lastBox() const { return m_lastBox; }
    double anchorWidth() const { return m_anchorWidth; }
    double anchorHeight() const { return m_anchorHeight; }
    double backgroundRatio() const { return m_backgroundRatio; }
    const Histogram& targetModel() const { return m_targetHist; }
    const Histogram& backgroundModel() const { return m_backgroundHist; }

    std::unique_ptr<BBox> trackFromLastBox(const cv::Mat& frame) {
        const BBox& b = m_lastBox;
        return std::unique_ptr<BBox>(track(frame, b.x, b.y, b.x + b.width, b.y + b.height));
    }
};

cv::Mat scene(const cv::Rect& target, const cv::Scalar& colour = kRed, cv::Size size = kFrame) {
    cv::Mat frame(size, CV_8UC3, kBlue);
    cv::rectangle(frame, target, colour, cv::FILLED);
    return frame;
}

// A 31 x 31 red square centred on (75, 60), and its corners as the tracker takes them.
const cv::Rect kTarget(60, 45, 31, 31);
constexpr int kX1 = 60, kY1 = 45, kX2 = 90, kY2 = 75;

bool allBinsAreNumbers(const Histogram& h) {
    for (int i = 0; i < 4096; ++i) {
        if (!std::isfinite(h.binValue(i))) return false;
    }
    return true;
}

void expectSameBox(const BBox& a, const BBox& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
}

TEST(ColorTrackerInit, ClampsTheBoxToTheFrameBeforeBuildingTheModels) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        cv::Rect2d expected;
    };
    const std::vector<Case> cases = {
        {"inside", 20, 30, 70, 60, {20, 30, 50, 30}},
        {"over the top left", -10, -5, 30, 25, {0, 0, 30, 25}},
        // The far corner may be at most the last column and row: a box reaching the border
        // loses one column and one row.
        {"on the bottom right border", 120, 90, 160, 120, {120, 90, 39, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorTrackerProbe t;
        t.init_tracker(scene(kTarget), c.x1, c.y1, c.x2, c.y2);
        ASSERT_TRUE(t.hasModel());
        EXPECT_EQ(t.lastBox().x, c.expected.x);
        EXPECT_EQ(t.lastBox().y, c.expected.y);
        EXPECT_EQ(t.lastBox().width, c.expected.width);
        EXPECT_EQ(t.lastBox().height, c.expected.height);
        EXPECT_EQ(t.lastBox().primaryScore, 1.0);
        EXPECT_EQ(t.anchorWidth(), c.expected.width);
        EXPECT_EQ(t.anchorHeight(), c.expected.height);
    }
}

TEST(ColorTrackerInit, ModelsSeparateTheBoxFromItsRing) {
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
    EXPECT_DOUBLE_EQ(t.targetModel().getValue(30, 40, 220), 1.0);
    EXPECT_DOUBLE_EQ(t.backgroundModel().getValue(200, 90, 30), 1.0);
    EXPECT_EQ(t.backgroundModel().getValue(30, 40, 220), 0.0);

    // The ring reaches half the box beyond every side, both ends included: 15 pixels for this
    // box of width 30. A column just inside it counts, the column past it does not.
    cv::Mat ringed = scene(kTarget);
    cv::line(ringed, {kX1 - 15, 0}, {kX1 - 15, kFrame.height - 1}, kGreen);
    cv::line(ringed, {kX1 - 16, 0}, {kX1 - 16, kFrame.height - 1}, kYellow);
    cv::line(ringed, {0, kY2 + 15}, {kFrame.width - 1, kY2 + 15}, kGreen);
    cv::line(ringed, {0, kY2 + 16}, {kFrame.width - 1, kY2 + 16}, kYellow);
    t.init_tracker(ringed, kX1, kY1, kX2, kY2);
    EXPECT_GT(t.backgroundModel().getValue(60, 200, 40), 0.0);
    EXPECT_EQ(t.backgroundModel().getValue(40, 220, 230), 0.0);

    // The kernel weighs the middle of the box more than its border.
    cv::Mat frame = scene(cv::Rect(50, 40, 60, 60), kBlue);
    cv::rectangle(frame, cv::Rect(65, 55, 30, 30), kRed, cv::FILLED);  // a quarter of the pixels
    Histogram h(16, 256);
    t.preprocessImage(frame);
    t.extractForegroundHistogram(50, 40, 110, 100, h);
    EXPECT_GT(h.getValue(30, 40, 220), 0.3);
    EXPECT_NEAR(h.getValue(30, 40, 220) + h.getValue(200, 90, 30), 1.0, 1e-12);
}

TEST(ColorTrackerInit, BackgroundRatioIsLimitedToATenthAndAHalf) {
    struct Case {
        const char* name;
        cv::Mat frame;
        cv::Vec4i box;
        double low, high;
    };
    cv::Mat stripe = scene(cv::Rect(40, 30, 10, 60));  // box mostly in background colour
    const std::vector<Case> cases = {
        {"target colours only", scene(cv::Rect(50, 40, 40, 40)), {50, 40, 90, 80}, 0.1, 0.1},
        {"mostly background colour", stripe, {40, 30, 100, 90}, 0.5, 0.5},
        {"target with a margin", scene(cv::Rect(50, 40, 40, 40)), {40, 30, 100, 90}, 0.3, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorTrackerProbe t;
        t.init_tracker(c.frame, c.box[0], c.box[1], c.box[2], c.box[3]);
        EXPECT_GE(t.backgroundRatio(), c.low);
        EXPECT_LE(t.backgroundRatio(), c.high);
    }
}

TEST(ColorTrackerMeanShift, CentredTargetEndsAtOnceWithScaleOne) {
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
    double scale = 0.0;
    int iterations = -1;
    const cv::Point centre = t.histMeanShiftIsotropicScale(kX1 + 0.2, kY1 + 0.1, kX2 + 0.2, kY2 + 0.1, &scale,
                                                           &iterations);
    EXPECT_EQ(centre, cv::Point(75, 60));  // truncated
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(iterations, 0);

    // With scale 1 the size stays, to the last bit, and no backward check can pull it.
    const std::unique_ptr<BBox> box = t.trackFromLastBox(scene(kTarget));
    EXPECT_EQ(box->width, 0.7 * 30 + 0.3 * 30);
    EXPECT_EQ(box->height, 0.7 * 30 + 0.3 * 30);
    expectSameBox(*box, t.lastBox());
}

TEST(ColorTrackerMeanShift, FollowsADisplacedTarget) {
    const std::vector<cv::Point> offsets = {{6, -4}, {-8, 5}, {0, 9}, {10, 10}, {-12, 0}};
    for (const cv::Point& offset : offsets) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        ColorTrackerProbe t;
        t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
        t.preprocessImage(scene(kTarget + offset));
        double scale = 0.0;
        const cv::Point centre = t.histMeanShiftIsotropicScale(kX1, kY1, kX2, kY2, &scale);
        EXPECT_NEAR(centre.x, 75 + offset.x, 1.5);
        EXPECT_NEAR(centre.y, 60 + offset.y, 1.5);
        EXPECT_TRUE(std::isfinite(scale));
    }
}

TEST(ColorTrackerMeanShift, LooksWiderOnceBeforeGivingUp) {
    // At 35 pixels the target lies just outside the first window and inside the tripled
    // margin; at 45 pixels it lies outside both.
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
    double scale = 0.0;
    int iterations = 0;

    t.preprocessImage(scene(kTarget + cv::Point(35, 0)));
    cv::Point centre = t.histMeanShiftIsotropicScale(kX1, kY1, kX2, kY2, &scale, &iterations);
    EXPECT_NEAR(centre.x, 75 + 35, 2.0);
    // Reference values from an independent pixel-by-pixel evaluation of the sums: the wide
    // first look, then three steps at the normal margin again.
    EXPECT_EQ(centre, cv::Point(109, 60));
    EXPECT_NEAR(scale, 1.152256680885, 1e-9);
    EXPECT_EQ(iterations, 4);

    t.preprocessImage(scene(kTarget + cv::Point(45, 0)));
    centre = t.histMeanShiftIsotropicScale(kX1 + 0.5, kY1, kX2 + 0.5, kY2, &scale, &iterations);
    EXPECT_EQ(centre, cv::Point(75, 60));
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(iterations, 15);
}

// A red square with a yellow core over blue, beside a green bar: three colours in the models
// and an initial box with a margin of background, so that every term of the scale update
// (target and background weights, the background share, the return towards scale 1) counts.
cv::Mat layeredScene(cv::Point centre, int side) {
    cv::Mat frame(kFrame, CV_8UC3, kBlue);
    cv::rectangle(frame, cv::Rect(30, 0, 6, kFrame.height), kGreen, cv::FILLED);
    cv::rectangle(frame, cv::Rect(centre.x - side / 2, centre.y - side / 2, side, side), kRed, cv::FILLED);
    cv::rectangle(frame, cv::Rect(centre.x - side / 4, centre.y - side / 4, side / 2, side / 2), kYellow,
                  cv::FILLED);
    return frame;
}

// The layered target of side 30 around (75, 60), boxed with 4 pixels of background.
constexpr int kLayeredX1 = 56, kLayeredY1 = 41, kLayeredX2 = 94, kLayeredY2 = 79;

// The reference values of the two tests below come from an independent, plain pixel-by-pixel
// evaluation of the mean-shift sums and size rules on these scenes, to the digits shown.
TEST(ColorTrackerMeanShift, ScaleAndCentreOfAGrowingTarget) {
    ColorTrackerProbe t;
    t.init_tracker(layeredScene({75, 60}, 30), kLayeredX1, kLayeredY1, kLayeredX2, kLayeredY2);
    EXPECT_NEAR(t.backgroundRatio(), 0.298930559427, 1e-11);

    t.preprocessImage(layeredScene({79, 62}, 38));
    double scale = 0.0;
    int iterations = 0;
    const cv::Point centre =
        t.histMeanShiftIsotropicScale(kLayeredX1, kLayeredY1, kLayeredX2, kLayeredY2, &scale, &iterations);
    EXPECT_EQ(centre, cv::Point(78, 61));
    EXPECT_NEAR(scale, 1.074219625994, 1e-11);
    EXPECT_EQ(iterations, 2);
}

TEST(ColorTrackerTrack, BackwardCheckConfirmsOrPullsTheSize) {
    // The target grows from 30 to 46 pixels and shrinks to 40 while it moves. The first step's
    // growth is confirmed on the previous frame (|ln(s * sb)| = 0.02) and keeps 30% of it; the
    // backward runs of the later steps contradict theirs (0.18, 0.26, 0.20), so those sizes are
    // pulled towards the first size.
    struct Step {
        cv::Point centre;
        int side;
        double x, y, size;  // the tracked box, square like the target
    };
    const std::vector<Step> steps = {
        {{79, 62}, 38, 58.576948131836, 41.576948131836, 38.846103736328},
        {{83, 64}, 46, 62.278875885281, 43.278875885281, 39.442248229438},
        {{86, 65}, 46, 65.040112692414, 44.040112692414, 39.919774615173},
        {{89, 66}, 40, 67.978632979389, 44.978632979389, 40.042734041223},
    };
    ColorTrackerProbe t;
    t.init_tracker(layeredScene({75, 60}, 30), kLayeredX1, kLayeredY1, kLayeredX2, kLayeredY2);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i + 1);
        const std::unique_ptr<BBox> box = t.trackFromLastBox(layeredScene(steps[i].centre, steps[i].side));
        EXPECT_NEAR(box->x, steps[i].x, 1e-9);
        EXPECT_NEAR(box->y, steps[i].y, 1e-9);
        EXPECT_NEAR(box->width, steps[i].size, 1e-9);
        EXPECT_NEAR(box->height, steps[i].size, 1e-9);
    }
}

TEST(ColorTrackerTrack, SizeFollowsAMovingTarget) {
    // The size adapts while the mean shift moves the box (a target that stands still is found
    // at once and keeps its box), and only by a part of the measured change per frame. After
    // the same motion, a larger target leaves a larger box than one of the first size, a
    // smaller target a smaller one.
    const auto widthAfterMotion = [](int side) {
        ColorTrackerProbe t;
        t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
        std::unique_ptr<BBox> box;
        cv::Point centre(75, 60);
        for (int frame = 0; frame < 16; ++frame) {
            centre += cv::Point(3, 1);
            box = t.trackFromLastBox(scene(cv::Rect(centre.x - side / 2, centre.y - side / 2, side, side)));
        }
        EXPECT_NEAR(box->x + box->width / 2, centre.x, 2.5) << "side " << side;
        EXPECT_NEAR(box->y + box->height / 2, centre.y, 2.5) << "side " << side;
        EXPECT_NEAR(box->width / box->height, 1.0, 1e-9);  // one scale factor for both sides
        return box->width;
    };
    const double same = widthAfterMotion(31);
    EXPECT_GT(widthAfterMotion(45), same + 2.0);
    EXPECT_LT(widthAfterMotion(21), same - 2.0);
}

TEST(ColorTrackerTrack, SizeRuleAndPullTowardsTheFirstSize) {
    ColorTrackerProbe t;
    t.init_tracker(cv::Mat(120, 160, CV_8UC3, kBlue), 10, 10, 110, 60);
    ASSERT_EQ(t.anchorWidth(), 100.0);
    ASSERT_EQ(t.anchorHeight(), 50.0);

    const cv::Size2d smoothed = ColorTrackerProbe::smoothedSize(80, 40, 1.1);
    EXPECT_NEAR(smoothed.width, 82.4, 1e-12);
    EXPECT_NEAR(smoothed.height, 41.2, 1e-12);
    const cv::Size2d pulled = t.sizePulledTowardsAnchor(80, 40, 1.1);
    EXPECT_NEAR(pulled.width, 83.3, 1e-12);
    EXPECT_NEAR(pulled.height, 41.65, 1e-12);
}

TEST(ColorTrackerTrack, WindowWithoutBackgroundColourStillMovesTheBox) {
    // A two-coloured target that, once near, fills the whole search window: the window shares
    // no colour with the background model. The box must still move towards the part of the
    // target that the window under-represents, not stop on an undefined weight.
    cv::Mat first = scene(cv::Rect(60, 45, 16, 31));
    cv::rectangle(first, cv::Rect(76, 45, 15, 31), kYellow, cv::FILLED);
    cv::Mat near(kFrame, CV_8UC3, kRed);
    cv::rectangle(near, cv::Rect(85, 0, 75, 120), kYellow, cv::FILLED);

    ColorTrackerProbe t;
    t.init_tracker(first, kX1, kY1, kX2, kY2);
    t.preprocessImage(near);
    double scale = 0.0;
    int iterations = 0;
    const cv::Point centre = t.histMeanShiftIsotropicScale(kX1, kY1, kX2, kY2, &scale, &iterations);
    EXPECT_GT(centre.x, 78);
    EXPECT_TRUE(std::isfinite(scale));
}

TEST(ColorTrackerTrack, BoxCoveringTheFrameHasAnEmptyRingButStillTracks) {
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), 0, 0, kFrame.width, kFrame.height);
    EXPECT_TRUE(allBinsAreNumbers(t.backgroundModel()));
    EXPECT_EQ(t.backgroundModel().getValue(200, 90, 30), 0.0);
    EXPECT_EQ(t.backgroundRatio(), 0.1);

    int iterations = 0;
    double scale = 0.0;
    t.histMeanShiftIsotropicScale(0, 0, 159, 119, &scale, &iterations);
    EXPECT_LT(iterations, 15);  // the target model alone supports the step
    const std::unique_ptr<BBox> box = t.trackFromLastBox(scene(kTarget));
    EXPECT_TRUE(std::isfinite(box->x) && std::isfinite(box->width) && box->width > 0);
}

TEST(ColorTrackerBadInput, BoxesWithoutAreaLeaveNoModelAndAnUnchangedBox) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
    };
    const std::vector<Case> cases = {
        {"outside top left", -50, -50, -10, -10},  // both sides negative once clamped
        {"outside bottom right", 170, 130, 200, 150},
        {"both sides negative", 40, 40, 10, 10},
        {"zero width", 10, 10, 10, 40},
        {"zero height", 10, 10, 40, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorTrackerProbe t;
        t.init_tracker(scene(kTarget), c.x1, c.y1, c.x2, c.y2);
        EXPECT_FALSE(t.hasModel());
        EXPECT_TRUE(allBinsAreNumbers(t.targetModel()));
        EXPECT_EQ(t.targetModel().getValue(30, 40, 220), 0.0);

        const BBox before = t.lastBox();
        const std::unique_ptr<BBox> box = t.trackFromLastBox(scene(kTarget + cv::Point(5, 5)));
        expectSameBox(*box, before);

        Histogram h(16, 256);
        t.extractForegroundHistogram(c.x1, c.y1, c.x2, c.y2, h);
        EXPECT_TRUE(allBinsAreNumbers(h));
    }
}

TEST(ColorTrackerBadInput, BoxWithoutHalfSizeKeepsScaleOne) {
    // A half size of 0 would divide the radius sums by zero and turn the scale into NaN.
    struct Case {
        const char* name;
        double x1, y1, x2, y2;
    };
    const std::vector<Case> cases = {
        {"zero width", 75, 45, 75, 75},
        {"zero height", 60, 60, 90, 60},
        {"negative width", 90, 45, 60, 75},
    };
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
    t.preprocessImage(scene(kTarget + cv::Point(4, 3)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double scale = 0.0, width = -1.0, height = -1.0;
        t.histMeanShiftIsotropicScale(c.x1, c.y1, c.x2, c.y2, &scale);
        EXPECT_EQ(scale, 1.0);
        t.histMeanShiftAnisotropicScale(c.x1, c.y1, c.x2, c.y2, &width, &height);
        EXPECT_EQ(width, c.x2 - c.x1);
        EXPECT_EQ(height, c.y2 - c.y1);
    }
}

TEST(ColorTrackerBadInput, TrackBeforeInitReturnsAZeroBox) {
    ColorTracker t;
    const std::unique_ptr<BBox> box(t.track(scene(kTarget), kX1, kY1, kX2, kY2));
    EXPECT_EQ(box->x, 0.0);
    EXPECT_EQ(box->y, 0.0);
    EXPECT_EQ(box->width, 0.0);
    EXPECT_EQ(box->height, 0.0);

    double scale = 0.0;
    int iterations = 0;
    t.histMeanShiftIsotropicScale(kX1, kY1, kX2, kY2, &scale, &iterations);
    EXPECT_EQ(scale, 1.0);
}

TEST(ColorTrackerBadInput, FramesUnlikeTheFirstLeaveTheBoxAndTheModel) {
    ColorTrackerProbe t;
    t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
    const BBox first = t.lastBox();

    cv::Mat gray;
    cv::cvtColor(scene(kTarget + cv::Point(8, 0)), gray, cv::COLOR_BGR2GRAY);
    cv::Mat bgra;
    cv::cvtColor(scene(kTarget + cv::Point(8, 0)), bgra, cv::COLOR_BGR2BGRA);
    cv::Mat wide;
    scene(kTarget + cv::Point(8, 0)).convertTo(wide, CV_16UC3, 256);
    const std::vector<cv::Mat> unlike = {scene(kTarget + cv::Point(8, 0), kRed, cv::Size(80, 60)), gray, bgra, wide,
                                         cv::Mat()};
    for (const cv::Mat& frame : unlike) {
        const std::unique_ptr<BBox> box = t.trackFromLastBox(frame);
        expectSameBox(*box, first);
    }

    // The planes still hold the first frame: a proper frame tracks as if nothing had come between.
    const std::unique_ptr<BBox> box = t.trackFromLastBox(scene(kTarget + cv::Point(8, 0)));
    EXPECT_NEAR(box->x + box->width / 2, 75 + 8, 1.5);
}

TEST(ColorTrackerBadInput, FramesThatAreNotColourLeaveNoModel) {
    cv::Mat gray(kFrame, CV_8UC1, cv::Scalar(90));
    for (const cv::Mat& frame : {gray, cv::Mat()}) {
        ColorTrackerProbe t;
        t.init_tracker(scene(kTarget), kX1, kY1, kX2, kY2);
        t.init_tracker(frame, kX1, kY1, kX2, kY2);  // starts over, without a model
        EXPECT_FALSE(t.hasModel());
        const std::unique_ptr<BBox> box = t.trackFromLastBox(scene(kTarget));
        EXPECT_EQ(box->width, 0.0);
    }
}

}  // namespace
