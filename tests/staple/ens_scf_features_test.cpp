// Feature maps: where the search patch comes from, its size, and what every map holds.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include "toolkit/cell_maps.h"
#include "toolkit/labdata.h"

#include <opencv2/imgproc.hpp>

namespace {

// A tracker whose template is W x H at scale 1 around a box centred at (cx, cy), without init.
EnSCFProbe& placeWindow(EnSCFProbe& t, cv::Size templ, float cx, float cy) {
    // At scale 1 the window has exactly the template's size, and the box supplies only its centre.
    // For (80, 50) the box starts at (70, 40), while a 40 x 32 window starts at (80 - 20, 50 - 16)
    // = (60, 34).
    t.m_templSize = templ;
    t.m_scale = 1.0f;
    t.m_roi = cv::Rect_<float>(cx - 10.0f, cy - 10.0f, 20.0f, 20.0f);
    return t;
}

// Built once and shared, so that a patch's data pointer can be compared with this same buffer. It
// has 100 rows and 160 columns, which puts the last place for a 40 x 32 window at (120, 68).
const cv::Mat& testFrame() {
    static const cv::Mat frame = randomMat(100, 160, CV_8UC3, 11, 0, 255);
    return frame;
}

TEST(EnSCFSearchPatch, TemplateSizedWindowInsideTheFrameReadsTheFramesOwnPixels) {
    EnSCFProbe t;
    placeWindow(t, {40, 32}, 80.0f, 50.0f);
    const cv::Mat patch = t.searchPatch(testFrame(), 1.0f);
    const cv::Mat region = testFrame()(cv::Rect(60, 34, 40, 32));
    EXPECT_EQ(patch.data, region.data);  // a view, no copy
    std::vector<stPatchSize> grids;
    const std::vector<cv::Mat> features = t.memberFeatures(patch, &grids);
    // The clone has its rows packed together while the patch keeps the frame's row stride, so
    // equal features show that the maps follow the stride.
    const std::vector<cv::Mat> direct = t.memberFeatures(region.clone(), nullptr);
    EXPECT_TRUE(sameMats(features, direct));
}

// region.width must be 40 - repeatedLeft: the region is compared with what remains of the patch
// after the repeated columns, and cv::norm throws on different sizes.
struct PlacementCase {
    const char* name;
    float cx, cy;       // window centre; the window is 40 x 32
    cv::Rect region;    // the frame region the patch shows (for edge cases, where its core comes from)
    int repeatedLeft;   // columns at the left that repeat the frame's first column
};

class EnSCFPatchPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(EnSCFPatchPlacement, PatchComesFromTheExpectedPixels) {
    const PlacementCase c = GetParam();
    EnSCFProbe t;
    placeWindow(t, {40, 32}, c.cx, c.cy);
    const cv::Mat patch = t.searchPatch(testFrame(), 1.0f);
    ASSERT_EQ(patch.size(), cv::Size(40, 32));
    const cv::Mat core = patch(cv::Rect(c.repeatedLeft, 0, 40 - c.repeatedLeft, 32));
    EXPECT_EQ(cv::norm(core, testFrame()(c.region), cv::NORM_INF), 0.0) << c.name;
    for (int x = 0; x < c.repeatedLeft; ++x) {
        EXPECT_EQ(cv::norm(patch.col(x), testFrame()(cv::Rect(0, c.region.y, 1, 32)), cv::NORM_INF), 0.0);
    }
}

// The window's origin is the centre less (20, 16). Centre x 14 gives -6, so six columns lie
// outside and 34 remain. Centre x 300 gives 280, so the window moves to 160 - 40 = 120. Centre
// (139, 300) gives (119, 284): y moves to 100 - 32 = 68, and x is expected at 120 although 119
// would fit.
INSTANTIATE_TEST_SUITE_P(
    Windows, EnSCFPatchPlacement,
    testing::Values(
        // Crossing the left edge by 6: the first six columns repeat column 0.
        PlacementCase{"leftEdge", 14.0f, 50.0f, {0, 34, 34, 32}, 6},
        // Wholly right of the frame: the rightmost 40 columns at the same rows.
        PlacementCase{"whollyRight", 300.0f, 50.0f, {120, 34, 40, 32}, 0},
        // Wholly below the frame with an origin of cols - w - 1: moved to cols - w.
        PlacementCase{"originOneShort", 20.0f + 119.0f, 300.0f, {120, 68, 40, 32}, 0}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(EnSCFSearchPatch, WindowLargerThanTheFrameAndTinyScalesGiveATemplateSizedPatch) {
    EnSCFProbe t;
    placeWindow(t, {112, 112}, 80.0f, 50.0f);
    const cv::Mat small = randomMat(20, 30, CV_8UC3, 12, 0, 255);
    // Scale 8 asks for 896 pixels a side, far more than either frame has; 1e-6 and 0 ask for less
    // than one pixel. The patch must still have the template's size.
    for (const float scale : {1.0f, 8.0f, 1e-6f, 0.0f}) {
        for (const cv::Mat* frame : {&testFrame(), &small}) {
            cv::Mat patch;
            ASSERT_NO_THROW(patch = t.searchPatch(*frame, scale)) << scale;
            EXPECT_EQ(patch.size(), cv::Size(112, 112));
            EXPECT_EQ(patch.type(), CV_8UC3);
        }
    }
}

TEST(EnSCFFeatures, EveryMapOfTheTemplateHasTwentySixCellsASide) {
    EnSCFProbe t;
    placeWindow(t, {112, 112}, 80.0f, 50.0f);
    const cv::Mat patch = randomMat(112, 112, CV_8UC3, 13, 0, 255);
    struct MapCase {
        CEnSCF::FeatureFunc f;
        int rows;
    };
    // The row count is the number of channels per cell. The two GRAW maps add one gray row to 31,
    // and the 31 of CNCH are 16 colour rows plus three groups of five.
    const MapCase maps[] = {{&CEnSCF::get_CHoG_FeatureMap, 31}, {&CEnSCF::get_GHoG_FeatureMap, 31},
                            {&CEnSCF::get_CNCH_FeatureMap, 31}, {&CEnSCF::get_GH_FeatureMap, 5},
                            {&CEnSCF::get_CN_FeatureMap, 16},   {&CEnSCF::get_Deep_FeatureMap, 31},
                            {&CEnSCF::get_CHoG_GRAW_FeatureMap, 32}, {&CEnSCF::get_GHoG_GRAW_FeatureMap, 32}};
    for (const MapCase& m : maps) {
        // Cleared so the checks below cannot pass on the grid left by the map before.
        t.m_patchSize = {0, 0, 0};
        const cv::Mat features = (t.*m.f)(patch);
        EXPECT_EQ(features.rows, m.rows);
        // One column per cell. The side of 26 agrees with 4-pixel cells less one cell at either
        // edge: 112 / 4 - 2 = 26.
        EXPECT_EQ(features.cols, 26 * 26);
        EXPECT_EQ(t.m_patchSize.rows, 26);
        EXPECT_EQ(t.m_patchSize.cols, 26);
        EXPECT_EQ(t.m_patchSize.channels, m.rows);
    }
    // The recording call fills the grids; a call without recording leaves them and the grid
    // member alone.
    t.get_Img_Features(testFrame(), 1.0f, true);
    ASSERT_EQ(t.m_patchSizes.size(), 2u);
    EXPECT_EQ(t.m_patchSizes[1].channels, 31);
    t.m_patchSizes.clear();
    t.m_patchSize = {1, 2, 3};
    t.get_Img_Features(testFrame(), 1.025f, false);
    EXPECT_TRUE(t.m_patchSizes.empty());
    EXPECT_EQ(t.m_patchSize.channels, 3);
}

TEST(EnSCFFeatures, ColourMapsOfAOneChannelPatchAreTheGrayHistogram) {
    EnSCFProbe t;
    const cv::Mat gray = randomMat(112, 112, CV_8UC1, 14, 0, 255);
    const cv::Mat gh = t.get_GH_FeatureMap(gray);
    for (const CEnSCF::FeatureFunc f : {&CEnSCF::get_CNCH_FeatureMap, &CEnSCF::get_CN_FeatureMap}) {
        // get_GH_FeatureMap has just left 5 channels here, which would satisfy the channel check
        // even if the colour map set nothing.
        t.m_patchSize = {0, 0, 0};
        const cv::Mat m = (t.*f)(gray);
        EXPECT_EQ(m.rows, 5);
        EXPECT_EQ(t.m_patchSize.channels, 5);
        EXPECT_EQ(cv::norm(m, gh, cv::NORM_INF), 0.0);
    }
}

TEST(EnSCFFeatures, ColourCellRowsOfABluePixelAndTheSumsOfEveryGroup) {
    stEnSCF_Cfg hogOnly;
    hogOnly.useCN = false;  // the colour maps work on a tracker without the colour member too
    const stEnSCF_Cfg* configs[] = {nullptr, &hogOnly};
    for (const stEnSCF_Cfg* cfg : configs) {
        EnSCFProbe t(cfg);
        const cv::Mat blue(16, 16, CV_8UC3, cv::Scalar(255, 0, 0));
        const cv::Mat m = t.get_CNCH_FeatureMap(blue);
        ASSERT_EQ(m.rows, 31);
        ASSERT_EQ(m.cols, 4);
        // The upper five bits of blue go to bit 11 and above, 31 << 11 = 63488; green and red are
        // 0 and add nothing. The table's entry is the one row among the first 16 that this colour
        // lights.
        const int id = g_rgb2id[(255 >> 3) << 11];
        // A flat patch puts a whole cell into one bin of each group, so that row is 1 and the
        // others 0. Rows 16 to 20 are the bins of blue, where 255 falls in the last; the zeros of
        // the other two channels fall in their first bins, rows 21 and 26.
        for (int row = 0; row < 31; ++row) {
            const bool lit = row == id || row == 20 || row == 21 || row == 26;
            EXPECT_FLOAT_EQ(m.at<float>(row, 0), lit ? 1.0f : 0.0f) << row;
        }
        const cv::Mat mixed = t.get_CNCH_FeatureMap(randomMat(40, 40, CV_8UC3, 15, 0, 255));
        for (int cell = 0; cell < mixed.cols; ++cell) {
            const cv::Mat column = mixed.col(cell);
            EXPECT_NEAR(cv::sum(column.rowRange(0, 16))[0], 1.0, 1e-5);
            for (int group = 16; group < 31; group += 5) EXPECT_NEAR(cv::sum(column.rowRange(group, group + 5))[0], 1.0, 1e-5);
        }
    }
}

TEST(EnSCFFeatures, RawGrayRowIsThePatchShrunkToOnePixelPerCellCentredOnZero) {
    EnSCFProbe t;
    const cv::Mat patch = randomMat(112, 112, CV_8UC3, 16, 0, 255);
    const cv::Mat m = t.get_CHoG_GRAW_FeatureMap(patch);
    const cv::Mat hog = t.get_CHoG_FeatureMap(patch);
    EXPECT_EQ(cv::norm(m.rowRange(0, 31), hog, cv::NORM_INF), 0.0);
    cv::Mat gray, small;
    cv::cvtColor(patch, gray, cv::COLOR_BGR2GRAY);
    cv::resize(gray, small, cv::Size(26, 26), 0, 0, cv::INTER_AREA);
    // Cells run row by row, 26 to a row: column 27 is cell (1, 1) and column 675 = 25 * 26 + 25 is
    // cell (25, 25).
    EXPECT_NEAR(m.at<float>(31, 27), small.at<uchar>(1, 1) / 255.0f - 0.5f, 1e-6f);
    EXPECT_NEAR(m.at<float>(31, 675), small.at<uchar>(25, 25) / 255.0f - 0.5f, 1e-6f);
}

TEST(EnSCFFeatures, TinyPatchesGiveEmptyGridsWithoutReadingOutside) {
    EnSCFProbe t;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(9, 13)}) {
        for (const int type : {CV_8UC1, CV_8UC3}) {
            const cv::Mat patch = randomMat(size.height, size.width, type, 17, 0, 255);
            for (const CEnSCF::FeatureFunc f :
                 {&CEnSCF::get_CHoG_FeatureMap, &CEnSCF::get_CNCH_FeatureMap, &CEnSCF::get_GH_FeatureMap,
                  &CEnSCF::get_CHoG_GRAW_FeatureMap}) {
                const cv::Mat m = (t.*f)(patch);
                EXPECT_EQ(m.cols, t.m_patchSize.rows * t.m_patchSize.cols) << size;
                // The product above cannot tell two negative counts from two positive ones, as -2
                // * -2 is 4, so the sign needs its own check.
                EXPECT_GE(t.m_patchSize.rows, 0);
            }
        }
    }
}

}  // namespace
