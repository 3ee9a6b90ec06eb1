// CEnSCF end to end, through init and processFrame only: generated sequences with exact truth
// and the real sequences beside the project.
#include "staple/enscf_probe.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "support/tracker_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;
using zorvi_test::specWith;

const cv::Size kFrame(320, 240);

// The lambdas in the case table capture nothing, so they convert to this plain function pointer. A
// null pointer leaves the default configuration untouched.
stEnSCF_Cfg configured(void (*change)(stEnSCF_Cfg&)) {
    stEnSCF_Cfg cfg;
    if (change) change(cfg);
    return cfg;
}

// An aggregate, so the table can fill it with braces; an empty pair for cfg means the default
// configuration. The size ratios bound the final width from both sides: "growing" scales the
// target by 1.6 and accepts 1.25 to 1.7, so a box that never grows (ratio 1.0) fails even if it
// stays on the target.
struct GeneratedCase {
    const char* name;
    SequenceSpec spec;
    stEnSCF_Cfg cfg;
    double minOverlap;
    float minSizeRatio, maxSizeRatio;  // last box width over first box width
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

class EnSCFEndToEnd : public testing::TestWithParam<GeneratedCase> {};

TEST_P(EnSCFEndToEnd, FollowsTheTarget) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    stEnSCF_Cfg cfg = c.cfg;
    CEnSCF tracker(&cfg);
    // What the tracker prints while it runs is captured and dropped. The capture has to end before
    // the expectations below, because GoogleTest reports failures on stdout too and they would be
    // swallowed with the rest.
    testing::internal::CaptureStdout();
    const std::vector<cv::Rect2f> boxes = zorvi_test::trackSequence(tracker, seq);
    testing::internal::GetCapturedStdout();
    zorvi_test::expectFollowsTheTarget(boxes, seq, c.minOverlap, c.minSizeRatio, c.maxSizeRatio);
    // The status is read once, after the last frame: the tracker must still hold the target there,
    // whatever the boxes scored.
    EXPECT_TRUE(tracker.getCorrelationStatus());
}

// The first five rows vary the path or the frame kind under the default configuration; the last
// four keep the translation path and flip one configuration switch each. The overlap floors belong
// to their rows, so a change to one path or switch calls for looking at that row alone. The names
// become part of the test names, which is why they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Generated, EnSCFEndToEnd,
    testing::Values(
        GeneratedCase{"translation", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})), {}, 0.9, 0.85f,
                      1.15f},
        GeneratedCase{"growing", specWith(zorvi_test::scalingPath(kFrame, 60, {48, 40}, 1.6f)), {}, 0.82, 1.25f, 1.7f},
        GeneratedCase{"shrinking", specWith(zorvi_test::scalingPath(kFrame, 60, {64, 56}, 0.6f)), {}, 0.88, 0.5f,
                      0.75f},
        GeneratedCase{"partialExit", specWith(zorvi_test::partialExitPath(kFrame, 60, {48, 40})), {}, 0.9, 0.85f,
                      1.15f},
        GeneratedCase{"gray", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40}), true), {}, 0.85, 0.85f,
                      1.15f},
        GeneratedCase{"hogOnly", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})),
                      configured([](stEnSCF_Cfg& c) { c.useCN = false; }), 0.93, 0.85f, 1.15f},
        GeneratedCase{"colourOnly", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})),
                      configured([](stEnSCF_Cfg& c) { c.useHog = false; }), 0.84, 0.85f, 1.15f},
        GeneratedCase{"nonSquare", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})),
                      configured([](stEnSCF_Cfg& c) { c.squarePatch = false; }), 0.86, 0.85f, 1.15f},
        GeneratedCase{"scaleFilter", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})),
                      configured([](stEnSCF_Cfg& c) { c.useScaleFilter = true; }), 0.9, 0.85f, 1.15f}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

TEST(EnSCFSequences, VanishedTargetKeepsItsLastBoxAndIsFoundAgainNearIt) {
    // Between frames 30 and 69 the path moves only 10 pixels in x and 5 in y, so the target comes
    // back close to where it was lost. A faster path would test the reach of the search as well.
    // The last key is 69 because the 70 frames count from 0.
    SequenceSpec spec = specWith({{0, {120, 110}, {40, 36}}, {30, {150, 120}, {40, 36}}, {69, {160, 125}, {40, 36}}});
    spec.frameCount = 70;
    spec.hiddenFrom = 30;
    spec.hiddenTo = 45;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);

    EnSCFProbe tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    // Over clutter the merged peak of an empty patch stays well above the built-in loss
    // threshold; a client that wants losses reported sets a higher one.
    stCFTrackParam param;
    // The parameters are read first and written back whole, so only the loss threshold changes and
    // the others keep their values.
    tracker.GetTrackParam(&param);
    param.lostThreshold = 0.5f;
    tracker.SetTrackParam(&param);

    cv::Rect lastHeld;
    int lostFrames = 0;
    for (size_t i = 1; i < seq.frames.size(); ++i) {
        // A fresh, impossible box for each frame: if a loss left it unwritten, the comparisons
        // with lastHeld below would fail and not pass on a leftover value.
        cv::Rect box(-1, -1, -1, -1);
        const float confidence = tracker.processFrame(seq.frames[i], box);
        SCOPED_TRACE(testing::Message() << "frame " << i);
        if (i < 30) {
            EXPECT_TRUE(tracker.getCorrelationStatus());
            lastHeld = box;
        } else if (i < 45) {
            // A hidden frame may go either way, since clutter can still hold the tracker for a
            // moment. A held frame therefore moves lastHeld along, and a later loss is compared
            // with the newest held box, not with the one from frame 29.
            if (!tracker.getCorrelationStatus()) {
                ++lostFrames;
                EXPECT_LE(confidence, 0.5f);
                // The two offsets are summed, so a drift of 1 pixel in both x and y passes and one
                // of 2 and 1 does not. The size gets no such slack.
                EXPECT_LE(std::abs(box.x - lastHeld.x) + std::abs(box.y - lastHeld.y), 2);
                EXPECT_EQ(box.size(), lastHeld.size());
            } else {
                lastHeld = box;
            }
        } else if (i >= 50) {
            // Frames 45 to 49 are left unchecked: the target is visible again and the tracker has
            // these five frames to find it.
            EXPECT_TRUE(tracker.getCorrelationStatus());
            EXPECT_GT(zorvi_test::overlap(cv::Rect2f(box), seq.truth[i]), 0.6);
        }
    }
    // Without this count the test would pass with no loss at all, because the checks above run
    // only on frames reported lost. Of the 15 hidden frames, 30 to 44, at least 10 must be losses.
    EXPECT_GE(lostFrames, 10);
}

// The frame limit includes frame 0, which only initialises the tracker: 20 frames give at most 19
// scored boxes.
struct RealCase {
    const char* name;
    size_t frames;
    double minOverlap;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class EnSCFRealSequence : public testing::TestWithParam<RealCase> {};

TEST_P(EnSCFRealSequence, FollowsTheTarget) {
    const RealCase& c = GetParam();
    ZORVI_REQUIRE_SEQUENCE(seq, c.name);
    CEnSCF tracker;
    tracker.init(seq.frame(0), seq.truthRect(0));
    std::vector<cv::Rect2f> boxes, truth;
    // The smaller of the two counts ends the loop, so a sequence shorter than its limit is run to
    // its end and not read beyond it.
    for (size_t i = 1; i < std::min(c.frames, seq.size()); ++i) {
        cv::Rect box;
        tracker.processFrame(seq.frame(i), box);
        boxes.emplace_back(box);
        truth.push_back(seq.truth[i]);
    }
    // Only the mean is bounded, so single frames may fall below the floor as long as others make
    // up for them.
    EXPECT_GT(zorvi_test::meanOverlap(boxes, truth), c.minOverlap);
}

INSTANTIATE_TEST_SUITE_P(Real, EnSCFRealSequence,
                         testing::Values(RealCase{"Crossing", 120, 0.58}, RealCase{"Dudek20", 20, 0.9}),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

}  // namespace
