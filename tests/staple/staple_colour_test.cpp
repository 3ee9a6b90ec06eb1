// The colour model of CStapleTracker: histograms, likelihood, window means and the merge.
#include "staple_probe.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Three dimensions of 32 bins, 32768 floats, all zero. A newly allocated matrix is continuous, so
// the tests can address it as one flat array through ptr<float>().
cv::Mat colourHist() {
    const int bins[] = {32, 32, 32};
    return cv::Mat(3, bins, CV_32F, cv::Scalar(0));
}

// Flat index of a colour, with blue as the slowest dimension and red as the fastest. Each bin
// spans 8 values: (200, 0, 0) gives 25 * 1024 = 25600, and (100, 100, 100) gives 12 * 1024 + 12 *
// 32 + 12 = 12684.
int colourBin(int b, int g, int r) { return (b / 8) * 1024 + (g / 8) * 32 + r / 8; }

TEST(StapleColour, LikelihoodOfEveryPixelsBin) {
    StapleProbe tracker;
    tracker.m_fg_hist = colourHist();
    tracker.m_bg_hist = colourHist();
    float* fg = tracker.m_fg_hist.ptr<float>();
    float* bg = tracker.m_bg_hist.ptr<float>();
    // The one colour here with unequal channels, so it alone would expose swapped blue and red.
    // Its index is written out, 31744 + 1 = 31745, to stay independent of colourBin.
    fg[31 * 1024 + 0 * 32 + 1] = 0.5f;  // (255, 0, 8): seen in the foreground only
    fg[colourBin(100, 100, 100)] = 0.25f;
    bg[colourBin(100, 100, 100)] = 0.75f;
    bg[colourBin(40, 40, 40)] = 0.5f;
    const cv::Vec3b pixels[] = {{255, 0, 8}, {100, 100, 100}, {40, 40, 40}, {0, 0, 0}};
    // The expected value is fg / (fg + bg): 0.5 / 0.5 = 1, then 0.25 / 1.0 = 0.25, then 0 / 0.5 =
    // 0. The last pixel would be 0 / 0 and must come out as 0, not as NaN.
    const float expected[] = {1.0f, 0.25f, 0.0f, 0.0f};  // the last bin neither histogram has seen
    cv::Mat patch(1, 4, CV_8UC3);
    for (int i = 0; i < 4; ++i) patch.at<cv::Vec3b>(0, i) = pixels[i];
    cv::Mat likelihood;
    tracker.getColourMap(patch, likelihood);
    ASSERT_EQ(likelihood.size(), patch.size());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(likelihood.at<float>(0, i), expected[i]) << pixels[i];

    // Gray: value v reads bin v / 8.
    StapleProbe gray;
    // The flag and the histogram layout go together: gray input reads a single column of 32 bins
    // in place of the cube.
    gray.m_gray_input = true;
    gray.m_fg_hist = cv::Mat::zeros(32, 1, CV_32F);
    gray.m_bg_hist = cv::Mat::zeros(32, 1, CV_32F);
    gray.m_fg_hist.at<float>(25) = 0.3f;
    gray.m_bg_hist.at<float>(25) = 0.1f;
    // 200 and 207 are the two ends of bin 25, where 0.3 / (0.3 + 0.1) = 0.75; 199 falls in bin 24,
    // which is empty in both histograms.
    const cv::Mat grayPatch = (cv::Mat_<uchar>(1, 3) << 200, 207, 199);
    gray.getColourMap(grayPatch, likelihood);
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 1), 0.75f);
    EXPECT_EQ(likelihood.at<float>(0, 2), 0.0f);

    // A patch of another layout than the histograms' would be read past its end.
    for (const cv::Mat& wrong : {cv::Mat(cv::Mat(5, 5, CV_8UC1, cv::Scalar(3))), cv::Mat(5, 5, CV_16UC3), cv::Mat()}) {
        // Filled beforehand, so an empty result proves that the refusing call cleared the output
        // and did not just leave it alone.
        likelihood = cv::Mat::ones(2, 2, CV_32F);
        tracker.getColourMap(wrong, likelihood);
        EXPECT_TRUE(likelihood.empty());
    }
    gray.getColourMap(patch, likelihood);
    EXPECT_TRUE(likelihood.empty());
    StapleProbe fresh;
    fresh.getColourMap(patch, likelihood);
    EXPECT_TRUE(likelihood.empty());
}

TEST(StapleColour, HistogramsAreMaskFractionsAndBlendAtTheRate) {
    StapleProbe tracker;
    // Equal to the background area below, so the masks are laid over the patch at a scale of 1 and
    // the pixel positions can be worked out by hand.
    tracker.m_norm_bg_area = cv::Size(40, 30);
    tracker.m_bg_area = cv::Size(40, 30);
    tracker.m_target_sz = cv::Size(20, 10);
    // Centred like the target but 2 pixels smaller on each side, so the foreground mask sees
    // target pixels only.
    tracker.m_fg_area = cv::Size(16, 6);
    // Background ring (10, 20) in blue, target (100, 100, 100) inside.
    cv::Mat patch(30, 40, CV_8UC3, cv::Scalar(200, 0, 0));
    patch(cv::Rect(10, 10, 20, 10)).setTo(cv::Scalar(100, 100, 100));
    // The first call builds the histograms from the patch alone. A rate of 0 would leave them
    // empty if it were applied here, yet the full mass is expected below.
    tracker.updateHistModel(true, patch, 0.0f);
    // The ring holds 1200 - 200 = 1000 pixels, all of one colour. A single target pixel inside the
    // background mask would pull this below 1.
    EXPECT_FLOAT_EQ(tracker.m_bg_hist.ptr<float>()[colourBin(200, 0, 0)], 1.0f);
    EXPECT_FLOAT_EQ(tracker.m_fg_hist.ptr<float>()[colourBin(100, 100, 100)], 1.0f);
    EXPECT_FLOAT_EQ(cv::sum(tracker.m_fg_hist)[0], 1.0f);

    // A bin that is empty in the new histogram keeps 96 % of its mass; the new bin gets 4 %.
    patch.setTo(cv::Scalar(8, 8, 8));
    tracker.updateHistModel(false, patch, 0.04f);
    EXPECT_FLOAT_EQ(tracker.m_bg_hist.ptr<float>()[colourBin(200, 0, 0)], 0.96f);
    EXPECT_FLOAT_EQ(tracker.m_bg_hist.ptr<float>()[colourBin(8, 8, 8)], 0.04f);
    EXPECT_FLOAT_EQ(tracker.m_fg_hist.ptr<float>()[colourBin(100, 100, 100)], 0.96f);
}

TEST(StapleColour, MasksOfTinyOrInvertedAreasStayInside) {
    struct Case {
        const char* name;
        cv::Size bg, target, fg;
    };
    // Each row leads to a mask that is empty, inverted or larger than its area. A rectangle
    // reaching outside the patch would make OpenCV throw, and a mask of no pixels would divide by
    // zero when its histogram is turned into fractions.
    const Case cases[] = {
        {"one-pixel background", {1, 1}, {1, 1}, {1, 1}},
        {"negative foreground of a 2 x 100 box", {28, 126}, {2, 100}, {-2, 96}},
        {"foreground of no pixels", {6, 6}, {4, 4}, {0, 0}},
        {"target larger than the background", {20, 20}, {200, 200}, {180, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StapleProbe tracker;
        tracker.m_norm_bg_area = cv::Size(30, 30);
        tracker.m_bg_area = c.bg;
        tracker.m_target_sz = c.target;
        tracker.m_fg_area = c.fg;
        cv::Mat patch(30, 30, CV_8UC3, cv::Scalar(50, 60, 70));
        ASSERT_NO_THROW(tracker.updateHistModel(true, patch, 0.0f));
        // The blending call runs as well, because a NaN left by the first call would survive in
        // the old share of the mix.
        ASSERT_NO_THROW(tracker.updateHistModel(false, patch, 0.04f));
        EXPECT_TRUE(allFinite(tracker.m_fg_hist));
        EXPECT_TRUE(allFinite(tracker.m_bg_hist));
        // Bounded from above only: a mask without pixels may leave a histogram with no mass, while
        // the small margin allows for rounding in the sum.
        EXPECT_LE(cv::sum(tracker.m_fg_hist)[0], 1.0001);
        EXPECT_LE(cv::sum(tracker.m_bg_hist)[0], 1.0001);
    }
}

TEST(StapleColour, WindowMeansAndTheMerge) {
    StapleProbe tracker;
    cv::Mat map(149, 149, CV_32F);
    cv::randu(map, 0.0, 1.0);
    cv::Mat means;
    // A window of 75 fits at 149 - 75 + 1 = 75 positions along each side, so the result holds one
    // mean for each place where the window lies wholly inside the map.
    tracker.getCenterLikelihood(map, {75, 75}, means);
    ASSERT_EQ(means.size(), cv::Size(75, 75));
    EXPECT_NEAR(means.at<float>(37, 37), cv::mean(map(cv::Rect(37, 37, 75, 75)))[0], 1e-4);
    // at() takes row then column while Rect takes x then y, so element (0, 74) is the window at x
    // = 74, y = 0. It is the last one in its row and ends on column 148.
    EXPECT_NEAR(means.at<float>(0, 74), cv::mean(map(cv::Rect(74, 0, 75, 75)))[0], 1e-4);
    // A window as high as the map is still valid and leaves a single row: 149 - 10 + 1 = 140 wide,
    // 149 - 149 + 1 = 1 high.
    tracker.getCenterLikelihood(map, {10, 149}, means);
    EXPECT_EQ(means.size(), cv::Size(140, 1));
    // Zero, negative and one pixel too large in either direction: none of these has a valid
    // position, so the output must be emptied.
    for (const cv::Size& window : {cv::Size(0, 5), cv::Size(5, -1), cv::Size(150, 5), cv::Size(5, 150)}) {
        means = map.clone();
        tracker.getCenterLikelihood(map, window, means);
        EXPECT_TRUE(means.empty()) << window;
    }
    means = map.clone();
    tracker.getCenterLikelihood(cv::Mat(), {3, 3}, means);
    EXPECT_TRUE(means.empty());

    cv::Mat merged;
    // Ones against zeros isolate one weight at a time: 0.7 for the first response here, 0.3 for
    // the second below. Swapping the two arguments would fail both checks.
    tracker.mergeResponses(cv::Mat::ones(3, 3, CV_32F), cv::Mat::zeros(3, 3, CV_32F), merged);
    EXPECT_FLOAT_EQ(merged.at<float>(1, 2), 0.7f);
    tracker.mergeResponses(cv::Mat::zeros(3, 3, CV_32F), cv::Mat::ones(3, 3, CV_32F), merged);
    EXPECT_FLOAT_EQ(merged.at<float>(1, 2), 0.3f);
}

}  // namespace
