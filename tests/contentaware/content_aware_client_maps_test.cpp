// The hue maps, the pooling maps and the table images that clients call on a patch.

#include "content_aware_client_probe.h"
#include "toolkit/labdata.h"

#include <opencv2/imgproc.hpp>

#include <map>
#include <vector>

namespace {

using content_aware_client::noise;
using content_aware_client::sameBits;
using content_aware_client::uniform;

// Feeds small synthetic patches to the tracker's map functions through member pointers, so that
// one test body can serve several maps. A map returns a float matrix with a row per feature
// channel and a column per cell, and as a side effect records its grid in m_patchSize, so the
// tests check the result and the recorded grid together. Uniform colours pin down which rows a
// colour lights, and noise shows the gray fallback and the handling of submatrix views. Unreadable
// patches must leave both the result empty and the earlier grid alone. The last tests paint the
// lookup tables as images, whose values agree with the rows the maps light.
typedef cv::Mat (CContentAwareTracker::*Map)(const cv::Mat&);

// The 576 columns come from the patch size: 104 pixels make 26 cells of 4, the outer ring is
// dropped, and 24 x 24 cells remain. With zeroElsewhere false, rows missing from values are not
// checked at all.
struct MapCase {
    const char* name;
    Map map;
    cv::Scalar colour;             // of a uniform 104 x 104 B, G, R patch
    int rows;                      // of the result, 576 columns
    std::map<int, float> values;   // rows with this value in every column
    bool zeroElsewhere;            // every other row is 0
};

// Gray 128 scaled to 0..1, about 0.502. The tests compare it exactly, so it must stay a float
// division by 255.
const float k128 = 128.0f / 255.0f;

class ContentAwarePoolingMapsOnUniformPatches : public testing::TestWithParam<MapCase> {};

TEST_P(ContentAwarePoolingMapsOnUniformPatches, GiveTheRowsOfTheColour) {
    const MapCase& c = GetParam();
    ContentAwareClientProbe tracker;
    const cv::Mat features = (tracker.*c.map)(uniform(104, 104, CV_8UC3, c.colour));
    ASSERT_EQ(features.type(), CV_32FC1);
    ASSERT_EQ(features.rows, c.rows);
    ASSERT_EQ(features.cols, 576);
    // The grid is a side effect of the call above, so it has to be read before another map runs on
    // the same tracker. The channel count must equal the number of rows returned.
    EXPECT_EQ(tracker.m_patchSize.rows, 24);
    EXPECT_EQ(tracker.m_patchSize.cols, 24);
    EXPECT_EQ(tracker.m_patchSize.channels, c.rows);
    for (int r = 0; r < features.rows; ++r) {
        double low = 0.0, high = 0.0;
        // Smallest and largest value both equal to the expected one means that each of the 576
        // columns holds it, which spares a loop over the cells.
        cv::minMaxLoc(features.row(r), &low, &high);
        const auto expected = c.values.find(r);
        if (expected != c.values.end()) {
            EXPECT_EQ(low, expected->second) << "row " << r;
            EXPECT_EQ(high, expected->second) << "row " << r;
        } else if (c.zeroElsewhere) {
            EXPECT_EQ(low, 0.0) << "row " << r;
            EXPECT_EQ(high, 0.0) << "row " << r;
        }
    }
}

// Channels are in B, G, R order, so red is 255 in the third place and shows up in the last of the
// three raw rows.
const cv::Scalar kBlack(0, 0, 0), kRed(0, 0, 255), kGray128(128, 128, 128);

// The expected row numbers follow from how the blocks are stacked: 16 colour ids, then 16 hue
// bins, then B, G, R, with 31 gradient rows in front for the HoG maps. Red has id 4 and hue bin 0,
// so HueCnRaw lights 4, 16 + 0 = 16 and 32 + 2 = 34, while HogCnRaw lights 31 + 4 = 35 and 47 + 2
// = 49. Black has id 15 and no saturation, so its hue rows stay 0. For gray 128 the id row is left
// open, hence false in the cases with colour ids.
INSTANTIATE_TEST_SUITE_P(
    Maps, ContentAwarePoolingMapsOnUniformPatches,
    testing::Values(
        MapCase{"HueCnBlack", &CContentAwareTracker::get_Hue_CN_FeatureMap, kBlack, 32, {{15, 1.0f}}, true},
        MapCase{"HueCnRed", &CContentAwareTracker::get_Hue_CN_FeatureMap, kRed, 32, {{4, 1.0f}, {16, 1.0f}}, true},
        MapCase{"RawPoolingBlack", &CContentAwareTracker::get_RAW_PoolingMap, kBlack, 3, {}, true},
        MapCase{"RawPoolingRed", &CContentAwareTracker::get_RAW_PoolingMap, kRed, 3, {{2, 1.0f}}, true},
        MapCase{"RawPooling128", &CContentAwareTracker::get_RAW_PoolingMap, kGray128, 3,
                {{0, k128}, {1, k128}, {2, k128}}, true},
        MapCase{"CnRawBlack", &CContentAwareTracker::get_CN_RAW_PoolingMap, kBlack, 19, {{15, 1.0f}}, true},
        MapCase{"CnRaw128", &CContentAwareTracker::get_CN_RAW_PoolingMap, kGray128, 19,
                {{16, k128}, {17, k128}, {18, k128}}, false},
        MapCase{"HueCnRawBlack", &CContentAwareTracker::get_Hue_CN_RAW_PoolingMap, kBlack, 35, {{15, 1.0f}}, true},
        MapCase{"HueCnRawRed", &CContentAwareTracker::get_Hue_CN_RAW_PoolingMap, kRed, 35,
                {{4, 1.0f}, {16, 1.0f}, {34, 1.0f}}, true},
        MapCase{"HueCnRaw128", &CContentAwareTracker::get_Hue_CN_RAW_PoolingMap, kGray128, 35,
                {{32, k128}, {33, k128}, {34, k128}}, false},
        MapCase{"HogCnRawBlack", &CContentAwareTracker::get_HoG_CN_RAW_PoolingMap, kBlack, 50, {{46, 1.0f}}, true},
        MapCase{"HogCnRawRed", &CContentAwareTracker::get_HoG_CN_RAW_PoolingMap, kRed, 50, {{35, 1.0f}, {49, 1.0f}},
                true},
        MapCase{"HogCnRaw128", &CContentAwareTracker::get_HoG_CN_RAW_PoolingMap, kGray128, 50,
                {{47, k128}, {48, k128}, {49, k128}}, false}),
    [](const testing::TestParamInfo<MapCase>& info) { return info.param.name; });

// The hue rows weigh a pixel by its saturation: a half-saturated red cell puts the table's
// saturation over 255 into its hue bin, and nothing into the others.
TEST(ContentAwarePoolingMaps, HueRowsWeighPixelsBySaturation) {
    const cv::Vec3b pinkish(128, 128, 255);
    // The table is indexed by 5 bits of blue, 6 of green and 5 of red, with blue on top: 16 << 11
    // | 32 << 5 | 31 = 33823. Each index owns two entries, the hue bin and then the saturation.
    const int index = (pinkish[0] >> 3) << 11 | (pinkish[1] >> 2) << 5 | (pinkish[2] >> 3);
    const int bin = g_rgb2hid[2 * index];
    const float saturation = g_rgb2hid[2 * index + 1];
    // Guards the test's own premise. At saturation 0 or 255 a weighted pixel could not be told
    // from one that is ignored or counted fully.
    ASSERT_GT(saturation, 100.0f);
    ASSERT_LT(saturation, 160.0f);

    ContentAwareClientProbe tracker;
    const cv::Mat features = tracker.get_Hue_CN_FeatureMap(uniform(104, 104, CV_8UC3, cv::Scalar(pinkish)));
    ASSERT_EQ(features.rows, 32);
    for (int h = 0; h < 16; ++h) {
        // The patch is uniform, so a single column stands for the rest. Hue rows start at 16,
        // after the colour ids.
        EXPECT_FLOAT_EQ(features.at<float>(16 + h, 100), h == bin ? saturation / 255.0f : 0.0f) << "bin " << h;
    }
}

// A gray patch: the hue map gives its cell means, the colour pooling maps its raw layout.
TEST(ContentAwarePoolingMaps, OneChannelPatchesFallBack) {
    ContentAwareClientProbe tracker;
    const cv::Mat gray = noise(104, 104, CV_8UC1, 7);

    const cv::Mat means = tracker.get_Hue_CN_FeatureMap(gray);
    EXPECT_EQ(tracker.m_patchSize.rows, 24);
    EXPECT_EQ(tracker.m_patchSize.cols, 24);
    EXPECT_EQ(tracker.m_patchSize.channels, 1);
    ASSERT_EQ(means.size(), cv::Size(576, 1));
    // The first column belongs to the cell at pixel (4, 4), not (0, 0), because the border ring of
    // cells is skipped. The sum of 16 pixels is averaged and then scaled to 0..1.
    const float expectedMean = static_cast<float>(cv::sum(gray(cv::Rect(4, 4, 4, 4)))[0]) * (1.0f / 16.0f) * (1.0f / 255.0f);
    EXPECT_FLOAT_EQ(means.at<float>(0, 0), expectedMean);
    EXPECT_TRUE(sameBits(means, tracker.get_RAW_PoolingMap(gray)));

    const cv::Mat raw = tracker.get_RAW_FeatureMap(gray);
    const Map rawFallbacks[] = {&CContentAwareTracker::get_CN_RAW_PoolingMap,
                                &CContentAwareTracker::get_Hue_CN_RAW_PoolingMap,
                                &CContentAwareTracker::get_HoG_CN_RAW_PoolingMap};
    for (Map map : rawFallbacks) {
        // Cleared before each call so that the 104 x 104 x 1 checked below must come from this map
        // and not from the one before it.
        tracker.m_patchSize = {0, 0, 0};
        const cv::Mat features = (tracker.*map)(gray);
        EXPECT_TRUE(sameBits(features, raw));
        EXPECT_EQ(features.size(), cv::Size(104, 104));
        // The raw layout is centred on zero, so gray 0 gives -0.5 and 255 gives 0.5, unlike the
        // cell means above, which lie in 0..1. It also keeps one value per pixel.
        EXPECT_FLOAT_EQ(features.at<float>(3, 5), gray.at<uchar>(3, 5) / 255.0f - 0.5f);
        EXPECT_EQ(tracker.m_patchSize.rows, 104);
        EXPECT_EQ(tracker.m_patchSize.cols, 104);
        EXPECT_EQ(tracker.m_patchSize.channels, 1);
    }
}

const Map kAllMaps[] = {&CContentAwareTracker::get_Hue_CN_FeatureMap, &CContentAwareTracker::get_RAW_PoolingMap,
                        &CContentAwareTracker::get_CN_RAW_PoolingMap, &CContentAwareTracker::get_Hue_CN_RAW_PoolingMap,
                        &CContentAwareTracker::get_HoG_CN_RAW_PoolingMap};

TEST(ContentAwarePoolingMaps, AViewGivesWhatItsCopyGives) {
    const cv::Mat frame = noise(180, 200, CV_8UC3, 3);
    // The view keeps the frame's row step of 600 bytes, while its copy has 312, so code that takes
    // rows to be contiguous would read other pixels. At 96 rows the grid is also not square: 22 x
    // 24 inner cells.
    const cv::Mat view = frame(cv::Rect(13, 7, 104, 96));
    const cv::Mat copy = view.clone();
    ContentAwareClientProbe tracker;
    for (Map map : kAllMaps) EXPECT_TRUE(sameBits((tracker.*map)(view), (tracker.*map)(copy)));
    EXPECT_TRUE(sameBits(tracker.Test_CN_Table(view), tracker.Test_CN_Table(copy)));
    EXPECT_TRUE(sameBits(tracker.Test_HUE_Table(view), tracker.Test_HUE_Table(copy)));
}

// Patches without inner cells or of another kind give an empty matrix and record no grid.
TEST(ContentAwarePoolingMaps, PatchesTheyCannotReadGiveNothing) {
    // The small patches fail on geometry: 11 rows hold just two whole cells of 4, and both belong
    // to the border. The others are large enough and fail on channel count or depth.
    const struct {
        const char* what;
        cv::Mat patch;
    } patches[] = {
        {"empty", cv::Mat()},
        {"two cells down", noise(11, 104, CV_8UC3, 1)},
        {"two cells across", noise(104, 8, CV_8UC3, 1)},
        {"two by two cells, a positive product of negative counts", noise(8, 8, CV_8UC3, 1)},
        {"two channels", noise(104, 104, CV_8UC2, 1)},
        {"four channels", noise(104, 104, CV_8UC4, 1)},
        {"16-bit", cv::Mat(104, 104, CV_16UC3, cv::Scalar(300, 300, 300))},
        {"float", cv::Mat(104, 104, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5))},
    };
    ContentAwareClientProbe tracker;
    for (const auto& p : patches) {
        for (Map map : kAllMaps) {
            // Three different marker values, so that a grid that is cleared, overwritten or partly
            // written shows up.
            tracker.m_patchSize = {5, 6, 7};
            EXPECT_TRUE((tracker.*map)(p.patch).empty()) << p.what;
            EXPECT_EQ(tracker.m_patchSize.rows, 5) << p.what;
            EXPECT_EQ(tracker.m_patchSize.cols, 6) << p.what;
            EXPECT_EQ(tracker.m_patchSize.channels, 7) << p.what;
        }
    }
}

TEST(ContentAwareTableImages, PaintColourIdsAndHueBinsTimes17) {
    cv::Mat image(1, 4, CV_8UC3);
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);    // black
    image.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 255);  // red
    image.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 255, 0);  // green
    image.at<cv::Vec3b>(0, 3) = cv::Vec3b(255, 0, 0);  // blue
    ContentAwareClientProbe tracker;
    const cv::Mat ids = tracker.Test_CN_Table(image);
    const cv::Mat hues = tracker.Test_HUE_Table(image);
    ASSERT_EQ(ids.type(), CV_8UC1);
    ASSERT_EQ(hues.type(), CV_8UC1);
    // Multiplying by 17 spreads 0..15 over 0..255. The ids are 15, 4, 3 and 8, so black gives 15 *
    // 17 = 255 and red 4 * 17 = 68. A maximum difference of 0 means the images are equal.
    EXPECT_EQ(cv::norm(ids, cv::Mat(cv::Matx<uchar, 1, 4>(255, 68, 51, 136)), cv::NORM_INF), 0.0);
    // Bins 0, 0, 5 and 10. Black and red share bin 0, so this image alone cannot separate them;
    // the saturation does that in the maps.
    EXPECT_EQ(cv::norm(hues, cv::Mat(cv::Matx<uchar, 1, 4>(0, 0, 85, 170)), cv::NORM_INF), 0.0);
}

TEST(ContentAwareTableImages, AnythingButAColourImageIsAllZero) {
    const cv::Mat images[] = {noise(5, 7, CV_8UC1, 2), noise(5, 7, CV_8UC4, 2), noise(5, 7, CV_8UC2, 2),
                              cv::Mat(5, 7, CV_16UC3, cv::Scalar(9, 9, 9))};
    ContentAwareClientProbe tracker;
    for (const cv::Mat& image : images) {
        for (const cv::Mat& painted : {tracker.Test_CN_Table(image), tracker.Test_HUE_Table(image)}) {
            // cv::Size takes the width first, so 5 rows by 7 columns is Size(7, 5). The output
            // keeps the input's size even though nothing is painted.
            ASSERT_EQ(painted.size(), cv::Size(7, 5));
            EXPECT_EQ(painted.type(), CV_8UC1);
            EXPECT_EQ(cv::countNonZero(painted), 0);
        }
    }
    EXPECT_TRUE(tracker.Test_CN_Table(cv::Mat()).empty());
}

}  // namespace
