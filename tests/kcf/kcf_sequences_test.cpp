// KCFTracker end to end: generated sequences with exact truth (translation in colour and gray,
// growing and shrinking targets, a pass partly out of the frame) and the real sequences.

#include "kcf/kcftracker.h"
#include "kcf_probe.h"
#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "support/tracker_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedCase;
using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;
using zorvi_test::meanOverlapAfterFirst;
using zorvi_test::specWith;

class KCFEndToEnd : public testing::TestWithParam<GeneratedCase> {};

TEST_P(KCFEndToEnd, FollowsTheTarget) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    KCFTracker tracker;
    const std::vector<cv::Rect2f> boxes = zorvi_test::trackSequence(tracker, seq);
    zorvi_test::expectFollowsTheTarget(boxes, seq, c.minOverlap, c.minSizeRatio, c.maxSizeRatio);
}

const cv::Size kFrame(320, 240);
INSTANTIATE_TEST_SUITE_P(
    Generated, KCFEndToEnd,
    testing::Values(
        GeneratedCase{"translation", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})), 0.9, 0.85f, 1.15f},
        GeneratedCase{"gray", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40}), true), 0.92, 0.85f, 1.15f},
        GeneratedCase{"growing", specWith(zorvi_test::scalingPath(kFrame, 60, {48, 40}, 1.6f)), 0.83, 1.35f, 1.7f},
        GeneratedCase{"shrinking", specWith(zorvi_test::scalingPath(kFrame, 60, {64, 56}, 0.6f)), 0.8, 0.55f, 0.75f},
        GeneratedCase{"partialExit", specWith(zorvi_test::partialExitPath(kFrame, 60, {48, 40})), 0.9, 0.85f, 1.15f}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

// The HOG maps may run in a thread team; the boxes and peaks do not depend on its size.
TEST(KCFThreads, OneThreadAndTwoTrackAlike) {
    const GeneratedSequence seq = zorvi_test::generateSequence(specWith(zorvi_test::translationPath(kFrame, 20, {48, 40})));
    const zorvi_test::TrackedSteps one = zorvi_test::trackOnThreads<KCFTracker>(1, seq);
    const zorvi_test::TrackedSteps two = zorvi_test::trackOnThreads<KCFTracker>(2, seq);
    EXPECT_EQ(one.boxes, two.boxes);
    EXPECT_EQ(one.peaks, two.peaks);
}

struct RealCase {
    const char* name;
    double minOverlap;  // below 0: only run it through
};

class KCFRealSequence : public testing::TestWithParam<RealCase> {};

// Every box overlaps the frame, no frame throws, and where a bound is given the boxes follow
// the truth.
TEST_P(KCFRealSequence, TracksThrough) {
    ZORVI_REQUIRE_SEQUENCE(seq, GetParam().name);
    KCFTracker tracker;
    cv::Rect first = seq.truthRect(0);
    const cv::Mat firstFrame = seq.frame(0);
    tracker.init(firstFrame, first);
    std::vector<cv::Rect2f> boxes;
    for (size_t i = 1; i < seq.size(); ++i) {
        const cv::Mat frame = seq.frame(i);
        cv::Rect box;
        ASSERT_NO_THROW(tracker.processFrame(frame, box)) << "frame " << i;
        EXPECT_GT((box & cv::Rect(0, 0, frame.cols, frame.rows)).area(), 0) << "frame " << i;
        boxes.emplace_back(box);
    }
    const double overlap = meanOverlapAfterFirst(boxes, seq.truth);
    if (GetParam().minOverlap >= 0) {
        EXPECT_GT(overlap, GetParam().minOverlap);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, KCFRealSequence,
                         testing::Values(RealCase{"Crossing", 0.7}, RealCase{"Dudek20", 0.88}, RealCase{"MotorRolling", -1},
                                         RealCase{"book", -1}, RealCase{"horse", -1}),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

}  // namespace
