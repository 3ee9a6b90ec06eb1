// Gaussian-kernel correlations and the Hamming, Nuttall and Blackman-Nuttall windows.

#include "content_aware_client_probe.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using content_aware_client::noise;
using content_aware_client::sameBits;

struct Layout {
    const char* name;
    int frameType;  // colour frames give the cell layout, gray ones the raw layout
};

class ContentAwareGaussianCorrelation : public testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        frame = noise(240, 320, GetParam().frameType, 4);
        QuietStdout quiet;
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        ASSERT_TRUE(tracker.getCorrelationStatus());
        x = tracker.m_template.clone();
    }
    // x with every grid plane shifted cyclically by (dx, dy) cells.
    cv::Mat shifted(int dx, int dy) const {
        const stPatchSize& grid = tracker.m_modelGrid;
        cv::Mat out = x.clone();
        const int planes = grid.channels < 2 ? 1 : grid.channels;
        for (int c = 0; c < planes; ++c) {
            const cv::Mat in = grid.channels < 2 ? x : x.row(c).reshape(1, grid.rows);
            cv::Mat to = grid.channels < 2 ? out : out.row(c).reshape(1, grid.rows);
            for (int r = 0; r < grid.rows; ++r) {
                for (int k = 0; k < grid.cols; ++k) {
                    to.at<float>((r + dy) % grid.rows, (k + dx) % grid.cols) = in.at<float>(r, k);
                }
            }
        }
        return out;
    }
    cv::Mat frame;
    ContentAwareClientProbe tracker;
    cv::Mat x;
};

TEST_P(ContentAwareGaussianCorrelation, AutoIsCrossWithItselfAndPeaksAtOneInTheCentre) {
    const cv::Mat autoKernel = tracker.GaussAutoCorrelation(x);
    const cv::Mat cross = tracker.GaussCrossCorrelation(x, x);
    const stPatchSize& grid = tracker.m_modelGrid;
    ASSERT_EQ(autoKernel.size(), cv::Size(grid.cols, grid.rows));
    ASSERT_EQ(autoKernel.type(), CV_32FC1);
    EXPECT_TRUE(sameBits(autoKernel, cross));
    double highest = 0.0;
    cv::minMaxLoc(autoKernel, nullptr, &highest);
    EXPECT_NEAR(autoKernel.at<float>(grid.rows / 2, grid.cols / 2), 1.0f, 1e-5);
    EXPECT_LE(highest, 1.0);
}

// The kernel of a cyclically shifted copy is 1 at the shift, counted from the centre.
TEST_P(ContentAwareGaussianCorrelation, ACyclicShiftPeaksWhereItWasShifted) {
    const stPatchSize& grid = tracker.m_modelGrid;
    const int dx = 3, dy = 2;
    const cv::Mat k = tracker.GaussCrossCorrelation(x, shifted(dx, dy));
    cv::Point at;
    double highest = 0.0;
    cv::minMaxLoc(k, nullptr, &highest, nullptr, &at);
    EXPECT_EQ(at, cv::Point(grid.cols / 2 - dx, grid.rows / 2 - dy));
    EXPECT_NEAR(highest, 1.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ContentAwareGaussianCorrelation,
                         testing::Values(Layout{"Cells", CV_8UC3}, Layout{"Raw", CV_8UC1}),
                         [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

// Against a zero matrix, a constant a gives distance a^2 at every shift: exp(-a^2 / 0.16).
TEST(ContentAwareGaussianKernel, UsesTheKernelBandwidth) {
    ContentAwareClientProbe tracker;
    {
        QuietStdout quiet;
        tracker.init(noise(240, 320, CV_8UC3, 4), cv::Rect(140, 100, 40, 40));
    }
    const cv::Mat zero = cv::Mat::zeros(tracker.m_template.size(), CV_32F);
    const cv::Mat constant(tracker.m_template.size(), CV_32F, cv::Scalar(0.2));
    const cv::Mat k = tracker.GaussCrossCorrelation(zero, constant);
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(k, &low, &high);
    EXPECT_NEAR(low, std::exp(-0.04 / 0.16), 1e-5);
    EXPECT_NEAR(high, std::exp(-0.04 / 0.16), 1e-5);
}

// Matrices of another grid are OpenCV's errors, not reads past their ends.
TEST(ContentAwareGaussianKernel, MatricesOfAnotherGridAreOpenCVsErrors) {
    ContentAwareClientProbe tracker;
    {
        QuietStdout quiet;
        tracker.init(noise(240, 320, CV_8UC3, 4), cv::Rect(140, 100, 40, 40));
    }
    const cv::Mat x = tracker.m_template;
    for (const cv::Mat& other : {cv::Mat(), cv::Mat(x.rowRange(0, 30)), cv::Mat(x.colRange(0, 575)),
                                 cv::Mat(cv::Mat::ones(24, 24, CV_32F))}) {
        EXPECT_THROW(tracker.GaussCrossCorrelation(x, other), cv::Exception);
        EXPECT_THROW(tracker.GaussAutoCorrelation(other), cv::Exception);
    }
}

typedef void (CContentAwareTracker::*Builder)();

struct WindowCase {
    const char* name;
    Builder build;
    float end;     // first and last value of a vector
    float middle;  // middle of an odd-length vector
};

class ContentAwareFurtherWindows : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        QuietStdout quiet;
        tracker.init(noise(240, 320, CV_8UC3, 4), cv::Rect(140, 100, 40, 40));
    }
    ContentAwareClientProbe tracker;
};

// On a grid of 25 rows and one column, the window is the column curve times 1, in each of the
// 31 rows of the cell layout.
TEST_P(ContentAwareFurtherWindows, EndsMiddlesAndASingleCell) {
    const WindowCase& c = GetParam();
    tracker.m_modelGrid = {25, 1, 31};
    (tracker.*c.build)();
    const cv::Mat& window = tracker.m_window;
    ASSERT_EQ(window.size(), cv::Size(25, 31));
    ASSERT_EQ(window.type(), CV_32FC1);
    for (int r = 1; r < 31; ++r) EXPECT_TRUE(sameBits(window.row(r), window.row(0)));
    EXPECT_NEAR(window.at<float>(0, 0), c.end, 1e-6);
    EXPECT_NEAR(window.at<float>(0, 24), c.end, 1e-6);
    EXPECT_NEAR(window.at<float>(0, 12), c.middle, 1e-6);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(window.at<float>(0, i), window.at<float>(0, 24 - i), 1e-6);
}

// The model's 24 x 24 grid, whatever a map called since init recorded; the raw layout is
// the grid itself.
TEST_P(ContentAwareFurtherWindows, FollowTheModelsGridAndLayout) {
    const WindowCase& c = GetParam();
    tracker.get_CN_FeatureMap(noise(48, 48, CV_8UC3, 1));  // records a 10 x 10 x 16 grid
    (tracker.*c.build)();
    ASSERT_EQ(tracker.m_window.size(), cv::Size(576, 31));
    EXPECT_NEAR(tracker.m_window.at<float>(5, 0), c.end * c.end, 1e-6);

    tracker.m_modelGrid = {3, 5, 1};
    tracker.m_modelCellLayout = false;
    (tracker.*c.build)();
    ASSERT_EQ(tracker.m_window.size(), cv::Size(5, 3));
    EXPECT_NEAR(tracker.m_window.at<float>(1, 2), c.middle * c.middle, 1e-6);
    EXPECT_NEAR(tracker.m_window.at<float>(0, 2), c.end * c.middle, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Builders, ContentAwareFurtherWindows,
    testing::Values(WindowCase{"Hamming", &CContentAwareTracker::createHammingMats, 0.53836f - 0.46164f, 1.0f},
                    WindowCase{"Nuttall", &CContentAwareTracker::createNuttallMats, 0.0f, 1.0f},
                    WindowCase{"BlackmanNuttall", &CContentAwareTracker::createBlackmanNuttallMats,
                               0.3635819f - 0.4891775f + 0.1365995f - 0.0106411f, 1.0f}),
    [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

}  // namespace
