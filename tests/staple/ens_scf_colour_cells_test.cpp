// The colour-cell model: the cell sets, the histograms, the likelihood, its smoothing and merge.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include <cmath>

namespace {

// A tracker whose colour member has the given grid and window (one row per channel, every row
// the given values), without init.
void setColourWindow(EnSCFProbe& t, int rows, int cols, const cv::Mat& values) {
    t.m_patchSizes = {{rows, cols, 31}, {rows, cols, 31}};
    cv::Mat window;
    cv::repeat(values.reshape(1, 1), 31, 1, window);
    t.m_windows = {window, window};
}

TEST(EnSCFCellSets, HannWindowOfTheDefaultGridGivesTwentyFourAndTwoHundredFortyEightCells) {
    EnSCFProbe t;
    t.m_patchSizes = {{26, 26, 31}, {26, 26, 31}};
    t.initWindowFuns(t.m_patchSizes);
    t.InitFgBgMask(t.m_patchSizes[1], true);
    EXPECT_EQ(t.m_fgCells.size(), 24u);
    EXPECT_EQ(t.m_bgCells.size(), 248u);
    EXPECT_EQ(cv::countNonZero(t.m_fgMask), 24);
    EXPECT_EQ(cv::countNonZero(t.m_bgMask), 248);
    EXPECT_EQ(cv::countNonZero(t.m_fgMask & t.m_bgMask), 0);
}

TEST(EnSCFCellSets, BoundaryValuesBelongToNeitherSet) {
    EnSCFProbe t;
    const cv::Mat values = (cv::Mat_<float>(1, 6) << 0.9f, 0.9000001f, 0.4f, 0.3999999f, 0.05f, 0.0500001f);
    setColourWindow(t, 1, 6, values);
    t.InitFgBgMask(t.m_patchSizes[1], true);
    EXPECT_EQ(t.m_fgCells, std::vector<int>{1});
    EXPECT_EQ(t.m_bgCells, (std::vector<int>{3, 5}));
}

TEST(EnSCFCellSets, NonSquareGridsForceTheirMiddleIntoTheForeground) {
    struct Case {
        int rows, cols;
        std::vector<int> forced;
    };
    const Case cases[] = {
        {3, 4, {5, 6}},       // four columns or fewer: the inner cells of the middle row
        {5, 3, {7}},
        {4, 2, {}},           // two columns have no inner cell
        {5, 7, {2 * 7 + 3}},  // wider: the centre cell only
    };
    for (const Case& c : cases) {
        EnSCFProbe t;
        setColourWindow(t, c.rows, c.cols, cv::Mat::zeros(1, c.rows * c.cols, CV_32F));
        t.InitFgBgMask(t.m_patchSizes[1], false);
        EXPECT_EQ(t.m_fgCells, c.forced) << c.rows << "x" << c.cols;
        t.InitFgBgMask(t.m_patchSizes[1], true);
        EXPECT_TRUE(t.m_fgCells.empty());
    }
}

// Histograms fg = (1, 0), bg = (0, 1) over two-channel samples.
EnSCFProbe& withHistograms(EnSCFProbe& t, int cells) {
    t.m_patchSizes = {{1, cells, 2}, {1, cells, 2}};
    t.m_fgHist = (cv::Mat_<float>(2, 1) << 1.0f, 0.0f);
    t.m_bgHist = (cv::Mat_<float>(2, 1) << 0.0f, 1.0f);
    t.m_fgHistNorm = t.m_bgHistNorm = 1.0f;
    return t;
}

TEST(EnSCFLikelihood, CellsScoreTheirSimilarityToTheTwoHistograms) {
    EnSCFProbe t;
    withHistograms(t, 4);
    // Columns: target colour, background colour, equally like both, all zero.
    const cv::Mat z = (cv::Mat_<float>(2, 4) << 3.0f, 0.0f, 2.0f, 0.0f, 0.0f, 5.0f, 2.0f, 0.0f);
    cv::Mat out;
    t.getColourCellMap_NCC(z, out);
    ASSERT_EQ(out.size(), cv::Size(4, 1));
    EXPECT_FLOAT_EQ(out.at<float>(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(out.at<float>(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(out.at<float>(0, 2), 0.5f);
    EXPECT_FLOAT_EQ(out.at<float>(0, 3), 0.0f);

    t.m_fgHistNorm = 0.0f;  // a zero histogram: a zero map
    t.getColourCellMap_NCC(z, out);
    EXPECT_EQ(cv::countNonZero(out), 0);
}

TEST(EnSCFLikelihood, WithoutAColourGridTheOutputIsLeftAndAForeignSampleIsRefused) {
    EnSCFProbe fresh;
    cv::Mat out(2, 2, CV_32F, cv::Scalar(7.0f));
    fresh.getColourCellMap_NCC(cv::Mat::ones(31, 4, CV_32F), out);
    EXPECT_EQ(out.at<float>(1, 1), 7.0f);

    stEnSCF_Cfg hogOnly;
    hogOnly.useCN = false;
    EnSCFProbe noColour(&hogOnly);
    withHistograms(noColour, 4);
    noColour.getColourCellMap_NCC(cv::Mat::ones(2, 4, CV_32F), out);
    EXPECT_EQ(out.at<float>(1, 1), 7.0f);

    EnSCFProbe t;
    withHistograms(t, 4);
    EXPECT_THROW(t.getColourCellMap_NCC(cv::Mat::ones(5, 4, CV_32F), out), cv::Exception);  // 5 rows, model 2
    EXPECT_THROW(t.getColourCellMap_NCC(cv::Mat::ones(2, 3, CV_32F), out), cv::Exception);  // too few cells
}

TEST(EnSCFHistograms, RatesZeroKeepAndRatesOneReplaceTheHistograms) {
    EnSCFProbe t;
    t.m_fgCells = {0, 1};
    t.m_bgCells = {2};
    const cv::Mat first = (cv::Mat_<float>(2, 3) << 1.0f, 3.0f, 5.0f, 0.0f, 2.0f, 4.0f);
    t.UpdateFgBgHistModel(first, true, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(t.m_fgHist.at<float>(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(t.m_fgHist.at<float>(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(t.m_bgHist.at<float>(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(t.m_fgHistNorm, std::sqrt(5.0f));

    const cv::Mat second = (cv::Mat_<float>(2, 3) << 7.0f, 9.0f, 1.0f, 2.0f, 2.0f, 1.0f);
    const cv::Mat fgBefore = t.m_fgHist.clone();
    t.UpdateFgBgHistModel(second, false, 0.0f, 0.0f);
    EXPECT_EQ(cv::norm(t.m_fgHist, fgBefore, cv::NORM_INF), 0.0);
    t.UpdateFgBgHistModel(second, false, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(t.m_fgHist.at<float>(0, 0), 8.0f);
    EXPECT_FLOAT_EQ(t.m_bgHist.at<float>(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(t.m_bgHistNorm, std::sqrt(2.0f));

    // A gray 5-row sample against the 2-row model is refused, not read past.
    EXPECT_THROW(t.UpdateFgBgHistModel(cv::Mat::ones(5, 3, CV_32F), false, 0.5f, 0.5f), cv::Exception);
}

// A 4 x 4 grid's window has no value above 0.9: no foreground cell. The histogram starts at
// zeros, every likelihood is 0 (not NaN), and later updates keep it finite.
TEST(EnSCFHistograms, EmptyCellSetGivesAZeroHistogramAndAZeroLikelihood) {
    EnSCFProbe t;
    t.m_patchSizes = {{4, 4, 31}, {4, 4, 31}};
    t.initWindowFuns(t.m_patchSizes);
    t.InitFgBgMask(t.m_patchSizes[1], true);
    ASSERT_TRUE(t.m_fgCells.empty());
    const cv::Mat x = randomMat(31, 16, CV_32F, 18);
    t.UpdateFgBgHistModel(x, true, 0.0f, 0.0f);
    EXPECT_EQ(cv::countNonZero(t.m_fgHist), 0);
    EXPECT_EQ(t.m_fgHistNorm, 0.0f);
    t.UpdateFgBgHistModel(x, false, 0.3f, 0.3f);
    EXPECT_TRUE(cv::checkRange(t.m_fgHist) && cv::checkRange(t.m_bgHist));
    cv::Mat out;
    t.getColourCellMap_NCC(x, out);
    EXPECT_EQ(cv::countNonZero(out), 0);
    EXPECT_TRUE(cv::checkRange(out));
}

TEST(EnSCFLikelihood, BoxFilterReflectsWithoutRepeatingTheEdgeAndMergeWeighs) {
    EnSCFProbe t;
    cv::Mat lit = cv::Mat::zeros(5, 5, CV_32F);
    lit.at<float>(0, 0) = 1.0f;
    cv::Mat smoothed;
    t.getCenterCellLikelihoodByFilter(lit, cv::Size(3, 3), smoothed);
    EXPECT_FLOAT_EQ(smoothed.at<float>(0, 0), 1.0f / 9.0f);

    t.m_mergeFactor = 0.4f;
    cv::Mat merged;
    t.mergeResponses(cv::Mat::ones(3, 3, CV_32F), cv::Mat::zeros(3, 3, CV_32F), merged);
    EXPECT_FLOAT_EQ(merged.at<float>(1, 2), 0.6f);
    t.m_mergeFactor = 0.0f;
    const cv::Mat response = randomMat(3, 3, CV_32F, 19);
    t.mergeResponses(response, cv::Mat::ones(3, 3, CV_32F), merged);
    EXPECT_EQ(cv::norm(merged, response, cv::NORM_INF), 0.0);
}

}  // namespace
