// The linear-kernel filter of CCorrelationTracker: correlations against the plain per-channel
// transforms, training of the two models, the pull, and the peak and its displacement.
#include "correlation_tracker_probe.h"

#include "support/worked_steps.h"
#include "toolkit/ffttools.h"
#include "toolkit/responsepeak.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A tracker whose grid is rows x cols with the given channels, and random features for it.
class CorrelationCore : public testing::Test {
protected:
    void SetUp() override {
        tracker.m_patchSize = {kRows, kCols, kChannels};
        tracker.m_labelSpectrum = tracker.createGaussianPeak(kRows, kCols);
    }
    cv::Mat features(unsigned seed) const { return randomMat(kChannels, kRows * kCols, CV_32F, seed, -1.0, 1.0); }

    // The sum over the channels of F(a_c) conj(F(b_c)), one complex transform per channel.
    static cv::Mat plainCorrelation(const cv::Mat& a, const cv::Mat& b) {
        return zorvi_test::channelCorrelationSpectrum(a, b, kRows);
    }

    static constexpr int kRows = 6;
    static constexpr int kCols = 9;
    static constexpr int kChannels = 5;
    CorrelationProbe tracker;
};

using zorvi_test::relativeDifference;

TEST_F(CorrelationCore, CorrelationsAreTheChannelSumsOfSpectrumProducts) {
    const cv::Mat x = features(1);
    const cv::Mat y = features(2);
    const cv::Mat autoSpectrum = tracker.AutoCorrelation(x);
    EXPECT_TRUE(sameMats({tracker.CrossCorrelation(x, x)}, {autoSpectrum}));
    cv::Mat planes[2];
    cv::split(autoSpectrum, planes);
    EXPECT_EQ(cv::countNonZero(planes[1]), 0);  // a spectrum times its own conjugate is real

    EXPECT_LT(relativeDifference(autoSpectrum, plainCorrelation(x, x)), 1e-5);
    EXPECT_LT(relativeDifference(tracker.CrossCorrelation(x, y), plainCorrelation(x, y)), 1e-5);
    EXPECT_GT(cv::norm(tracker.CrossCorrelation(x, y) - tracker.CrossCorrelation(y, x)), 0.0);  // order matters
}

TEST_F(CorrelationCore, TrainingSolvesTheRidgeRegressionAndBlendsAtItsRate) {
    const cv::Mat x = features(3);
    tracker.m_template = features(4);
    tracker.m_currentSpectra = tracker.spectraOf(tracker.m_template);
    tracker.m_alphaSpectrum = cv::Mat::zeros(kRows, kCols, CV_32FC2);
    const cv::Mat keptTemplate = tracker.m_template.clone();

    tracker.train(x, 0.0f);
    EXPECT_TRUE(sameMats({tracker.m_template}, {keptTemplate}));
    EXPECT_EQ(cv::countNonZero(tracker.m_alphaSpectrum.reshape(1)), 0);

    tracker.train(x, 1.0f);
    EXPECT_TRUE(sameMats({tracker.m_template}, {x}));
    cv::Mat planes[2];
    cv::split(plainCorrelation(x, x), planes);
    planes[0] += tracker.m_lambda;
    cv::Mat kernel;
    cv::merge(planes, 2, kernel);
    EXPECT_LT(relativeDifference(tracker.m_alphaSpectrum, FFTTools::complexDivision(tracker.m_labelSpectrum, kernel)),
              1e-4);
    // The kept spectra follow the template.
    EXPECT_LT(relativeSpectraDifference(tracker.m_currentSpectra, tracker.spectraOf(x)), 1e-6);
}

TEST_F(CorrelationCore, FirstFrameTrainingAndThePullTouchOnlyTheirModels) {
    tracker.m_template = features(5);
    tracker.m_currentSpectra = tracker.spectraOf(tracker.m_template);
    tracker.m_alphaSpectrum = cv::Mat::zeros(kRows, kCols, CV_32FC2);
    tracker.m_templateT0 = features(6);
    tracker.m_firstFrameSpectra = tracker.spectraOf(tracker.m_templateT0);
    tracker.m_alphaSpectrumT0 = cv::Mat::zeros(kRows, kCols, CV_32FC2);
    const cv::Mat current = tracker.m_template.clone();

    const cv::Mat x = features(7);
    tracker.update_tmpl_t0(x, 0.25f);
    EXPECT_TRUE(sameMats({tracker.m_template}, {current}));
    const cv::Mat expectedT0 = 0.75 * features(6) + 0.25 * x;
    EXPECT_LT(cv::norm(tracker.m_templateT0, expectedT0, cv::NORM_INF), 1e-6);

    const cv::Mat firstFrame = tracker.m_templateT0.clone();
    tracker.trainByt0(1.0f);
    EXPECT_TRUE(sameMats({tracker.m_template}, {tracker.m_templateT0}));
    EXPECT_TRUE(sameMats({tracker.m_alphaSpectrum}, {tracker.m_alphaSpectrumT0}));
    EXPECT_TRUE(sameMats({tracker.m_templateT0}, {firstFrame}));
}

TEST_F(CorrelationCore, PeakDisplacementIsMeasuredFromTheIntegerCentre) {
    struct Case {
        cv::Point peakAt;
        cv::Point2f displacement;  // with the neighbours below: left 0.5, right 0.25 of the peak's row
    };
    // 5 columns and 3 rows: the centre is column 2, row 1.
    const Case cases[] = {
        {{2, 1}, {0.0f, 0.0f}},
        {{0, 1}, {-2.0f, 0.0f}},  // first column: no refinement across
        {{4, 0}, {2.0f, -1.0f}},  // last column, first row: none on either axis
    };
    for (const Case& c : cases) {
        cv::Mat response = cv::Mat::zeros(3, 5, CV_32F);
        response.at<float>(c.peakAt) = 1.0f;
        float peak = 0.0f;
        EXPECT_EQ(parabolicPeakDisplacement(response, peak), c.displacement) << c.peakAt;
        EXPECT_EQ(peak, 1.0f);
    }
    cv::Mat response = cv::Mat::zeros(3, 5, CV_32F);
    response.at<float>(1, 2) = 1.0f;
    response.at<float>(1, 1) = 0.5f;
    response.at<float>(1, 3) = 0.25f;
    float peak = 0.0f;
    const cv::Point2f p = parabolicPeakDisplacement(response, peak);
    EXPECT_FLOAT_EQ(p.x, 0.5f * (0.25f - 0.5f) / (2.0f - 0.25f - 0.5f));
    EXPECT_EQ(p.y, 0.0f);
}

TEST_F(CorrelationCore, PeakToSidelobeRatioWithThePeakInACorner) {
    // Coefficients chosen so that the response is a known map with its peak at (0, 0).
    const cv::Mat x = features(8);
    const cv::Mat z = features(9);
    cv::Mat target = randomMat(kRows, kCols, CV_32F, 10, 0.0, 0.3);
    target.at<float>(0, 0) = 1.0f;
    tracker.m_alphaSpectrum = FFTTools::complexDivision(FFTTools::fftd(target), tracker.CrossCorrelation(x, z));

    float peak = 0.0f;
    float psr = 0.0f;
    const cv::Point2f d = tracker.detect(z, x, peak, psr);
    EXPECT_EQ(d, cv::Point2f(-kCols / 2, -kRows / 2));
    EXPECT_NEAR(peak, 1.0f, 1e-4);

    // Only the four block cells inside the map take the minimum; the ratio uses every cell.
    double minValue = 0.0;
    cv::minMaxLoc(target, &minValue);
    cv::Mat sidelobe = target.clone();
    sidelobe(cv::Rect(0, 0, 2, 2)).setTo(minValue);
    cv::Scalar mean, stdDev;
    cv::meanStdDev(sidelobe, mean, stdDev);
    EXPECT_NEAR(psr, (1.0 - mean[0]) / stdDev[0], 1e-3);

    float plainPeak = 0.0f;
    EXPECT_EQ(tracker.detect(z, x, tracker.m_alphaSpectrum, plainPeak), d);
    EXPECT_EQ(plainPeak, peak);
}

}  // namespace
