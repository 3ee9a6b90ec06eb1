// CCorrelationTracker end to end on generated and real sequences, loss and recovery, and bad
// input.
#include "correlation_tracker_probe.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "support/tracker_runs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedCase;
using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;
using zorvi_test::meanOverlapAfterFirst;
using zorvi_test::specWith;

// Runs over the frames after an init on the first, with the diagnostic lines captured.
std::vector<cv::Rect2f> track(CCorrelationTracker& tracker, const std::vector<cv::Mat>& frames, cv::Rect first,
                              std::vector<float>* peaks = nullptr) {
    // Covers the whole run in one capture, so a test that calls this must not have a capture open
    // itself.
    testing::internal::CaptureStdout();
    const std::vector<cv::Rect2f> boxes = zorvi_test::trackFrames(tracker, frames, first, peaks);
    testing::internal::GetCapturedStdout();
    return boxes;
}

const cv::Size kFrame(320, 240);

class CorrelationEndToEnd : public testing::TestWithParam<GeneratedCase> {};

// Runs each generated path from its true first box and checks mean overlap and final size against
// the limits of its case. The tracker must also still hold the target at the end.
TEST_P(CorrelationEndToEnd, FollowsTheTarget) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    CCorrelationTracker tracker;
    const std::vector<cv::Rect2f> boxes = track(tracker, seq.frames, seq.truthRect(0));
    zorvi_test::expectFollowsTheTarget(boxes, seq, c.minOverlap, c.minSizeRatio, c.maxSizeRatio);
    EXPECT_TRUE(tracker.getCorrelationStatus());
}

// The overlap limits sit a little under the measured values. The size limits of the two scaling
// cases leave out 1.0 (from 1.15 when growing, up to 0.9 when shrinking), so a tracker that never
// changes its scale fails them.
INSTANTIATE_TEST_SUITE_P(
    Generated, CorrelationEndToEnd,
    testing::Values(
        // Measured: 0.963, 0.964, 0.751 (width x 1.27 of 1.6), 0.775 (x 0.78 of 0.6), 0.963.
        GeneratedCase{"translation", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})), 0.93, 0.9f, 1.1f},
        GeneratedCase{"gray", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40}), true), 0.93, 0.9f, 1.1f},
        GeneratedCase{"growing", specWith(zorvi_test::scalingPath(kFrame, 60, {48, 40}, 1.6f)), 0.72, 1.15f, 1.7f},
        GeneratedCase{"shrinking", specWith(zorvi_test::scalingPath(kFrame, 60, {64, 56}, 0.6f)), 0.74, 0.6f, 0.9f},
        GeneratedCase{"partialExit", specWith(zorvi_test::partialExitPath(kFrame, 60, {48, 40})), 0.93, 0.9f, 1.1f}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

// Over a flat background the patch where the target vanished has no gradients, so both peaks
// fall below the loss thresholds (over clutter they stay above them).
TEST(CorrelationTracking, VanishedTargetIsLostThenFoundNearItsLastBox) {
    // Between frames 30 and 69 the path moves by only 6 and 3 pixels, so the target comes back
    // close to the box where the search stayed.
    SequenceSpec spec = specWith({{0, {120, 110}, {40, 36}}, {30, {150, 120}, {40, 36}}, {69, {156, 123}, {40, 36}}});
    spec.frameCount = 70;
    spec.hiddenFrom = 30;
    // The end is exclusive: frames 30 to 44 are checked as hidden, and frame 45 must already show
    // a recovery.
    spec.hiddenTo = 45;
    spec.plainBackground = true;
    // Noise would bring back gradients in the empty patch and could keep the peaks above the loss
    // limits.
    spec.noiseSigma = 0.0;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);

    CorrelationProbe tracker;
    cv::Rect first = seq.truthRect(0);
    tracker.init(seq.frames[0], first);
    cv::Rect heldAtLoss;
    testing::internal::CaptureStdout();
    for (int frame = 1; frame < spec.frameCount; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        // Neither a loss nor a usable box, so a step that left it unwritten would fail in every
        // phase.
        cv::Rect box(-1, -1, -1, -1);
        const float peak = tracker.processFrame(seq.frames[frame], box);
        if (frame < spec.hiddenFrom) {
            EXPECT_GT(zorvi_test::overlap(cv::Rect2f(box), seq.truth[frame]), 0.85);
        } else if (frame < spec.hiddenTo) {
            EXPECT_EQ(box, cv::Rect());
            EXPECT_FALSE(tracker.getCorrelationStatus());
            EXPECT_LT(peak, 0.2f);
            // Taken on the first hidden frame. From the next one on, the comparison below shows
            // that the loss, repeated each frame, does not move the search.
            if (frame == spec.hiddenFrom) heldAtLoss = tracker.m_lastRect;
            EXPECT_EQ(tracker.m_lastRect, heldAtLoss);  // the search stays at the last box held
        } else {
            EXPECT_TRUE(tracker.getCorrelationStatus());
            // Applies from the first visible frame, so recovery has to come in a single step and
            // land on the target.
            EXPECT_GT(zorvi_test::overlap(cv::Rect2f(box), seq.truth[frame]), 0.85);
        }
    }
    const std::string diagnostics = testing::internal::GetCapturedStdout();
    EXPECT_NE(diagnostics.find("Peak Value(t0) = "), std::string::npos);
    // Ties the held box to the truth of frame 29, the last one with the target in view. Without
    // this, a box that was constant but wrong would pass the loop.
    EXPECT_GT(zorvi_test::overlap(cv::Rect2f(heldAtLoss), seq.truth[spec.hiddenFrom - 1]), 0.85);
}

TEST(CorrelationRealSequences, StaysOnTheTarget) {
    struct Case {
        const char* name;
        double minOverlap;
    };
    // Measured: 0.734 and 0.930.
    const Case cases[] = {{"Crossing", 0.7}, {"Dudek20", 0.88}};
    for (const Case& c : cases) {
        ZORVI_REQUIRE_SEQUENCE(seq, c.name);
        const std::vector<cv::Mat> frames = seq.firstFrames(120);
        CCorrelationTracker tracker;
        const std::vector<cv::Rect2f> boxes = track(tracker, frames, seq.truthRect(0));
        const double overlap = meanOverlapAfterFirst(boxes, seq.truth);
        EXPECT_GT(overlap, c.minOverlap) << c.name;
    }
}

// Asks nothing about accuracy, so it can include sequences on which the tracker may lose the
// target. Each box must be a reported loss or touch the frame.
TEST(CorrelationRealSequences, EveryBoxIsZeroOrMeetsTheFrame) {
    for (const char* name : {"Crossing", "MotorRolling", "Dudek20", "book", "horse"}) {
        ZORVI_REQUIRE_SEQUENCE(seq, name);
        const std::vector<cv::Mat> frames = seq.firstFrames(200);
        CCorrelationTracker tracker;
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own, and the boxes are needed after it.
        std::vector<cv::Rect2f> boxes;
        ASSERT_NO_THROW(boxes = track(tracker, frames, seq.truthRect(0))) << name;
        // Built from the first frame and used for every box, so it relies on the frames of a
        // sequence having one size.
        const cv::Rect2f frameRect(0, 0, static_cast<float>(frames[0].cols), static_cast<float>(frames[0].rows));
        for (const cv::Rect2f& box : boxes) {
            // An exact comparison is right here, as a loss is reported as exact zeros and not as
            // small values.
            if (box != cv::Rect2f()) {
                EXPECT_GT((box & frameRect).area(), 0.0f) << name << " " << box;
            }
        }
    }
}

}  // namespace
