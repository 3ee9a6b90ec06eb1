// The patches, feature maps, windows, labels and layout moves of CStapleTracker.
#include "staple_probe.h"

#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Every pixel holds its column (channel 0) and row (channel 1), so a patch shows where each
// pixel came from.
cv::Mat positionFrame(cv::Size size) {
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, 7);
    return frame;
}

// A tracker after init on a 100 x 100 box of a textured VGA frame.
class StapleInitialised : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        tracker.init(frame, cv::Rect(270, 190, 100, 100));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(tracker.getCorrelationStatus());
    }
    cv::Mat frame = texturedFrame({640, 480}, 11);
    StapleProbe tracker;
};

TEST(StaplePatches, SubwindowReplicatesTheEdgeAndIsolatesAView) {
    StapleProbe tracker;
    const cv::Mat frame = positionFrame({200, 100});
    struct Case {
        const char* name;
        cv::Point2f centre;
        cv::Size scaled;
        int firstColumn, firstRow;  // frame column / row of the patch's top-left pixel
    };
    const Case cases[] = {
        {"inside", {100, 50}, {40, 20}, 81, 41},
        {"10 px inside the left edge", {10, 50}, {150, 20}, 0, 41},
        {"wholly outside, top left", {-500, -500}, {30, 30}, 0, 0},
        {"wholly outside, bottom right", {900, 900}, {30, 30}, 199, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat patch;
        tracker.getSubwindow(frame, c.centre, c.scaled, c.scaled, patch);
        ASSERT_EQ(patch.size(), c.scaled);
        EXPECT_EQ(patch.at<cv::Vec3b>(0, 0)[0], c.firstColumn);
        EXPECT_EQ(patch.at<cv::Vec3b>(0, 0)[1], c.firstRow);
    }
    // The left columns of a patch reaching past the left edge repeat the frame's first column.
    cv::Mat patch;
    tracker.getSubwindow(frame, {10, 50}, {150, 20}, {150, 20}, patch);
    for (int x = 0; x < 65; ++x) ASSERT_EQ(patch.at<cv::Vec3b>(5, x)[0], 0) << x;
    EXPECT_EQ(patch.at<cv::Vec3b>(5, 65)[0], 1);  // columns -64 .. 85 of the frame

    // A scaled size of 1 x 1 cuts 2 x 2 pixels.
    tracker.getSubwindow(frame, {100, 50}, {2, 2}, {1, 1}, patch);
    EXPECT_EQ(patch.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 50, 7));
    EXPECT_EQ(patch.at<cv::Vec3b>(1, 1), cv::Vec3b(101, 51, 7));

    // A frame that is a view into a larger image gives the patches of its own pixels.
    const cv::Mat large = texturedFrame({400, 300}, 12);
    const cv::Mat view = large(cv::Rect(100, 80, 160, 120));
    const cv::Mat copy = view.clone();
    for (const cv::Point2f& centre : {cv::Point2f(5, 5), cv::Point2f(150, 110), cv::Point2f(80, 60)}) {
        cv::Mat fromView, fromCopy;
        tracker.getSubwindow(view, centre, {75, 75}, {90, 90}, fromView);
        tracker.getSubwindow(copy, centre, {75, 75}, {90, 90}, fromCopy);
        EXPECT_EQ(cv::norm(fromView, fromCopy, cv::NORM_INF), 0.0) << centre;
    }
}

TEST(StaplePatches, FloorSubwindowStretchesTheClippedPartWithoutABorder) {
    StapleProbe tracker;
    const cv::Mat frame = positionFrame({200, 100});
    cv::Mat patch;
    // 40 x 40 around (5, 50): columns -15 .. 24, of which 0 .. 24 are in the frame.
    tracker.getSubwindowFloor(frame, {4, 49}, {50, 40}, {40, 40}, patch);
    ASSERT_EQ(patch.size(), cv::Size(50, 40));
    EXPECT_EQ(patch.at<cv::Vec3b>(20, 0)[0], 0);
    EXPECT_GE(patch.at<cv::Vec3b>(20, 49)[0], 23);  // the last frame column stretched to the edge
    // Unlike the replicated patch, the first columns already step through the frame's columns.
    EXPECT_LE(patch.at<cv::Vec3b>(20, 4)[0], 3);
    EXPECT_GE(patch.at<cv::Vec3b>(20, 4)[0], 1);
}

TEST(StapleHelpers, GaussianLabelPeaksAtTheLastCell) {
    StapleProbe tracker;
    struct Case {
        cv::Size size;
        float sigma;
    };
    // A width of 0 leaves only the peak, 1, rather than 0 / 0 there.
    for (const Case& c : {Case{{37, 37}, 2.3f}, Case{{4, 4}, 2.3f}, Case{{69, 20}, 2.3f}, Case{{5, 5}, 0.0f}}) {
        const cv::Size size = c.size;
        cv::Mat label;
        tracker.gaussianResponse(size, c.sigma, label);
        ASSERT_EQ(label.size(), size);
        EXPECT_TRUE(allFinite(label)) << size;
        ASSERT_EQ(label.type(), CV_32FC2);
        std::vector<cv::Mat> planes;
        cv::split(label, planes);
        double top = 0.0;
        cv::Point at;
        cv::minMaxLoc(planes[0], nullptr, &top, nullptr, &at);
        EXPECT_EQ(top, 1.0) << size;
        EXPECT_EQ(at, cv::Point(size.width - 1, size.height - 1)) << size;
        EXPECT_EQ(cv::countNonZero(planes[1]), 0);
    }
    // 4 x 4: offsets -1 .. 2, so the next cells in the circle are offsets 1 (index 0) and -1
    // (index 2), and offset 2 sits at index 1.
    cv::Mat label;
    tracker.gaussianResponse({4, 4}, 1.0f, label);
    const float one = std::exp(-0.5f);
    EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(3, 0)[0], one);
    EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(3, 2)[0], one);
    EXPECT_FLOAT_EQ(label.at<cv::Vec2f>(3, 1)[0], std::exp(-2.0f));
}

TEST(StapleHelpers, CropTakesTheDisplacementsAroundTheLastCell) {
    StapleProbe tracker;
    cv::Mat response(37, 37, CV_32F);
    for (int r = 0; r < 37; ++r)
        for (int c = 0; c < 37; ++c) response.at<float>(r, c) = static_cast<float>(r * 100 + c);
    cv::Mat cropped;
    tracker.cropFilterResponse(response, {9, 9}, cropped);
    ASSERT_EQ(cropped.size(), cv::Size(9, 9));
    const int expected[] = {32, 33, 34, 35, 36, 0, 1, 2, 3};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(cropped.at<float>(0, i), 3200 + expected[i]);
        EXPECT_EQ(cropped.at<float>(i, 0), expected[i] * 100 + 32);
    }
    EXPECT_EQ(cropped.at<float>(4, 4), 3636);
    // In place, and refused when larger than the response.
    cv::Mat inPlace = response.clone();
    tracker.cropFilterResponse(inPlace, {9, 9}, inPlace);
    EXPECT_EQ(cv::norm(inPlace, cropped, cv::NORM_INF), 0.0);
    for (const cv::Size& tooLarge : {cv::Size(38, 9), cv::Size(9, 38), cv::Size(0, 5)}) {
        cv::Mat out = response.clone();
        tracker.cropFilterResponse(response, tooLarge, out);
        EXPECT_TRUE(out.empty()) << tooLarge;
    }
}

TEST(StapleHelpers, HannWindowMeshgridSplitAndResize) {
    StapleProbe tracker;
    cv::Mat hann;
    tracker.calculateHann({37, 37}, hann);
    ASSERT_EQ(hann.size(), cv::Size(37, 37));
    EXPECT_EQ(cv::norm(hann.row(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(hann.col(36), cv::NORM_INF), 0.0);
    EXPECT_FLOAT_EQ(hann.at<float>(18, 18), 1.0f);
    // A one-cell side has no taper: the window along it is 1, never 0 / 0.
    tracker.calculateHann({5, 1}, hann);
    EXPECT_TRUE(allFinite(hann));
    EXPECT_FLOAT_EQ(hann.at<float>(0, 2), 1.0f);

    cv::Mat X, Y;
    tracker.meshgrid(cv::Range(-2, 1), cv::Range(0, 2), X, Y);
    ASSERT_EQ(X.size(), cv::Size(4, 3));
    EXPECT_EQ(X.at<int>(2, 0), -2);
    EXPECT_EQ(X.at<int>(0, 3), 1);
    EXPECT_EQ(Y.at<int>(2, 3), 2);
    tracker.meshgrid(cv::Range(3, 2), cv::Range(0, 2), X, Y);
    EXPECT_TRUE(X.empty());
    // Ranges whose spans overflow an int.
    tracker.meshgrid(cv::Range(INT_MIN, INT_MAX), cv::Range(1, 0), X, Y);
    EXPECT_TRUE(X.empty());
    tracker.meshgrid(cv::Range(INT_MAX, INT_MIN), cv::Range(INT_MIN, INT_MIN + 2), X, Y);
    EXPECT_TRUE(X.empty());

    std::vector<cv::Mat> planes(1);
    tracker.matsplit(cv::Mat(4, 5, CV_32FC3, cv::Scalar(1, 2, 3)), planes);
    EXPECT_EQ(planes.size(), 1u);  // a 3-channel map appends nothing, and nothing is cleared
    cv::Mat map(4, 5, CV_32FC(31));
    cv::randu(map, -1.0, 1.0);
    tracker.matsplit(map, planes);
    ASSERT_EQ(planes.size(), 32u);
    EXPECT_EQ(planes[31].type(), CV_32FC2);
    EXPECT_EQ(planes[31].at<cv::Vec2f>(3, 4), cv::Vec2f(map.ptr<float>(3)[4 * 31 + 30], 0.0f));

    // "auto" decides by the widths alone: area averaging when the width shrinks.
    cv::Mat wide(10, 300, CV_8U);
    cv::randu(wide, 0, 256);
    cv::Mat resized, area;
    tracker.mexResize(wide, resized, {150, 20}, "auto");
    cv::resize(wide, area, {150, 20}, 0, 0, cv::INTER_AREA);
    EXPECT_EQ(cv::norm(resized, area, cv::NORM_INF), 0.0);
}

TEST_F(StapleInitialised, FeatureMapsOfATranslationPatch) {
    cv::Mat patch;
    tracker.getSubwindow(frame, tracker.m_pos, tracker.m_norm_bg_area, tracker.m_bg_area, patch);
    cv::Mat hog, sse;
    tracker.get_CHoG_FeatureMap(patch, "fhog", hog);
    ASSERT_EQ(hog.size(), cv::Size(37, 37));
    ASSERT_EQ(hog.channels(), 31);
    EXPECT_EQ(cv::norm(hog.row(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(hog.col(36), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(hog.row(18)), 0.0);
    tracker.getFeatureMap_SSE(patch, nullptr, sse);
    ASSERT_EQ(sse.size(), cv::Size(37, 37));
    ASSERT_EQ(sse.channels(), 28);
    EXPECT_TRUE(allFinite(hog));
    EXPECT_TRUE(allFinite(sse));
    EXPECT_EQ(sse.ptr<float>(0)[0], 0.0f);  // windowed by 0 on the border

    // Any other patch would read past the map and the window.
    StapleProbe fresh;
    for (const cv::Mat& other :
         {patch(cv::Rect(0, 0, 120, 150)).clone(), cv::Mat(300, 300, CV_8UC3, cv::Scalar(9)), cv::Mat()}) {
        cv::Mat out = hog.clone();
        tracker.get_CHoG_FeatureMap(other, "fhog", out);
        EXPECT_TRUE(out.empty());
        out = hog.clone();
        tracker.getFeatureMap_SSE(other, "fhog", out);
        EXPECT_TRUE(out.empty());
    }
    cv::Mat out;
    fresh.get_CHoG_FeatureMap(patch, "fhog", out);
    EXPECT_TRUE(out.empty());
    fresh.getFeatureMap_SSE(patch, "fhog", out);
    EXPECT_TRUE(out.empty());
    fresh.getScaleSubwindow(frame, {320, 240}, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
