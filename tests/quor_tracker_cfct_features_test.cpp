// Feature maps of CQuorTracker_CFCT: search patch, sub-pixel crop, resizing, HOG and
// colour-cell maps.
#include "quor_tracker_cfct_probe.h"

#include "toolkit/labdata.h"
#include "toolkit/mexresize.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <sys/mman.h>

#include <new>

namespace {

cv::Mat randomImage(cv::Size size, int type, unsigned seed) {
    return randomMat(size.height, size.width, type, seed, 0, 256);
}

// A tracker whose template is 112 x 112 around a box at (100, 80) of size 40 x 30.
void placeTemplate(CFCTProbe& tracker) {
    tracker.m_roi = cv::Rect_<float>(100, 80, 40, 30);
    tracker.initWindowMats(true);
}

TEST(CFCTFeatures, SearchPatchGivesOneMapPerMemberOnA26By26Grid) {
    CFCTProbe tracker;
    placeTemplate(tracker);
    const cv::Mat frame = randomImage({320, 240}, CV_8UC3, 1);
    const std::vector<cv::Mat> features = tracker.get_Img_Features(frame, 1.0f, true);

    ASSERT_EQ(features.size(), 2u);
    ASSERT_EQ(tracker.m_patchSizes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(features[i].type(), CV_32F);
        EXPECT_EQ(features[i].rows, 31);
        EXPECT_EQ(features[i].cols, 676);
        EXPECT_EQ(tracker.m_patchSizes[i].rows, 26);
        EXPECT_EQ(tracker.m_patchSizes[i].cols, 26);
        EXPECT_EQ(tracker.m_patchSizes[i].channels, 31);
    }
    // The HOG member comes first: its texture rows differ from any colour-cell row sum of 1.
    EXPECT_GT(cv::norm(features[0], features[1], cv::NORM_INF), 0.0);

    // Without the record flag the sizes stay as recorded.
    tracker.m_patchSizes.clear();
    tracker.get_Img_Features(frame, 1.0f, false);
    EXPECT_TRUE(tracker.m_patchSizes.empty());
}

TEST(CFCTFeatures, SearchPatchOutsideTheFrameIsPaddedWithItsEdge) {
    // A frame whose left half is black and right half white: a window reaching out on the left
    // sees only black, frame and replicated edge alike; one reaching out on the right, white.
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(0));
    frame.colRange(80, 160).setTo(cv::Scalar::all(255));
    CFCTProbe tracker;
    placeTemplate(tracker);

    tracker.m_roi = cv::Rect_<float>(-30, 40, 40, 30);
    const cv::Mat left = tracker.get_Img_Features(frame, 1.0f, false)[1];
    tracker.m_roi = cv::Rect_<float>(150, 40, 40, 30);
    const cv::Mat right = tracker.get_Img_Features(frame, 1.0f, false)[1];
    const int blackRow = 16 + CFCTProbe::m_CH_Table[0];
    const int whiteRow = 16 + CFCTProbe::m_CH_Table[255];
    EXPECT_NEAR(cv::sum(left.row(blackRow))[0], 676.0, 1e-3);
    EXPECT_NEAR(cv::sum(right.row(whiteRow))[0], 676.0, 1e-3);
}

TEST(CFCTFeatures, ColourCellsOfBlackAndWhite) {
    CFCTProbe tracker;
    // 4 x 4 cells of 4 pixels: the inner 2 x 2 grid; column 0 black, column 1 white.
    cv::Mat patch(16, 16, CV_8UC3, cv::Scalar::all(0));
    patch(cv::Rect(8, 0, 8, 16)).setTo(cv::Scalar::all(255));
    const cv::Mat map = tracker.get_CNCH_FeatureMap(patch);
    ASSERT_EQ(map.rows, 31);
    ASSERT_EQ(map.cols, 4);
    EXPECT_EQ(tracker.m_curPatchSize.rows, 2);
    EXPECT_EQ(tracker.m_curPatchSize.cols, 2);
    EXPECT_EQ(tracker.m_curPatchSize.channels, 31);

    const int blackId = g_rgb2id[0];
    const int whiteId = g_rgb2id[65535];
    ASSERT_EQ(blackId, 15);
    ASSERT_EQ(whiteId, 15);
    for (int cell : {0, 2}) {  // grid column 0: black
        for (int row = 0; row < 31; ++row) {
            const bool hot = row == blackId || row == 16 || row == 21 || row == 26;
            EXPECT_FLOAT_EQ(map.at<float>(row, cell), hot ? 1.0f : 0.0f) << "row " << row << " cell " << cell;
        }
    }
    for (int cell : {1, 3}) {  // grid column 1: white
        for (int row = 0; row < 31; ++row) {
            const bool hot = row == whiteId || row == 20 || row == 25 || row == 30;
            EXPECT_FLOAT_EQ(map.at<float>(row, cell), hot ? 1.0f : 0.0f) << "row " << row << " cell " << cell;
        }
    }
}

TEST(CFCTFeatures, ColourCellGroupsSumToOneInEveryCell) {
    CFCTProbe tracker;
    const cv::Mat map = tracker.get_CNCH_FeatureMap(randomImage({112, 112}, CV_8UC3, 7));
    ASSERT_EQ(map.cols, 676);
    cv::Mat ids, blue, red;
    cv::reduce(map.rowRange(0, 16), ids, 0, cv::REDUCE_SUM);
    cv::reduce(map.rowRange(16, 21), blue, 0, cv::REDUCE_SUM);
    cv::reduce(map.rowRange(26, 31), red, 0, cv::REDUCE_SUM);
    for (const cv::Mat& sums : {ids, blue, red}) {
        double lo, hi;
        cv::minMaxLoc(sums, &lo, &hi);
        EXPECT_NEAR(lo, 1.0, 1e-5);
        EXPECT_NEAR(hi, 1.0, 1e-5);
    }
}

// The cell maps as their rule reads: every pixel of the grid, row after row, adds the cell
// weight to its bins of its cell. Cell size 4 keeps its sums as counts, 3 and 5 add weights
// that are not powers of two: every value must come out the same to the bit.
TEST(CFCTFeatures, CellMapsArePixelByPixelSumsOfTheWeight) {
    for (int k : {4, 3, 5}) {
        SCOPED_TRACE(k);
        stEnCF_Cfg cfg;
        cfg.cellSize = k;
        CFCTProbe tracker(&cfg);
        const cv::Mat patch = randomImage({59, 47}, CV_8UC3, 9);
        cv::Mat gray;
        cv::cvtColor(patch, gray, cv::COLOR_BGR2GRAY);
        const int rows = 47 / k - 2, cols = 59 / k - 2;
        const float weight = 1.0f / static_cast<float>(k * k);
        cv::Mat colourMap = cv::Mat::zeros(31, rows * cols, CV_32F), grayMap = cv::Mat::zeros(5, rows * cols, CV_32F);
        for (int y = k; y < (rows + 1) * k; ++y) {
            for (int x = k; x < (cols + 1) * k; ++x) {
                const int cell = (y / k - 1) * cols + x / k - 1;
                const cv::Vec3b p = patch.at<cv::Vec3b>(y, x);
                colourMap.at<float>(g_rgb2id[((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)], cell) += weight;
                for (int c = 0; c < 3; ++c) colourMap.at<float>(16 + 5 * c + std::min(p[c] / 51, 4), cell) += weight;
                grayMap.at<float>(std::min(gray.at<uchar>(y, x) / 51, 4), cell) += weight;
            }
        }
        EXPECT_EQ(cv::norm(tracker.get_CNCH_FeatureMap(patch), colourMap, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(tracker.get_GH_FeatureMap(gray), grayMap, cv::NORM_INF), 0.0);
    }
}

TEST(CFCTFeatures, GrayAndColourPatchesFindTheirExtractor) {
    CFCTProbe tracker;
    const cv::Mat colour = randomImage({112, 112}, CV_8UC3, 3);
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);

    const cv::Mat histogramOfGray = tracker.get_CNCH_FeatureMap(gray);
    EXPECT_EQ(histogramOfGray.rows, 5);
    EXPECT_EQ(histogramOfGray.cols, 676);
    EXPECT_EQ(tracker.m_curPatchSize.channels, 5);
    EXPECT_EQ(cv::norm(tracker.get_GH_FeatureMap(colour), histogramOfGray, cv::NORM_INF), 0.0);

    const cv::Mat hogOfGray = tracker.get_CHoG_FeatureMap(gray);
    EXPECT_EQ(hogOfGray.rows, 31);
    EXPECT_EQ(cv::norm(tracker.get_GHoG_FeatureMap(colour), hogOfGray, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.get_Deep_FeatureMap(colour), tracker.get_CHoG_FeatureMap(colour), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(tracker.get_CHoG_FeatureMap(colour), hogOfGray, cv::NORM_INF), 0.0);
}

// A patch whose gradient images would pass the 2 GB an image may hold: the HOG stages refuse
// the memory and the extractor reports it instead of reading a map that was never made. The
// pixels lie in untouched, unreserved pages, so the test costs no memory.
TEST(CFCTFeatures, HogMapWithoutItsMemoryThrowsBadAlloc) {
    const int rows = 4096, cols = 131073;  // rows * cols * sizeof(float) > INT_MAX
    const size_t bytes = static_cast<size_t>(rows) * cols;
    void* pixels = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pixels, MAP_FAILED);
    stEnCF_Cfg cfg;
    cfg.cellSize = 4096;  // a few cells, so that only the gradient images are out of reach
    CFCTProbe tracker(&cfg);
    const cv::Mat huge(rows, cols, CV_8UC1, pixels);
    EXPECT_THROW(tracker.get_GHoG_FeatureMap(huge), std::bad_alloc);
    munmap(pixels, bytes);
}

TEST(CFCTFeatures, TableSwitchesRewriteOnlyRegisteredEntries) {
    CFCTProbe tracker;
    tracker.SetFeatureMapComputing2GrayVersion();
    EXPECT_TRUE(tracker.m_featureFuncs[0] == &CQuorTracker_CFCT::get_GHoG_FeatureMap);
    EXPECT_TRUE(tracker.m_featureFuncs[1] == &CQuorTracker_CFCT::get_GH_FeatureMap);
    tracker.SetFeatureMapComputing2ColorVersion();
    EXPECT_TRUE(tracker.m_featureFuncs[0] == &CQuorTracker_CFCT::get_CHoG_FeatureMap);
    EXPECT_TRUE(tracker.m_featureFuncs[1] == &CQuorTracker_CFCT::get_CNCH_FeatureMap);

    stEnCF_Cfg cfg;
    cfg.useHog = false;
    cfg.useDeep = true;
    CFCTProbe cnOnly(&cfg);
    cnOnly.SetFeatureMapComputing2GrayVersion();
    ASSERT_EQ(cnOnly.m_featureFuncs.size(), 1u);
    EXPECT_TRUE(cnOnly.m_featureFuncs[0] == &CQuorTracker_CFCT::get_GH_FeatureMap);
}

TEST(CFCTFeatures, MexResizeChoosesTheInterpolationByName) {
    const cv::Mat src = randomImage({40, 30}, CV_8UC1, 5);
    struct Case {
        const char* method;
        cv::Size size;
        int interpolation;
    };
    const Case cases[] = {
        {"auto", {40, 45}, cv::INTER_AREA},    // equal widths: area
        {"auto", {25, 20}, cv::INTER_AREA},    // shrinking
        {"auto", {60, 20}, cv::INTER_LINEAR},  // a wider target: linear even with fewer rows
        {"Auto", {25, 20}, cv::INTER_LINEAR},  // names are matched exactly
        {"nearest", {25, 20}, cv::INTER_NEAREST}, {"linear", {25, 20}, cv::INTER_LINEAR},
        {"antialias", {25, 20}, cv::INTER_AREA},  {"cubic", {25, 20}, cv::INTER_LINEAR},
    };
    for (const Case& c : cases) {
        cv::Mat expected, actual;
        cv::resize(src, expected, c.size, 0, 0, c.interpolation);
        mexResize(src, actual, c.size, c.method);
        EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << c.method << " " << c.size;
    }
    // Shrinking by area over many sizes and channel counts (each count has its own SIMD layout),
    // from the search patches of 64- and 128-pixel targets among others: every pixel as the
    // library's own.
    for (int channels : {1, 2, 3, 4}) {
        const cv::Mat image = randomImage({211, 173}, CV_8UC(channels), 11);
        for (const cv::Size size : {cv::Size(112, 112), cv::Size(112, 56), cv::Size(80, 112), cv::Size(210, 172),
                                    cv::Size(37, 5), cv::Size(1, 1), cv::Size(211, 100)}) {
            cv::Mat expected, actual;
            cv::resize(image, expected, size, 0, 0, cv::INTER_AREA);
            mexResize(image, actual, size, "antialias");
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << channels << " channels to " << size;
        }
        for (const int side : {163, 208}) {
            const cv::Mat patch = randomImage({side, side}, CV_8UC(channels), side);
            cv::Mat expected, actual;
            cv::resize(patch, expected, {112, 112}, 0, 0, cv::INTER_AREA);
            mexResize(patch, actual, {112, 112}, "auto");
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << channels << " channels from " << side;
        }
    }

    cv::Mat inPlace = src.clone();
    mexResize(inPlace, inPlace, {25, 20}, "auto");
    cv::Mat expected;
    cv::resize(src, expected, {25, 20}, 0, 0, cv::INTER_AREA);
    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
}

// One pixel of the sub-pixel crop, computed from its four neighbours and the given weights.
int blend(const cv::Mat& f, int y, int x, int tl, int tr, int bl, int br) {
    return (tl * f.at<uchar>(y, x) + tr * f.at<uchar>(y, x + 1) + bl * f.at<uchar>(y + 1, x) +
            br * f.at<uchar>(y + 1, x + 1)) >>
           8;
}

TEST(CFCTFeatures, SubpixelWeightsSumTo256WithTheRemainderOnTheLargest) {
    CFCTProbe tracker;
    const cv::Mat frame = randomImage({20, 20}, CV_8UC1, 9);
    struct Case {
        float fx, fy;
        int tl, tr, bl, br;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 256, 0, 0, 0},
        {0.3f, 0.3f, 127, 53, 53, 23},
        {0.1f, 0.7f, 69, 7, 163, 17},
        {0.5f, 0.5f, 64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        const cv::Mat out = tracker.get_Rect_subpixel(frame, cv::Rect_<float>(3 + c.fx, 5 + c.fy, 6.9f, 4.2f));
        ASSERT_EQ(out.size(), cv::Size(6, 4));
        ASSERT_EQ(out.type(), CV_8UC1);
        for (int r = 0; r < out.rows; ++r) {
            for (int col = 0; col < out.cols; ++col) {
                EXPECT_EQ(out.at<uchar>(r, col), blend(frame, 5 + r, 3 + col, c.tl, c.tr, c.bl, c.br))
                    << "fractions " << c.fx << ", " << c.fy << " at " << r << ", " << col;
            }
        }
    }
}

TEST(CFCTFeatures, SubpixelCropRepeatsTheEdgesAndKeepsNegativeFractionsOnTheirSide) {
    CFCTProbe tracker;
    const cv::Mat frame = randomImage({12, 10}, CV_8UC3, 4);

    // Integral window reaching past every edge: each output pixel is the nearest frame pixel.
    const cv::Mat out = tracker.get_Rect_subpixel(frame, cv::Rect_<float>(-3, -2, 18, 15));
    ASSERT_EQ(out.size(), cv::Size(18, 15));
    ASSERT_EQ(out.type(), CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            const cv::Point src(std::min(std::max(c - 3, 0), frame.cols - 1),
                                std::min(std::max(r - 2, 0), frame.rows - 1));
            EXPECT_EQ(out.at<cv::Vec3b>(r, c), frame.at<cv::Vec3b>(src)) << r << ", " << c;
        }
    }

    // x = -0.75 lies between columns -1 and 0 with fraction 0.25: a quarter of the way from the
    // replicated column -1 to column 0, which give the same value on a frame whose column 0
    // is constant; column 1 then comes in at x = 0.25.
    cv::Mat ramp(4, 4, CV_8UC1);
    for (int c = 0; c < 4; ++c) ramp.col(c).setTo(c * 64);
    const cv::Mat shifted = tracker.get_Rect_subpixel(ramp, cv::Rect_<float>(-0.75f, 0, 3, 1));
    EXPECT_EQ(shifted.at<uchar>(0, 0), 0);   // between columns -1 and 0: both 0
    EXPECT_EQ(shifted.at<uchar>(0, 1), 16);  // a quarter of the way from column 0 to column 1
    EXPECT_EQ(shifted.at<uchar>(0, 2), 80);  // from column 1 (64) a quarter toward column 2 (128)
}

TEST(CFCTFeatures, ScaleFeaturesUseTheSubpixelPatchAroundTheBox) {
    CFCTProbe tracker;
    placeTemplate(tracker);
    const cv::Mat frame = randomImage({320, 240}, CV_8UC3, 2);
    for (int member : {0, 1}) {
        const cv::Mat features = tracker.get_ScaleFeatures(frame, 1.025f, member);
        EXPECT_EQ(features.rows, 31);
        EXPECT_EQ(features.cols, 676);
    }
    EXPECT_TRUE(tracker.get_ScaleFeatures(frame, 1.0f, 2).empty());

    // With an integral window of exactly the template size the sub-pixel patch is a plain
    // crop, so the colour cells match those of the same crop.
    tracker.m_scale = 1.0f;
    tracker.m_roi = cv::Rect_<float>(60, 50, 40, 30);  // centre (80, 65): window (24, 9, 112, 112)
    const cv::Mat direct = tracker.get_CNCH_FeatureMap(frame(cv::Rect(24, 9, 112, 112)));
    EXPECT_EQ(cv::norm(tracker.get_ScaleFeatures(frame, 1.0f, 1), direct, cv::NORM_INF), 0.0);
}

}  // namespace
