// Features of CCorrelationTracker: the capped window geometry, the colour-id and colour-name
// rows, and the frames read as colour.
#include "correlation_tracker_probe.h"

#include "toolkit/cn_data.h"
#include "toolkit/labdata.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// A probe whose longest template side is set before init.
class TemplateSideProbe : public CorrelationProbe {
public:
    explicit TemplateSideProbe(int side) { m_templateSide = side; }
};

TEST(CorrelationFeatures, WindowGeometry) {
    struct Case {
        int templateSide;
        cv::Size box;
        cv::Size templateSize;
        float scale;
        int gridRows, gridCols;
    };
    const Case cases[] = {
        // Padded 500 x 375 capped to 384 x 288: s = 4, template 96 x 72 aligned to 104 x 80.
        {96, {200, 150}, {104, 80}, 4.0f, 18, 24},
        // Padded 50 x 50: s = 50 / 96, template 96 x 96 aligned to 104 x 104.
        {96, {20, 20}, {104, 104}, 50.0f / 96.0f, 24, 24},
        // Padded 1500 x 200 capped to 384 x 200: s = 4, template 96 x 50 aligned to 104 x 56.
        {96, {600, 80}, {104, 56}, 4.0f, 12, 24},
        // No scaling: the padded size, aligned, and scale 1.
        {1, {40, 40}, {104, 104}, 1.0f, 24, 24},
        {0, {60, 30}, {152, 80}, 1.0f, 18, 36},
    };
    const cv::Mat frame = texturedFrame({640, 480}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box << " with template side " << c.templateSide);
        TemplateSideProbe tracker(c.templateSide);
        cv::Rect box(cv::Point(300, 200) - cv::Point(c.box.width / 2, c.box.height / 2), c.box);
        tracker.init(frame, box);
        ASSERT_TRUE(tracker.getCorrelationStatus());
        EXPECT_EQ(tracker.m_templateSize, c.templateSize);
        EXPECT_FLOAT_EQ(tracker.m_scale, c.scale);
        EXPECT_EQ(tracker.m_patchSize.rows, c.gridRows);
        EXPECT_EQ(tracker.m_patchSize.cols, c.gridCols);
        EXPECT_EQ(tracker.m_patchSize.channels, 47);
        EXPECT_EQ(tracker.m_template.size(), cv::Size(c.gridRows * c.gridCols, 47));
        EXPECT_EQ(tracker.m_alphaSpectrum.size(), cv::Size(c.gridCols, c.gridRows));
    }
}

// The window in the frame is the template times the scale: for 200 x 150, 416 x 320 pixels, so
// features cut from a frame holding only that window are the same.
TEST(CorrelationFeatures, TheWindowIsTheTemplateTimesTheScale) {
    const cv::Mat frame = texturedFrame({640, 480}, 2);
    CorrelationProbe tracker;
    cv::Rect box(200, 100, 200, 150);  // centre (300, 175): window (92, 15, 416, 320)
    tracker.init(frame, box);
    const cv::Mat whole = tracker.get_HoG_CN_Features(frame, false, 1.0f);
    const cv::Mat windowOnly = frame(cv::Rect(92, 15, 416, 320)).clone();
    tracker.m_roi = cv::Rect_<float>(108, 85, 200, 150);
    EXPECT_TRUE(sameMats({tracker.get_HoG_CN_Features(windowOnly, false, 1.0f)}, {whole}));
}

// With scale 1 and a window inside the frame the patch is a view with the frame's row stride.
TEST(CorrelationFeatures, AViewIntoTheFrameGivesTheFeaturesOfItsCopy) {
    const cv::Mat frame = texturedFrame({320, 240}, 3);
    TemplateSideProbe tracker(1);
    cv::Rect box(140, 100, 40, 40);
    tracker.init(frame, box);
    const cv::Mat fromView = tracker.get_HoG_CN_Features(frame, false, 1.0f);
    // The window is 104 x 104 around (160, 120); a frame of exactly that window is continuous.
    const cv::Mat copy = frame(cv::Rect(108, 68, 104, 104)).clone();
    tracker.m_roi = cv::Rect_<float>(32, 32, 40, 40);
    EXPECT_TRUE(sameMats({tracker.get_HoG_CN_Features(copy, false, 1.0f)}, {fromView}));
}

cv::Vec3b colourOfId(int id) {
    for (int i = 0; i < 65536; ++i) {
        if (g_rgb2id[i] == id) return cv::Vec3b(8 * (i >> 11), 4 * ((i >> 5) & 63), 8 * (i & 31));
    }
    return cv::Vec3b();
}

TEST(CorrelationFeatures, ColourRowsOfAUniformPatch) {
    const cv::Vec3b colour = colourOfId(3);
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
    CorrelationProbe tracker;
    cv::Rect box(140, 100, 40, 40);
    tracker.init(frame, box);

    const std::vector<cv::Mat> groups = tracker.getVecFeatures(frame, 1.0f);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].rows, 31);
    EXPECT_EQ(cv::countNonZero(groups[0]), 0);  // no gradients
    ASSERT_EQ(groups[1].rows, 16);
    for (int id = 0; id < 16; ++id) {
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(groups[1].row(id), &lo, &hi);
        EXPECT_EQ(lo, id == 3 ? 1.0 : 0.0) << "colour id " << id;
        EXPECT_EQ(hi, id == 3 ? 1.0 : 0.0) << "colour id " << id;
    }
    // Windowed, row 31 + 3 is the window itself.
    const cv::Mat windowed = tracker.get_HoG_CN_Features(frame, false, 1.0f);
    EXPECT_TRUE(sameMats({windowed.row(34)}, {tracker.m_window.row(34)}));

    // Colour names: plain sums over a cell's 16 pixels. Ten more rows need a window of their own.
    tracker.m_useColourNames = true;
    const cv::Mat all = tracker.getFeatures(frame, true, 1.0f);
    ASSERT_EQ(all.rows, 31 + 16 + 10);
    EXPECT_EQ(tracker.m_patchSize.channels, 57);
    const float* names = CNFeat::p_id2feat[(colour[2] >> 3) | ((colour[1] >> 3) << 5) | ((colour[0] >> 3) << 10)];
    const cv::Mat window = tracker.m_window.row(0);
    for (int k = 0; k < 10; ++k) {
        EXPECT_LT(cv::norm(all.row(47 + k), window * (16.0 * names[k]), cv::NORM_INF), 1e-5) << "colour name " << k;
    }
}

TEST(CorrelationFeatures, GrayAndFourChannelFramesAreReadAsColour) {
    const cv::Mat colour = texturedFrame({320, 240}, 4);
    cv::Mat gray, grayAsColour, bgra;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(gray, grayAsColour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
    struct Case {
        const char* what;
        cv::Mat frame, asColour;
    };
    const Case cases[] = {{"gray", gray, grayAsColour}, {"BGRA", bgra, colour}};
    for (const Case& c : cases) {
        CorrelationProbe tracker;
        cv::Rect box(141, 99, 43, 37);
        tracker.init(c.frame, box);
        ASSERT_TRUE(tracker.getCorrelationStatus()) << c.what;
        EXPECT_EQ(tracker.m_patchSize.channels, 47) << c.what;
        EXPECT_TRUE(sameMats({tracker.get_HoG_CN_Features(c.frame, false, 1.05f)}, {tracker.get_HoG_CN_Features(c.asColour, false, 1.05f)}))
            << c.what;
    }
}

TEST(CorrelationFeatures, TheWindowIsHamming) {
    CorrelationProbe tracker;
    cv::Rect box(140, 100, 40, 40);
    tracker.init(texturedFrame({320, 240}, 5), box);
    const float end = 0.53836f - 0.46164f;
    ASSERT_EQ(tracker.m_window.rows, 47);
    EXPECT_NEAR(tracker.m_window.at<float>(0, 0), end * end, 1e-6);
    EXPECT_TRUE(sameMats({tracker.m_window.row(46)}, {tracker.m_window.row(0)}));
}

}  // namespace
