// The colour-cell model: masks, histograms, likelihood maps and the merged detection.

#include "content_aware_client_probe.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using content_aware_client::noise;
using content_aware_client::sameBits;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A tracker initialised on a 640 x 480 colour frame: a 40 x 60 box gives scale 1.5 and the
// 24 x 24 grid.
struct Initialised {
    // The frame is declared before the tracker and so exists when the body runs init. Tests that
    // cut patches later read the same pixels through setup.frame.
    explicit Initialised(const cv::Rect& box = {300, 200, 40, 60}) : frame(noise(480, 640, CV_8UC3, 21)) {
        QuietStdout quiet;
        tracker.init(frame, box);
    }
    cv::Mat frame;
    ContentAwareClientProbe tracker;
};

// The cells of rows r0..r1 and columns c0..c1 (inclusive) of a grid with the given columns.
std::vector<int> cellsOf(int r0, int r1, int c0, int c1, int cols) {
    // Row by row in ascending order, the order in which the tracker lists its cells, so the
    // vectors can be compared directly. Rows and columns 10 to 13 of 24 columns run from 10 * 24 +
    // 10 = 250 to 13 * 24 + 13 = 325.
    std::vector<int> cells;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) cells.push_back(r * cols + c);
    }
    return cells;
}

TEST(ContentAwareFgBgMask, MarksTheHannWindowsMiddleAndARing) {
    Initialised setup;
    ContentAwareClientProbe& tracker = setup.tracker;
    ASSERT_EQ(tracker.m_modelGrid.rows, 24);
    ASSERT_EQ(tracker.m_modelGrid.cols, 24);
    // The box is empty because this mask depends on the window's values alone; the geometric
    // variant is the one that needs a box.
    tracker.initializeFgBgMask(cv::Rect(), tracker.m_modelGrid);
    EXPECT_EQ(tracker.m_fgIndices.size(), 16u);
    EXPECT_EQ(tracker.m_bgIndices.size(), 180u);
    EXPECT_TRUE(std::is_sorted(tracker.m_fgIndices.begin(), tracker.m_fgIndices.end()));
    EXPECT_TRUE(std::is_sorted(tracker.m_bgIndices.begin(), tracker.m_bgIndices.end()));
    // A 24-point Hann window is about 0.959 at index 10 and 0.888 at index 9. The corner cell (10,
    // 10) has 0.959 * 0.959 = 0.919 and passes 0.9, while (9, 11) has 0.888 * 0.995 = 0.884 and
    // does not, which leaves a 4 x 4 block.
    EXPECT_EQ(tracker.m_fgIndices, cellsOf(10, 13, 10, 13, 24));
    // Window and masks are single rows of 576 values, one for each cell of the 24 x 24 grid, so
    // one index k serves all three.
    const float* window = tracker.m_window.ptr<float>(0);
    for (int k = 0; k < 576; ++k) {
        const bool fg = tracker.m_fgMask.at<uchar>(0, k) == 255, bg = tracker.m_bgMask.at<uchar>(0, k) == 255;
        EXPECT_EQ(fg, window[k] > 0.9f) << k;
        EXPECT_EQ(bg, window[k] > 0.1f && window[k] < 0.5f) << k;
    }
    EXPECT_EQ(tracker.m_cellMapRows, 24);
    EXPECT_EQ(tracker.m_cellMapCols, 24);
}

TEST(ContentAwareFgBgMask, BoundsMarkNothing) {
    Initialised setup;
    ContentAwareClientProbe& tracker = setup.tracker;
    // Cells 0, 1 and 2 sit exactly on a limit and belong to neither side; 0.91 is foreground and
    // 0.3 background. The limits have to be floats: 0.1f is slightly above the double 0.1, so a
    // comparison in double would let cell 2 into the background.
    tracker.m_window = (cv::Mat_<float>(1, 5) << 0.9f, 0.5f, 0.1f, 0.91f, 0.3f);
    tracker.initializeFgBgMask(cv::Rect(), {1, 5, 31});
    EXPECT_EQ(tracker.m_fgIndices, std::vector<int>({3}));
    EXPECT_EQ(tracker.m_bgIndices, std::vector<int>({4}));
}

// A grid the window does not cover, or one without cells, changes nothing.
TEST(ContentAwareFgBgMask, GridsTheWindowCannotServeChangeNothing) {
    Initialised setup;
    ContentAwareClientProbe& tracker = setup.tracker;
    // A valid call first, so that there are indices and a map size which a refused grid could
    // damage.
    tracker.initializeFgBgMask(cv::Rect(), tracker.m_modelGrid);
    const std::vector<int> fg = tracker.m_fgIndices;
    // 25 x 24 is 600 cells against the window's 576. 65536 x 65536 is 2^32, which wraps to 0 in 32
    // bits and could pass for a small grid. 4096 x 8192 is 2^25 cells: it fits an int and is still
    // refused.
    const struct {
        stPatchSize ps;
        bool hasCells;  // the geometric mask, which reads no window, takes it
    } grids[] = {{{25, 24, 31}, true}, {{0, 24, 31}, false}, {{24, -1, 31}, false}, {{1 << 16, 1 << 16, 31}, false},
                 {{1, INT_MAX, 31}, false},   {{INT_MAX, 1, 31}, false},  {{1 << 12, 1 << 13, 31}, false}};
    for (const auto& grid : grids) {
        tracker.initializeFgBgMask(cv::Rect(), grid.ps);
        EXPECT_EQ(tracker.m_fgIndices, fg);
        EXPECT_EQ(tracker.m_cellMapRows, 24);
        if (grid.hasCells) continue;
        tracker.initializeFgBgMask_R1(cv::Rect(0, 0, 40, 60), grid.ps, 0.25f);
        EXPECT_EQ(tracker.m_fgIndices, fg);
        EXPECT_EQ(tracker.m_cellMapRows, 24);
    }
}

struct RingCase {
    const char* name;
    float scale;
    cv::Size box;
    stPatchSize grid;
    float margin;
    cv::Rect fg;  // cells: x0, y0 and the count across and down (empty: no foreground)
    // As with any cv::Rect, the right and bottom edges are exclusive: {6, 5, 12, 14} covers
    // columns 6 to 17 and rows 5 to 18.
    cv::Rect bg;  // cells inside these bounds are not background
};

class ContentAwareGeometricMask : public testing::TestWithParam<RingCase> {};

// Foreground: the rectangle; background: every cell of the inner grid (rings 0 and 1 left
// out) outside the bounds.
TEST_P(ContentAwareGeometricMask, MarksTheRectangleAndBeyondTheMargin) {
    const RingCase& c = GetParam();
    Initialised setup;
    ContentAwareClientProbe& tracker = setup.tracker;
    // Replaces the 1.5 that init computed, so each case chooses its own scale without needing
    // another box at init.
    tracker.m_scale = c.scale;
    // The corner (7, 9) appears in no expected value: the marked rectangle is placed by the grid
    // and depends on the box's size, not on its position.
    tracker.initializeFgBgMask_R1(cv::Rect(cv::Point(7, 9), c.box), c.grid, c.margin);
    std::vector<int> fg, bg;
    if (c.grid.rows > 4 && c.grid.cols > 4) {
        for (int r = 2; r <= c.grid.rows - 3; ++r) {
            for (int k = 2; k <= c.grid.cols - 3; ++k) {
                // Foreground is tested first, so a cell is never on both sides. Cells between the
                // two rectangles go into neither list.
                if (c.fg.contains(cv::Point(k, r))) {
                    fg.push_back(r * c.grid.cols + k);
                } else if (!c.bg.contains(cv::Point(k, r))) {
                    bg.push_back(r * c.grid.cols + k);
                }
            }
        }
    }
    EXPECT_EQ(tracker.m_fgIndices, fg);
    EXPECT_EQ(tracker.m_bgIndices, bg);
    // The masks cover the whole grid even where nothing is marked: 4 x 24 gives 96 zeros. The
    // counts below then tie each mask to its index list.
    EXPECT_EQ(tracker.m_fgMask.total(), static_cast<size_t>(c.grid.rows * c.grid.cols));
    EXPECT_EQ(cv::countNonZero(tracker.m_fgMask), static_cast<int>(fg.size()));
    EXPECT_EQ(cv::countNonZero(tracker.m_bgMask), static_cast<int>(bg.size()));
}

const stPatchSize kGrid24{24, 24, 31};

// The bounds are the foreground grown by the margin on each side. For Scale1_5 with margin 4: x 10
// - 4 = 6, y 9 - 4 = 5, width 4 + 8 = 12, height 6 + 8 = 14. The case names become test names,
// where googletest allows letters, digits and underscores, hence 1_5 for 1.5.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ContentAwareGeometricMask,
    testing::Values(
        // fgW 3, fgH 5; margin 2 * ((int)1.39 + 1) = 4.
        RingCase{"Scale1_5", 1.5f, {40, 60}, kGrid24, 0.25f, {10, 9, 4, 6}, {6, 5, 12, 14}},
        RingCase{"Scale1_0", 1.0f, {40, 60}, kGrid24, 0.25f, {8, 6, 8, 13}, {4, 2, 16, 21}},  // margin 4
        RingCase{"Scale2_0", 2.0f, {40, 60}, kGrid24, 0.25f, {11, 10, 2, 4}, {9, 8, 6, 8}},   // margin 2
        RingCase{"Scale2_5", 2.5f, {40, 60}, kGrid24, 0.25f, {11, 11, 2, 2}, {7, 7, 10, 10}},  // margin 4
        // Width 0 cells: a band of half width 0.5; height 0 cells: one row.
        RingCase{"ThinBox", 1.5f, {2, 60}, kGrid24, 0.25f, {11, 9, 2, 6}, {9, 7, 6, 10}},
        RingCase{"FlatBox", 1.5f, {40, 2}, kGrid24, 0.25f, {10, 12, 4, 1}, {8, 10, 8, 5}},
        RingCase{"FourRows", 1.5f, {40, 60}, {4, 24, 31}, 0.25f, {}, {}},
        RingCase{"FourColumns", 1.5f, {40, 60}, {24, 4, 31}, 0.25f, {}, {}},
        // Cell counts beyond int: clamped, the whole inner grid is foreground.
        RingCase{"HugeBox", 1e-6f, {INT_MAX, INT_MAX}, kGrid24, 0.25f, {0, 0, 24, 24}, {0, 0, 24, 24}}),
    [](const testing::TestParamInfo<RingCase>& info) { return info.param.name; });

// This plain TEST can share the suite name with the parameterised one because the latter is
// registered with the prefix Boxes/.
TEST(ContentAwareGeometricMask, NonFiniteMarginsStayDefined) {
    Initialised setup;
    // Converting NaN, an infinity or 1e30 to int is undefined in C++, so the margin has to be
    // limited before the cast. The test asks for a mask of full size and leaves open which cells
    // are marked.
    for (float margin : {kNaN, kInf, -kInf, 1e30f}) {
        setup.tracker.initializeFgBgMask_R1(cv::Rect(0, 0, 40, 60), kGrid24, margin);
        EXPECT_EQ(setup.tracker.m_fgMask.total(), 576u);
    }
}

// Two features, four cells: foreground cells 0 and 2, background cell 1.
struct ContentAwareCellHistograms : testing::Test {
    // The indices are set by hand and no init is run, which keeps the histogram sums small enough
    // to check on paper.
    void SetUp() override {
        tracker.m_fgIndices = {0, 2};
        tracker.m_bgIndices = {1};
        tracker.m_cellMapRows = 1;
        tracker.m_cellMapCols = 4;
    }
    ContentAwareClientProbe tracker;
    // Rows are features and columns are cells: cells 0 and 2 are (1, 0), cell 1 is (0, 4), cell 3
    // is empty. The foreground mean is therefore (1, 0) with norm 1, the background (0, 4) with
    // norm 4.
    cv::Mat cells = (cv::Mat_<float>(2, 4) << 1, 0, 1, 0, 0, 4, 0, 0);
};

TEST_F(ContentAwareCellHistograms, CellsThatDoNotFitChangeNothing) {
    tracker.UpdateFgBgHistModel(cells, true, 0.0f, 0.0f);
    // Cloned, because a copied cv::Mat shares its data: without clone the checks below would
    // compare the histograms with themselves.
    const cv::Mat fg = tracker.m_fgHistModel.clone(), bg = tracker.m_bgHistModel.clone();
    const float fgNorm = tracker.m_fgHistNorm, bgNorm = tracker.m_bgHistNorm;
    EXPECT_FLOAT_EQ(fgNorm, 1.0f);
    EXPECT_FLOAT_EQ(bgNorm, 4.0f);
    // Two columns are too few because foreground cell 2 would lie past the end. The case with
    // three rows is a blend, since it is the existing two-row histograms that it cannot be added
    // to.
    const struct {
        const char* what;
        cv::Mat cells;
        bool first;
    } cases[] = {
        {"empty", cv::Mat(), true},
        {"double", cv::Mat::ones(2, 4, CV_64F), true},
        {"two channels", cv::Mat::ones(2, 4, CV_32FC2), true},
        {"too few columns", cv::Mat::ones(2, 2, CV_32F), true},
        {"rows unlike the histograms'", cv::Mat::ones(3, 4, CV_32F), false},
    };
    for (const auto& c : cases) {
        // With rates of 0.5 an accepted matrix of ones would visibly shift both histograms, so
        // equal bits do prove a refusal.
        tracker.UpdateFgBgHistModel(c.cells, c.first, 0.5f, 0.5f);
        EXPECT_TRUE(sameBits(tracker.m_fgHistModel, fg)) << c.what;
        EXPECT_TRUE(sameBits(tracker.m_bgHistModel, bg)) << c.what;
        EXPECT_EQ(tracker.m_fgHistNorm, fgNorm) << c.what;
        EXPECT_EQ(tracker.m_bgHistNorm, bgNorm) << c.what;
    }
    ContentAwareClientProbe fresh;
    fresh.UpdateFgBgHistModel(cells, false, 0.5f, 0.5f);  // a blend before the first update
    EXPECT_TRUE(fresh.m_fgHistModel.empty());
}

// An empty side is no division by zero: it starts at zero and then keeps its histogram.
TEST_F(ContentAwareCellHistograms, AnEmptySideKeepsItsHistogram) {
    tracker.m_bgIndices.clear();
    tracker.UpdateFgBgHistModel(cells, true, 0.0f, 0.0f);
    EXPECT_EQ(cv::norm(tracker.m_bgHistModel, cv::NORM_INF), 0.0);
    EXPECT_EQ(tracker.m_bgHistNorm, 0.0f);
    tracker.m_bgIndices = {1};
    tracker.UpdateFgBgHistModel(cells, false, 0.5f, 0.5f);
    // The blend starts from the zero histogram: 0.5 * 0 + 0.5 * 4 = 2.
    EXPECT_FLOAT_EQ(tracker.m_bgHistModel.at<float>(1, 0), 2.0f);
    tracker.m_fgIndices.clear();
    tracker.UpdateFgBgHistModel(cells, false, 0.5f, 0.5f);
    // Treating the empty side as a zero histogram would have halved this to 0.5; it stays at 1.
    EXPECT_FLOAT_EQ(tracker.m_fgHistModel.at<float>(0, 0), 1.0f);
    EXPECT_FALSE(std::isnan(tracker.m_fgHistNorm));
}

TEST_F(ContentAwareCellHistograms, LikelihoodComparesEachCellWithBothHistograms) {
    tracker.UpdateFgBgHistModel(cells, true, 0.0f, 0.0f);  // fg (1, 0), bg (0, 4)
    // Cells: foreground-like, background-like, like both, empty.
    const cv::Mat scored = (cv::Mat_<float>(2, 4) << 3, 0, 1, 0, 0, 5, 1, 0);
    cv::Mat plain, normalised;
    tracker.getColourCellMap(scored, plain);
    tracker.getColourCellMap_NCC(scored, normalised);
    ASSERT_EQ(plain.size(), cv::Size(4, 1));
    ASSERT_EQ(normalised.size(), cv::Size(4, 1));
    // Cell 0 scores f = 3, b = 0, so 3 / 3 = 1. Cell 1 scores f = 0, b = 5 * 4 = 20, so 0. Cell 2
    // scores f = 1, b = 4, so 1 / 5. Dividing by the histogram norms 1 and 4 makes both scores of
    // cell 2 equal, hence 0.5 in the normalised map.
    const float plainExpected[] = {1.0f, 0.0f, 1.0f / 5.0f, 0.0f};
    const float normalisedExpected[] = {1.0f, 0.0f, 0.5f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(plain.at<float>(0, k), plainExpected[k]) << k;
        EXPECT_FLOAT_EQ(normalised.at<float>(0, k), normalisedExpected[k]) << k;
    }
}

// 0 / 0 (no mass, or zero histograms) and x / 0 (scores that cancel) are stored as 0.
TEST_F(ContentAwareCellHistograms, NonFiniteLikelihoodsAreZero) {
    // Background cell 3 is (0, -1), so cell 0, scored as (1, 1), gives 1 / (1 - 1). Cells 1 and 2
    // are 0 / 0. Cell 3 holds an infinity, and infinity times the histogram's 0 is already NaN
    // before any division.
    tracker.m_bgIndices = {3};
    tracker.UpdateFgBgHistModel((cv::Mat_<float>(2, 4) << 1, 0, 1, 0, 0, 0, 0, -1), true, 0.0f, 0.0f);
    const cv::Mat scored = (cv::Mat_<float>(2, 4) << 1, 0, 0, kInf, 1, 0, 0, 0);  // f = 1, b = -1 in cell 0
    for (bool normalised : {false, true}) {
        cv::Mat map;
        normalised ? tracker.getColourCellMap_NCC(scored, map) : tracker.getColourCellMap(scored, map);
        ASSERT_EQ(map.size(), cv::Size(4, 1));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(map.at<float>(0, k), 0.0f) << k << (normalised ? " NCC" : "");
    }
}

TEST_F(ContentAwareCellHistograms, InputsThatDoNotFitGiveAnEmptyMap) {
    tracker.UpdateFgBgHistModel(cells, true, 0.0f, 0.0f);
    // In the fourth case the map wants 2 * 4 = 8 cells and the features have 4; reading on would
    // run past their columns.
    const struct {
        const char* what;
        cv::Mat cells;
        int mapRows, mapCols;
    } cases[] = {
        {"empty", cv::Mat(), 1, 4},
        {"not float", cv::Mat::ones(2, 4, CV_8U), 1, 4},
        {"rows unlike the histograms'", cv::Mat::ones(3, 4, CV_32F), 1, 4},
        {"fewer cells than the map", cv::Mat::ones(2, 4, CV_32F), 2, 4},
        {"no map size", cv::Mat::ones(2, 4, CV_32F), 0, 4},
    };
    for (const auto& c : cases) {
        tracker.m_cellMapRows = c.mapRows;
        tracker.m_cellMapCols = c.mapCols;
        // Filled beforehand, so an empty result means that the call released the old map and a
        // caller cannot mistake it for a new one.
        cv::Mat map = cv::Mat::ones(3, 3, CV_32F);
        tracker.getColourCellMap_NCC(c.cells, map);
        EXPECT_TRUE(map.empty()) << c.what;
    }
    // The last case left 0 rows, which alone would give an empty map. Restoring 1 makes the
    // switched-off flag the sole reason for the next result, and there the output is left as it
    // was instead of being emptied.
    tracker.m_cellMapRows = 1;
    tracker.m_useCN = false;
    cv::Mat untouched = cv::Mat::ones(3, 3, CV_32F);
    tracker.getColourCellMap(cells, untouched);
    EXPECT_EQ(untouched.size(), cv::Size(3, 3));
}

TEST(ContentAwareCellLikelihood, TheBoxFilterAveragesAndAnEmptyMapStaysEmpty) {
    ContentAwareClientProbe tracker;
    cv::Mat map = cv::Mat::zeros(5, 5, CV_32F), out;
    map.at<float>(2, 2) = 9.0f;
    tracker.getCenterCellLikelihoodByFilter(map, cv::Size(3, 3), out);
    // The 3 x 3 neighbourhood of (1, 1) includes the single 9, so its mean is 9 / 9 = 1; that of
    // (0, 0) does not reach row 2.
    EXPECT_FLOAT_EQ(out.at<float>(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(out.at<float>(0, 0), 0.0f);
    // out still holds the previous result, so this also checks that stale data is dropped.
    tracker.getCenterCellLikelihoodByFilter(cv::Mat(), cv::Size(3, 3), out);
    EXPECT_TRUE(out.empty());
}

TEST(ContentAwareCellLikelihood, MergeFactorZeroLeavesTheResponse) {
    ContentAwareClientProbe tracker;
    const cv::Mat response = noise(24, 24, CV_32F, 3), likelihood = noise(24, 24, CV_32F, 4);
    cv::Mat merged;
    // No factor has been set yet: this relies on the 0 from construction.
    tracker.mergeResponses(response, likelihood, merged);
    EXPECT_TRUE(sameBits(merged, response));
    tracker.SetMergeFactor(0.5f);
    tracker.mergeResponses(response, likelihood, merged);
    // At 0.5 both weights are equal, so this value cannot tell which of the two maps the factor
    // belongs to.
    EXPECT_FLOAT_EQ(merged.at<float>(3, 4), 0.5f * (response.at<float>(3, 4) + likelihood.at<float>(3, 4)));
    // mergeResponses does not fit sizes itself and lets OpenCV throw. Its caller has to compare
    // the sizes first, as the mismatch case for detectCellStaple below expects.
    EXPECT_THROW(tracker.mergeResponses(response, likelihood(cv::Rect(0, 0, 5, 5)), merged), cv::Exception);
}

// The sub-cell step needs a neighbour on each side: on the border it is skipped on that axis.
TEST(ContentAwareCellLikelihood, ABorderPeakIsRefinedOnTheOtherAxisOnly) {
    ContentAwareClientProbe tracker;
    cv::Mat response = cv::Mat::zeros(10, 10, CV_32F);
    response.at<float>(5, 0) = 1.0f;
    response.at<float>(4, 0) = 0.5f;
    response.at<float>(6, 0) = 0.25f;
    // A right neighbour of 0.5 with nothing on the left: a refinement that took the missing side
    // as 0 would move x away from -5.
    response.at<float>(5, 1) = 0.5f;
    const ContentAwareProbe::Detection d = tracker.locatePeak(response);
    EXPECT_EQ(d.peak, 1.0f);
    // Offsets count from the middle of the map: column 0 - 10 / 2 = -5. Row 5 is the middle
    // itself, so y consists of the sub-cell part alone.
    EXPECT_EQ(d.offset.x, -5.0f);
    EXPECT_NEAR(d.offset.y, tracker.subPixelPeak(0.5f, 1.0f, 0.25f), 1e-6);
    EXPECT_NE(d.offset.y, 0.0f);
}

// Without cell features, or with a factor of 0, the merged detection is the plain one; a
// likelihood map of another size than the response is not merged.
TEST(ContentAwareCellLikelihood, DetectionWithoutAUsableLikelihoodIsThePlainOne) {
    Initialised setup;
    ContentAwareClientProbe& tracker = setup.tracker;
    QuietStdout quiet;
    const cv::Mat x = tracker.get_Img_Features(noise(480, 640, CV_8UC3, 22), false, 1.0f, false);
    float plainPeak = 0.0f;
    const cv::Point2f plain = tracker.detect(tracker.m_template, x, tracker.m_alphaSpectrum, plainPeak);

    const cv::Mat cellFeatures = tracker.get_CN_FeatureMap(setup.frame(cv::Rect(260, 170, 104, 104)));
    // The masks have to come before the histograms, which are averaged over the cells that the
    // masks list.
    tracker.initializeFgBgMask(cv::Rect(), tracker.m_modelGrid);
    tracker.UpdateFgBgHistModel(cellFeatures, true, 0.0f, 0.0f);
    // 20 rows by 24 columns need 480 cells and the features have 576, so a map can be built there.
    // It then differs from the 24 x 24 response and has to be dropped without an exception.
    const struct {
        const char* what;
        cv::Mat cells;
        float factor;
        int mapRows;
    } cases[] = {
        {"no cell features", cv::Mat(), 0.4f, 24},
        {"merge factor 0", cellFeatures, 0.0f, 24},
        {"a map of another size", cellFeatures, 0.4f, 20},
    };
    for (const auto& c : cases) {
        tracker.SetCellFeatures(c.cells);
        tracker.SetMergeFactor(c.factor);
        tracker.m_cellMapRows = c.mapRows;
        // Starts at a value unlike plainPeak, so a call that left peak unwritten would fail.
        float peak = -1.0f;
        const cv::Point2f offset = tracker.detectCellStaple(tracker.m_template, x, tracker.m_alphaSpectrum, peak);
        EXPECT_EQ(peak, plainPeak) << c.what;
        EXPECT_EQ(offset, plain) << c.what;
    }
    // With the likelihood merged the response changes.
    tracker.SetCellFeatures(cellFeatures);
    tracker.SetMergeFactor(0.4f);
    // Undoes the 20 rows of the last case, otherwise the map would again be dropped.
    tracker.m_cellMapRows = 24;
    float peak = 0.0f;
    tracker.detectCellStaple(tracker.m_template, x, tracker.m_alphaSpectrum, peak);
    // The counter-check to the loop: without it, a detection that never merged anything would pass
    // all three cases.
    EXPECT_NE(peak, plainPeak);
}

}  // namespace
