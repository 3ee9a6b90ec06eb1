// KCFTracker's correlation filter: the regression target, the kernel correlation, training,
// detection and the sub-cell peak.

#include "kcf_probe.h"
#include "support/worked_steps.h"
#include "toolkit/ffttools.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace {

using zorvi_test::shiftedChannels;

// A tracker after init on a textured frame with a square box: a 24 x 24 grid of 31 channels.
void initSquare(KCFProbe& tracker, unsigned seed = 11) {
    cv::Rect box(120, 90, 64, 64);
    tracker.init(texturedFrame(kKcfFrameSize, seed), box);
    ASSERT_TRUE(tracker.hasModel());
}

TEST(KCFGaussianPeak, TargetIsOneAtTheCentreWithSigmaOfOnePointTwoCells) {
    KCFProbe tracker;
    const cv::Mat spectrum = tracker.createGaussianPeak(24, 24);
    ASSERT_EQ(spectrum.type(), CV_32FC2);
    const cv::Mat target = FFTTools::real(FFTTools::fftd(spectrum.clone(), true));
    double largest = 0.0;
    cv::Point at;
    cv::minMaxLoc(target, nullptr, &largest, nullptr, &at);
    EXPECT_EQ(at, cv::Point(12, 12));
    EXPECT_NEAR(largest, 1.0, 1e-5);
    const double sigma = 1.2;
    EXPECT_NEAR(target.at<float>(12, 13), std::exp(-0.5 / (sigma * sigma)), 1e-5);
    EXPECT_NEAR(target.at<float>(14, 11), std::exp(-0.5 * 5 / (sigma * sigma)), 1e-5);
}

// Grids far longer than any template: the squared distances from the centre exceed an int.
TEST(KCFGaussianPeak, LongGridsGiveAFiniteTargetPeakedAtTheCentre) {
    const cv::Size grids[] = {{100000, 1}, {1, 100000}};
    for (const cv::Size& grid : grids) {
        KCFProbe tracker;
        const cv::Mat spectrum = tracker.createGaussianPeak(grid.height, grid.width);
        ASSERT_TRUE(cv::checkRange(spectrum)) << grid;
        const cv::Mat target = FFTTools::real(FFTTools::fftd(spectrum.clone(), true));
        cv::Point at;
        cv::minMaxLoc(target, nullptr, nullptr, nullptr, &at);
        EXPECT_EQ(at, cv::Point(grid.width / 2, grid.height / 2)) << grid;
        EXPECT_NEAR(target.at<float>(0, 0), 0.0f, 1e-5) << grid;
    }
}

TEST(KCFKernel, SelfCorrelationPeaksAtOneInTheCentreAndMatchesTheChannelByChannelKernel) {
    KCFProbe tracker;
    tracker.m_patchSize = {24, 24, 31};
    const cv::Mat x = randomMat(31, 576, CV_32F, 5, -0.2, 0.2);
    const cv::Mat k = tracker.gaussianCorrelation(x, x);
    ASSERT_EQ(k.size(), cv::Size(24, 24));
    double largest = 0.0;
    cv::Point at;
    cv::minMaxLoc(k, nullptr, &largest, nullptr, &at);
    EXPECT_EQ(at, cv::Point(12, 12));
    EXPECT_NEAR(largest, 1.0, 1e-5);
    EXPECT_LT(cv::norm(k, tracker.gaussianAutoCorrelation(x), cv::NORM_INF), 1e-5);
}

struct KeptTemplateCase {
    const char* name;
    bool writeInPlace;  // the template changed behind train's back
};

class KCFKeptTemplate : public testing::TestWithParam<KeptTemplateCase> {};

// Detection correlates against the template's spectra kept through training; the kernel must
// stay the one computed from the template's values, after many blends as after a write that
// bypasses train.
TEST_P(KCFKeptTemplate, KernelAgainstTheTemplateMatchesOneFromItsValues) {
    KCFProbe tracker;
    initSquare(tracker);
    for (unsigned frame = 0; frame < 12; ++frame) {
        cv::Mat features = tracker.getFeatures(texturedFrame(kKcfFrameSize, 100 + frame), false, 1.0f);
        tracker.train(features, 0.3f);
    }
    if (GetParam().writeInPlace) tracker.m_template *= 0.5;

    const cv::Mat z = tracker.getFeatures(texturedFrame(kKcfFrameSize, 7), false, 1.0f);
    KCFProbe fresh;
    fresh.m_patchSize = tracker.m_patchSize;
    const cv::Mat expected = fresh.gaussianCorrelation(z, tracker.m_template.clone());
    EXPECT_LT(cv::norm(tracker.gaussianCorrelation(z, tracker.m_template), expected, cv::NORM_INF), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Templates, KCFKeptTemplate,
                         testing::Values(KeptTemplateCase{"blended", false}, KeptTemplateCase{"writtenInPlace", true}),
                         [](const testing::TestParamInfo<KeptTemplateCase>& info) { return std::string(info.param.name); });

struct ShiftCase {
    const char* name;
    bool hog;
    int down, across;
};

class KCFKernelShift : public testing::TestWithParam<ShiftCase> {};

// The kernel of a shifted copy peaks at 1 where the shift moves the zero shift to.
TEST_P(KCFKernelShift, ShiftedCopyPeaksAtTheShift) {
    const ShiftCase& c = GetParam();
    KCFProbe tracker;
    tracker.m_useHog = c.hog;
    const int channels = c.hog ? 31 : 1;
    tracker.m_patchSize = {20, 24, channels};
    const cv::Mat x = randomMat(channels, 20 * 24, CV_32F, 9, -0.5, 0.5);
    cv::Mat y = shiftedChannels(x, 20, c.down, c.across);
    cv::Mat a = x, b = y;
    if (!c.hog) {
        a = x.reshape(1, 20);
        b = y.reshape(1, 20);
    }
    const cv::Mat k = tracker.gaussianCorrelation(b, a);
    double largest = 0.0;
    cv::Point at;
    cv::minMaxLoc(k, nullptr, &largest, nullptr, &at);
    EXPECT_EQ(at, cv::Point(12 + c.across, 10 + c.down));
    EXPECT_NEAR(largest, 1.0, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Shifts, KCFKernelShift,
                         testing::Values(ShiftCase{"hog", true, 3, -5}, ShiftCase{"hogNone", true, 0, 0},
                                         ShiftCase{"gray", false, -4, 2}),
                         [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

TEST(KCFDetect, TemplateAgainstItselfAfterInitStaysPut) {
    KCFProbe tracker;
    initSquare(tracker);
    float peak = 0.0f;
    const cv::Point2f res = tracker.detect(tracker.m_template, tracker.m_template, peak);
    EXPECT_NEAR(res.x, 0.0f, 1e-4);
    EXPECT_NEAR(res.y, 0.0f, 1e-4);
    EXPECT_GT(peak, 0.95f);
    EXPECT_LE(peak, 1.01f);
}

struct BorderCase {
    const char* name;
    int across;  // shift that puts the peak on a border column
    float expectedX;
};

class KCFDetectBorder : public testing::TestWithParam<BorderCase> {};

// With a model whose response is the kernel itself, a peak on the first or last column keeps
// its whole-cell position across while the row is still refined.
TEST_P(KCFDetectBorder, PeakOnABorderColumnIsNotRefinedAcross) {
    KCFProbe tracker;
    initSquare(tracker);
    tracker.m_alphaSpectrum = cv::Mat(24, 24, CV_32FC2, cv::Scalar(1.0f, 0.0f));
    const cv::Mat moved = shiftedChannels(tracker.m_template, 24, 0, GetParam().across);
    float peak = 0.0f;
    const cv::Point2f res = tracker.detect(tracker.m_template, moved, peak);
    EXPECT_EQ(res.x, GetParam().expectedX);
    EXPECT_NEAR(res.y, 0.0f, 1e-3);
    EXPECT_NEAR(peak, 1.0f, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Columns, KCFDetectBorder,
                         testing::Values(BorderCase{"first", -12, -12.0f}, BorderCase{"last", 11, 11.0f}),
                         [](const testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.name); });

struct SubPixelCase {
    float left, centre, right, expected;
};

TEST(KCFSubPixelPeak, OffsetFromTheTwoNeighbours) {
    KCFProbe tracker;
    const SubPixelCase cases[] = {
        {0.5f, 1.0f, 0.5f, 0.0f},        // symmetric
        {1.0f, 1.0f, 1.0f, 0.0f},        // flat: no denominator
        {0.0f, 1.0f, 2.0f, 0.0f},        // no denominator whatever the sides
        {0.0f, 1.0f, 0.5f, 0.5f * 0.5f / 1.5f},
        {0.8f, 1.0f, 0.2f, 0.5f * -0.6f / 1.0f},
    };
    for (const SubPixelCase& c : cases) {
        EXPECT_FLOAT_EQ(tracker.subPixelPeak(c.left, c.centre, c.right), c.expected)
            << c.left << " " << c.centre << " " << c.right;
    }
}

TEST(KCFTrain, RateZeroKeepsTheModelAndRateOneReplacesIt) {
    KCFProbe tracker, other;
    initSquare(tracker, 11);
    initSquare(other, 23);
    const cv::Mat tmpl = tracker.m_template.clone();
    const cv::Mat alpha = tracker.m_alphaSpectrum.clone();

    tracker.train(other.m_template, 0.0f);
    EXPECT_EQ(cv::norm(tracker.m_template, tmpl, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.m_alphaSpectrum, alpha, cv::NORM_INF), 0.0);

    // The same features and target as the other tracker's init: the same model.
    tracker.train(other.m_template, 1.0f);
    EXPECT_EQ(cv::norm(tracker.m_template, other.m_template, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.m_alphaSpectrum, other.m_alphaSpectrum, cv::NORM_INF), 0.0);
}

}  // namespace
