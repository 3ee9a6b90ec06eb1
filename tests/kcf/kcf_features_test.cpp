// KCFTracker's features: the template geometry fixed by init, the windows, and the Lab centroid
// histograms.

#include "kcf_probe.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>

namespace {

struct GeometryCase {
    const char* name;
    cv::Rect box;
    int templateSide;
    bool refused;
    cv::Size templateSize;
    float scale;
    int cellsDown, cellsAcross;
};

class KCFGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(KCFGeometry, InitFixesTemplateScaleAndGrid) {
    const GeometryCase& c = GetParam();
    KCFProbe tracker;
    tracker.m_templateSide = c.templateSide;
    cv::Rect box = c.box;
    tracker.init(texturedFrame(kKcfFrameSize, 11), box);
    if (c.refused) {
        EXPECT_FALSE(tracker.hasModel());
        EXPECT_EQ(tracker.m_templateSize, cv::Size(0, 0));
        EXPECT_EQ(tracker.getScale(), 1.0f);
        return;
    }
    ASSERT_TRUE(tracker.hasModel());
    EXPECT_EQ(tracker.m_templateSize, c.templateSize);
    EXPECT_FLOAT_EQ(tracker.getScale(), c.scale);
    EXPECT_EQ(tracker.m_patchSize.rows, c.cellsDown);
    EXPECT_EQ(tracker.m_patchSize.cols, c.cellsAcross);
    EXPECT_EQ(tracker.m_patchSize.channels, 31);
    EXPECT_EQ(tracker.m_template.size(), cv::Size(c.cellsDown * c.cellsAcross, 31));
    EXPECT_EQ(tracker.m_window.size(), tracker.m_template.size());
    EXPECT_EQ(tracker.m_alphaSpectrum.size(), cv::Size(c.cellsAcross, c.cellsDown));
    EXPECT_EQ(tracker.m_labelSpectrum.size(), cv::Size(c.cellsAcross, c.cellsDown));

    // A larger window in the frame is resized to the same template.
    const cv::Mat larger = tracker.getFeatures(texturedFrame(kKcfFrameSize, 11), false, 1.05f);
    EXPECT_EQ(larger.size(), tracker.m_template.size());
    EXPECT_EQ(tracker.m_templateSize, c.templateSize);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, KCFGeometry,
    testing::Values(GeometryCase{"square", {120, 90, 64, 64}, 96, false, {104, 104}, 160.0f / 96, 24, 24},
                    GeometryCase{"tall", {140, 70, 40, 100}, 96, false, {40, 104}, 250.0f / 96, 24, 8},
                    GeometryCase{"wide", {120, 90, 64, 48}, 96, false, {104, 80}, 160.0f / 96, 18, 24},
                    GeometryCase{"unscaled", {120, 90, 30, 50}, 1, false, {80, 128}, 1.0f, 30, 18},
                    // The shorter side becomes 8 pixels: no cells are left once the ring is dropped.
                    GeometryCase{"tooThin", {150, 20, 16, 200}, 96, true, {}, 0, 0, 0},
                    // Two cells across: a Hann window of zeros, so the features would all be 0.
                    GeometryCase{"twoCells", {150, 20, 24, 200}, 96, true, {}, 0, 0, 0}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

struct WindowCase {
    const char* name;
    void (KCFTracker::*build)();
    float end;  // value at both ends of the profile
};

class KCFWindows : public testing::TestWithParam<WindowCase> {};

TEST_P(KCFWindows, ProfilesPeakInTheMiddleAndEndAtTheirEdgeValue) {
    KCFProbe tracker;
    tracker.m_patchSize = {5, 7, 3};
    (tracker.*GetParam().build)();
    ASSERT_EQ(tracker.m_window.size(), cv::Size(35, 3));
    for (int channel = 0; channel < 3; ++channel) {
        const cv::Mat w = tracker.m_window.row(channel).reshape(1, 5);
        // The middle row holds the across profile itself (the down profile is 1 there).
        EXPECT_NEAR(w.at<float>(2, 0), GetParam().end, 1e-6);
        EXPECT_NEAR(w.at<float>(2, 6), GetParam().end, 1e-6);
        EXPECT_NEAR(w.at<float>(0, 3), GetParam().end, 1e-6);
        EXPECT_NEAR(w.at<float>(2, 3), 1.0f, 1e-6);
        EXPECT_NEAR(w.at<float>(0, 0), GetParam().end * GetParam().end, 1e-6);
    }

    tracker.m_useHog = false;
    (tracker.*GetParam().build)();
    EXPECT_EQ(tracker.m_window.size(), cv::Size(7, 5));
}

INSTANTIATE_TEST_SUITE_P(Profiles, KCFWindows,
                         testing::Values(WindowCase{"hann", &KCFTracker::createHanningMats, 0.0f},
                                         WindowCase{"hamming", &KCFTracker::createHammingMats, 0.53836f - 0.46164f}),
                         [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

struct LabCase {
    const char* name;
    float offsets[2];  // of the two centroids' L from the pixels' L
    int winner;
};

class KCFLabVotes : public testing::TestWithParam<LabCase> {};

TEST_P(KCFLabVotes, EveryPixelVotesForItsNearestCentroid) {
    const cv::Vec3b colour(40, 160, 220);
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])), lab, cv::COLOR_BGR2Lab);
    const cv::Vec3b value = lab.at<cv::Vec3b>(0, 0);

    KCFProbe tracker;
    tracker.m_labCentroids = cv::Mat(2, 3, CV_32F);
    for (int j = 0; j < 2; ++j) {
        tracker.m_labCentroids.at<float>(j, 0) = value[0] + GetParam().offsets[j];
        tracker.m_labCentroids.at<float>(j, 1) = value[1];
        tracker.m_labCentroids.at<float>(j, 2) = value[2];
    }
    // A 16 x 16 patch: cells of 4 without the outer ring leave a 2 x 2 grid.
    tracker.m_patchSize = {2, 2, 31};
    const cv::Mat histograms = tracker.labHistograms(cv::Mat(16, 16, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])));
    ASSERT_EQ(histograms.size(), cv::Size(4, 2));
    for (int cell = 0; cell < 4; ++cell) {
        EXPECT_FLOAT_EQ(histograms.at<float>(GetParam().winner, cell), 1.0f) << "cell " << cell;
        EXPECT_FLOAT_EQ(histograms.at<float>(1 - GetParam().winner, cell), 0.0f) << "cell " << cell;
    }
}

INSTANTIATE_TEST_SUITE_P(Centroids, KCFLabVotes,
                         testing::Values(LabCase{"tieToTheLower", {10.0f, -10.0f}, 0},
                                         LabCase{"tieToTheLowerReversed", {-10.0f, 10.0f}, 0},
                                         LabCase{"nearerSecond", {12.0f, -4.0f}, 1}),
                         [](const testing::TestParamInfo<LabCase>& info) { return std::string(info.param.name); });

struct CentroidCase {
    const char* name;
    cv::Mat centroids;
    float votesPerCell;
};

// Centroid matrices a derived tracker may set: only rows of three floats are read.
TEST(KCFLabVotes, CentroidsThatAreNotRowsOfThreeFloatsGetNoVotes) {
    const CentroidCase cases[] = {{"twoColumns", cv::Mat(4, 2, CV_32F, cv::Scalar(50)), 0.0f},
                                  {"bytes", cv::Mat(4, 3, CV_8U, cv::Scalar(50)), 0.0f},
                                  {"doubles", cv::Mat(4, 3, CV_64F, cv::Scalar(50)), 0.0f},
                                  {"threeChannelFloats", cv::Mat(4, 1, CV_32FC3, cv::Scalar::all(50)), 1.0f}};
    for (const CentroidCase& c : cases) {
        KCFProbe tracker;
        tracker.m_labCentroids = c.centroids;
        tracker.m_patchSize = {2, 2, 31};
        const cv::Mat histograms = tracker.labHistograms(cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 160, 220)));
        ASSERT_EQ(histograms.size(), cv::Size(4, 4)) << c.name;
        for (int cell = 0; cell < 4; ++cell) {
            EXPECT_FLOAT_EQ(cv::sum(histograms.col(cell))[0], c.votesPerCell) << c.name << " cell " << cell;
        }
    }
}

// Lab channels follow the HOG rows; a gray frame is read as B = G = R for them.
TEST(KCFLabFeatures, AppendOneRowPerCentroidAlsoForGrayFrames) {
    for (const int type : {CV_8UC3, CV_8UC1}) {
        KCFProbe tracker;
        tracker.m_useLab = true;
        tracker.m_labCentroids = randomMat(16, 3, CV_32F, 3, 0, 256);
        cv::Mat frame = type == CV_8UC3 ? texturedFrame(kKcfFrameSize, 11) : cv::Mat(240, 320, CV_8UC1, cv::Scalar(90));
        cv::Rect box(120, 90, 64, 64);
        tracker.init(frame, box);
        ASSERT_TRUE(tracker.hasModel());
        EXPECT_EQ(tracker.m_patchSize.channels, 47);
        EXPECT_EQ(tracker.m_template.rows, 47);
        // The windowed votes of the centre cell still sum to its window value.
        const int centre = 12 * 24 + 12;
        EXPECT_NEAR(cv::sum(tracker.m_template(cv::Rect(centre, 31, 1, 16)))[0], tracker.m_window.at<float>(0, centre),
                    1e-5);
    }
}

}  // namespace
