// The tracker as a whole: values after construction, the thresholds in and out, and what every
// operation does before init.

#include "content_aware_probe.h"

#include <cstdint>
#include <type_traits>

namespace {

// Every instance holds one share of the process-wide HOG tables: a copy would give it back twice.
static_assert(!std::is_copy_constructible_v<CContentAwareTracker> && !std::is_copy_assignable_v<CContentAwareTracker> &&
                  !std::is_move_constructible_v<CContentAwareTracker> && !std::is_move_assignable_v<CContentAwareTracker>,
              "the tracker must be neither copyable nor movable");

TEST(ContentAwareClass, ConstructionGivesTheDocumentedValues) {
    ContentAwareProbe t;
    EXPECT_FALSE(t.getCorrelationStatus());
    EXPECT_EQ(t.getPeakVal(), 0.0f);
    EXPECT_EQ(t.getScale(), 1.0f);
    EXPECT_EQ(t.m_initScale, 1.0f);
    EXPECT_EQ(t.m_patchSize.rows, 0);
    EXPECT_EQ(t.m_patchSize.cols, 0);
    EXPECT_EQ(t.m_patchSize.channels, 0);
    EXPECT_TRUE(t.m_useHog);
    // The default map is compared as a member pointer, so switching the constructor to another
    // feature function fails here even if both give maps of the same size.
    EXPECT_TRUE(t.m_featureMapFunc == &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap);
    EXPECT_EQ(t.m_sampleCount, 0);
    EXPECT_EQ(t.m_sampleCountT0, 0);
    EXPECT_FALSE(t.m_hasSamples);
    EXPECT_FALSE(t.m_hasSamplesT0);
    EXPECT_EQ(t.m_fgHistNorm, 0.0f);
    EXPECT_EQ(t.m_bgHistNorm, 0.0f);
    EXPECT_EQ(t.m_cellMapRows, 0);
    EXPECT_EQ(t.m_cellMapCols, 0);
    EXPECT_EQ(t.m_mergeFactor, 0.0f);
    for (const cv::Rect& grid : t.m_redetectGrids) EXPECT_EQ(grid, cv::Rect());

    // Zeroed first: all six expected values differ from 0, so a GetTrackParam that skipped a field
    // would be noticed.
    stCFTrackParam p{};
    t.GetTrackParam(&p);
    // Same order as the list in got, since the failure message names just the index. The last two
    // are both 0.5, so a swap of these fields shows up in the round trip test and not here.
    const float expected[] = {0.35f, 0.25f, 0.65f, 0.85f, 0.5f, 0.5f};
    const float got[] = {p.lostThreshold,     p.refPeakThreshold,  p.updateThreshold,
                         p.refUpdateThreshold, p.redetectThreshold, p.driftThreshold};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i;
}

TEST(ContentAwareClass, IntensityTableHasFiveBinsOf51Values) {
    ContentAwareProbe t;
    const struct {
        // Both edges of each bin. Plain division by 51 would put 255 into a sixth bin, 255 / 51 =
        // 5, so the last bin takes one value more than the others: 204 to 255.
        int value;
        int bin;
    } cases[] = {{0, 0}, {50, 0}, {51, 1}, {101, 1}, {102, 2}, {152, 2}, {153, 3}, {203, 3}, {204, 4}, {255, 4}};
    for (const auto& c : cases) EXPECT_EQ(t.m_CH_Table[c.value], c.bin) << "value " << c.value;
}

TEST(ContentAwareClass, ThresholdsRoundTripInOrderAndNullIsIgnored) {
    CContentAwareTracker t;
    // Filled by position, so the checks below also pin the order of the struct's members. Six
    // different values make any swap visible.
    const stCFTrackParam in{0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f};
    t.SetTrackParam(&in);
    // The null call comes after the real one: had it reset or cleared anything, the values read
    // back below would differ.
    t.SetTrackParam(nullptr);
    stCFTrackParam out{};
    t.GetTrackParam(&out);
    t.GetTrackParam(nullptr);
    EXPECT_EQ(out.lostThreshold, 0.1f);
    EXPECT_EQ(out.refPeakThreshold, 0.2f);
    EXPECT_EQ(out.updateThreshold, 0.3f);
    EXPECT_EQ(out.refUpdateThreshold, 0.4f);
    EXPECT_EQ(out.redetectThreshold, 0.6f);
    EXPECT_EQ(out.driftThreshold, 0.7f);
}

// Without a model nothing may claim the target: zero box, 0, status false, also after update.
TEST(ContentAwareClass, CallsBeforeInitReportNoTarget) {
    QuietStdout quiet;
    ContentAwareProbe t;
    const cv::Mat frame = clutteredFrame({160, 120}, 1);
    // Starts non-empty so that the call has something to clear; it is filled again before
    // ReDetecting for the same reason.
    cv::Rect box(5, 5, 9, 9);
    EXPECT_EQ(t.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    box = cv::Rect(5, 5, 9, 9);
    EXPECT_EQ(t.ReDetecting(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    t.update(frame, cv::Rect(10, 10, 30, 30));
    EXPECT_FALSE(t.getCorrelationStatus());
    EXPECT_TRUE(t.get_Img_Features(frame, false, 1.0f, true).empty());
    // 31 x 576 is the shape of a real feature map, 31 channels by 24 x 24 cells, so the missing
    // model is the reason for the refusal and not an odd input.
    t.train(cv::Mat::ones(31, 576, CV_32F), 1.0f);
    t.trainByt0(0.5f);
    t.update_tmpl_t0(cv::Mat::ones(31, 576, CV_32F), 1.0f);
    EXPECT_TRUE(t.m_template.empty());
    EXPECT_TRUE(t.m_templateT0.empty());
    // Asked once more after all the training calls, to show that none of them left a half-built
    // model behind which would let detection run.
    t.processFrame(frame, box);
    EXPECT_FALSE(t.getCorrelationStatus());
    EXPECT_EQ(t.getPeakVal(), 0.0f);
}

}  // namespace
