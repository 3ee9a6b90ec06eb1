// The feature maps: which rows a uniform patch lights, the raw fallbacks, views, bad patches.

#include "content_aware_probe.h"

#include <opencv2/imgproc.hpp>

#include <set>
#include <vector>

namespace {

// These point to members of the base class, so a probe object can call them through `t.*map`, and
// a test can compare them to tell which map it is running.
typedef cv::Mat (CContentAwareTracker::*Map)(const cv::Mat&);

// Rows equal to 1 in every column, and every other row 0 everywhere.
void expectOnlyRowsAtOne(const cv::Mat& features, const std::set<int>& ones, const char* name) {
    // The least and the greatest value of a row must both meet the expected one, which pins every
    // column without a loop over them. A matrix without rows would pass unchecked, so the caller
    // asserts the row count first.
    for (int r = 0; r < features.rows; ++r) {
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(features.row(r), &lo, &hi);
        const double expected = ones.count(r) ? 1.0 : 0.0;
        EXPECT_NEAR(lo, expected, 1e-6) << name << " row " << r;
        EXPECT_NEAR(hi, expected, 1e-6) << name << " row " << r;
    }
}

// The field rows is expected twice: as the height of the matrix and as the channel count the map
// leaves in m_patchSize. An empty set of ones demands zeros in every row.
struct UniformCase {
    const char* name;
    Map map;
    int type;
    int value;
    int rows;
    std::set<int> ones;
};

TEST(ContentAwareFeatures, UniformPatchesLightTheirColourAndIntensityRows) {
    // Row numbers count from 0. From black to white the hybrid map keeps row 15, while 16, 21 and
    // 26 move to 20, 25 and 30, four rows further each. The stacked maps put the same rows behind
    // 31 others: 15 + 31 = 46, 16 + 31 = 47.
    const UniformCase cases[] = {
        {"hybrid black", &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap, CV_8UC3, 0, 31, {15, 16, 21, 26}},
        {"hybrid white", &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap, CV_8UC3, 255, 31, {15, 20, 25, 30}},
        {"stacked CN CH black", &CContentAwareTracker::get_HoG_CN_CH_FeatureMap, CV_8UC3, 0, 62, {46, 47, 52, 57}},
        {"stacked CN black", &CContentAwareTracker::get_HoG_CN_FeatureMap, CV_8UC3, 0, 47, {46}},
        {"CN black", &CContentAwareTracker::get_CN_FeatureMap, CV_8UC3, 0, 16, {15}},
        {"hybrid CN black", &CContentAwareTracker::get_Hybrid_HoG_CN_FeatureMap, CV_8UC3, 0, 31, {15}},
        {"gray hybrid black", &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap, CV_8UC1, 0, 31,
         {0, 5, 10, 15, 20, 25, 30}},
        {"gray stacked white", &CContentAwareTracker::get_GHoG_GH_FeatureMap, CV_8UC1, 255, 36, {35}},
        {"HOG", &CContentAwareTracker::get_HoG_FeatureMap, CV_8UC3, 90, 31, {}},
    };
    for (const UniformCase& c : cases) {
        ContentAwareProbe t;
        // With cells of four pixels, 104 / 4 = 26 cells a side; without the border cells 24 are
        // left, and 24 * 24 = 576 columns.
        const cv::Mat features = (t.*c.map)(cv::Mat(104, 104, c.type, cv::Scalar::all(c.value)));
        ASSERT_EQ(features.rows, c.rows) << c.name;
        ASSERT_EQ(features.cols, 576) << c.name;
        expectOnlyRowsAtOne(features, c.ones, c.name);
        EXPECT_EQ(t.m_patchSize.rows, 24) << c.name;
        EXPECT_EQ(t.m_patchSize.cols, 24) << c.name;
        EXPECT_EQ(t.m_patchSize.channels, c.rows) << c.name;
        EXPECT_TRUE(t.m_useHog) << c.name;
    }
}

struct FallbackCase {
    const char* name;
    Map map;
    int type;
    bool gray;        // the result is the gray conversion of the patch
    // Whether m_useHog is false after the call. It does not follow from the raw layout: five of
    // these cases return raw pixels and leave the flag set.
    bool clearsHog;
};

TEST(ContentAwareFeatures, PatchesOfTheOtherKindGiveTheRawLayout) {
    const FallbackCase cases[] = {
        {"hybrid on gray", &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap, CV_8UC1, false, true},
        {"hybrid CN on gray", &CContentAwareTracker::get_Hybrid_HoG_CN_FeatureMap, CV_8UC1, false, false},
        {"stacked CN on gray", &CContentAwareTracker::get_HoG_CN_FeatureMap, CV_8UC1, false, false},
        {"stacked CN CH on gray", &CContentAwareTracker::get_HoG_CN_CH_FeatureMap, CV_8UC1, false, false},
        {"CN on gray", &CContentAwareTracker::get_CN_FeatureMap, CV_8UC1, false, false},
        {"gray hybrid on colour", &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap, CV_8UC3, true, true},
        {"gray stacked on colour", &CContentAwareTracker::get_GHoG_GH_FeatureMap, CV_8UC3, true, true},
        {"raw on gray", &CContentAwareTracker::get_RAW_FeatureMap, CV_8UC1, false, false},
    };
    const cv::Mat colour = clutteredFrame({48, 40}, 3);
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    for (const FallbackCase& c : cases) {
        // A new probe for each case, since the map writes m_patchSize and m_useHog and a cleared
        // flag would carry over to the next case.
        ContentAwareProbe t;
        const cv::Mat& patch = c.type == CV_8UC1 ? gray : colour;
        const cv::Mat features = (t.*c.map)(patch);
        const cv::Mat& source = c.gray || c.type == CV_8UC1 ? gray : patch;
        cv::Mat expected;
        // The quotient is taken in float and only then widened. The check below demands a
        // difference of exactly 0, and a double 1.0 / 255.0 could round some pixels differently.
        source.convertTo(expected, CV_32F, static_cast<double>(1.0f / 255.0f));
        expected -= 0.5;
        // cv::norm throws on matrices of different sizes, so a wrong size has to end the test
        // here.
        ASSERT_EQ(features.size(), patch.size()) << c.name;
        EXPECT_EQ(cv::norm(features, expected, cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(t.m_patchSize.rows, 40) << c.name;
        EXPECT_EQ(t.m_patchSize.cols, 48) << c.name;
        EXPECT_EQ(t.m_patchSize.channels, 1) << c.name;
        EXPECT_EQ(t.m_useHog, !c.clearsHog) << c.name;
    }
}

TEST(ContentAwareFeatures, RawMapOfColourIsItsFloatGrayMinusAHalf) {
    ContentAwareProbe t;
    const cv::Mat colour = clutteredFrame({24, 16}, 4);
    cv::Mat gray, expected;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(expected, CV_32F, 1.0 / 255.0);
    // The expected values are scaled by the double quotient here, so the comparison leaves room
    // for rounding instead of asking for equal bits.
    EXPECT_LT(cv::norm(t.get_RAW_FeatureMap(colour), expected - 0.5, cv::NORM_INF), 1e-6);
    EXPECT_EQ(t.m_patchSize.channels, 1);
}

// The maps read a patch row by row: a view into a larger frame is the same patch.
TEST(ContentAwareFeatures, ViewGivesTheFeaturesOfItsCopy) {
    const Map maps[] = {&CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap,
                        &CContentAwareTracker::get_HoG_CN_CH_FeatureMap, &CContentAwareTracker::get_CN_FeatureMap,
                        &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap};
    const cv::Mat frame = clutteredFrame({200, 160}, 5);
    cv::Mat grayFrame;
    cv::cvtColor(frame, grayFrame, cv::COLOR_BGR2GRAY);
    for (Map map : maps) {
        ContentAwareProbe t;
        // The gray map needs the gray frame: on colour it would fall back to raw pixels and its
        // cell features would go untested.
        const cv::Mat& source = map == &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap ? grayFrame : frame;
        // A row of the colour view starts 600 bytes after the one before, in its copy 312 bytes,
        // so a map that took the rows as contiguous would read other pixels.
        const cv::Mat view = source(cv::Rect(13, 21, 104, 104));
        EXPECT_EQ(cv::norm((t.*map)(view), (t.*map)(view.clone()), cv::NORM_INF), 0.0);
    }
}

TEST(ContentAwareFeatures, UnreadablePatchesGiveAnEmptyMatrixAndKeepTheGrid) {
    // The first four are refused for being empty or for their depth or channel count. The last has
    // a readable type but is only 8 pixels, two cells, high.
    const cv::Mat patches[] = {cv::Mat(), cv::Mat(104, 104, CV_16UC3, cv::Scalar::all(7)),
                               cv::Mat(104, 104, CV_8UC2, cv::Scalar::all(7)),
                               cv::Mat(104, 104, CV_8UC4, cv::Scalar::all(7)),
                               cv::Mat(8, 104, CV_8UC3, cv::Scalar::all(7))};
    const Map maps[] = {&CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap,
                        &CContentAwareTracker::get_Hybrid_HoG_CN_FeatureMap,
                        &CContentAwareTracker::get_HoG_FeatureMap,
                        &CContentAwareTracker::get_HoG_CN_FeatureMap,
                        &CContentAwareTracker::get_HoG_CN_CH_FeatureMap,
                        &CContentAwareTracker::get_CN_FeatureMap,
                        &CContentAwareTracker::get_RAW_FeatureMap};
    for (Map map : maps) {
        // Stops before the fifth patch, which the raw map accepts.
        for (size_t i = 0; i < 4; ++i) {
            ContentAwareProbe t;
            EXPECT_TRUE((t.*map)(patches[i]).empty()) << "patch " << i;
            // 0 is the value of a new probe, so a map has to refuse the patch before it writes the
            // grid.
            EXPECT_EQ(t.m_patchSize.rows, 0) << "patch " << i;
        }
    }
    // Under three cells a side there is no inner cell; the raw map needs none.
    for (Map map : maps) {
        ContentAwareProbe t;
        // The comparison is itself the expected result: true for the six cell maps, false for the
        // raw one.
        EXPECT_EQ((t.*map)(patches[4]).empty(), map != &CContentAwareTracker::get_RAW_FeatureMap);
    }
    // The gray maps get single-channel patches, so that it is the size that is refused and not the
    // raw fallback that answers. One is too narrow, the other too small both ways.
    ContentAwareProbe t;
    EXPECT_TRUE(t.get_Hybrid_GHoG_GH_FeatureMap(cv::Mat(104, 8, CV_8UC1, cv::Scalar(3))).empty());
    EXPECT_TRUE(t.get_GHoG_GH_FeatureMap(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3))).empty());
}

TEST(ContentAwareFeatures, SettersSwitchTheMapOnly) {
    ContentAwareProbe t;
    // Gray is chosen first so that the colour setter has something to switch back.
    t.SetFeatureMapComputing2GrayHOG_GH();
    EXPECT_TRUE(t.m_featureMapFunc == &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap);
    t.SetFeatureMapComputing2ColorHOG_CN();
    EXPECT_TRUE(t.m_featureMapFunc == &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap);
    // Choosing the gray map has not cleared the flag; in the fallback cases above it is the call
    // of a map that does.
    EXPECT_TRUE(t.m_useHog);
}

}  // namespace
