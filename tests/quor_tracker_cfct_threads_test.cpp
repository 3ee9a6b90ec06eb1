// The scale candidates of a frame run side by side when the OpenMP team has several threads:
// every box, peak and scale must be the same as on one thread.
#include "quor_tracker_cfct_probe.h"
#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

namespace {

// The comparison uses exact float equality, so a peak or scale that differs in its last bit
// between two runs counts as a mismatch. A NaN peak would not even equal itself and would fail the
// comparison too.
struct TrackStep {
    cv::Rect box;
    float peak;
    float scale;
    bool operator==(const TrackStep& o) const { return box == o.box && peak == o.peak && scale == o.scale; }
};

std::vector<TrackStep> trackOn(int threads, const std::vector<cv::Mat>& frames, const cv::Rect& start,
                               const stEnCF_Cfg* cfg = nullptr) {
    // The team size is set before the tracker is built, so init runs under it as well as the
    // tracked frames. It outlives the call, which is why it goes back to one thread before the
    // return.
    omp_set_num_threads(threads);
    CQuorTracker_CFCT tracker(cfg);
    tracker.init(frames[0], start);
    std::vector<TrackStep> steps;
    // Frame 0 only feeds init, so steps[i] belongs to frames[i + 1]; the failure message below
    // adds 1 for that reason.
    for (size_t i = 1; i < frames.size(); ++i) {
        TrackStep step;
        step.peak = tracker.processFrame(frames[i], step.box);
        step.scale = tracker.getScale();
        steps.push_back(step);
    }
    omp_set_num_threads(1);
    return steps;
}

void expectSameOnOneAndThreeThreads(const std::vector<cv::Mat>& frames, const cv::Rect& start,
                                    const stEnCF_Cfg* cfg = nullptr) {
    const std::vector<TrackStep> one = trackOn(1, frames, start, cfg);
    const std::vector<TrackStep> three = trackOn(3, frames, start, cfg);
    ASSERT_EQ(one.size(), three.size());
    // The first difference ends the comparison, because later frames start from the state that the
    // differing frame left behind.
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_TRUE(one[i] == three[i]) << "frame " << i + 1 << ": " << one[i].box << " " << one[i].peak << " vs "
                                        << three[i].box << " " << three[i].peak;
    }
}

zorvi_test::GeneratedSequence scalingTarget(bool gray) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = cv::Size(320, 240);
    spec.frameCount = 40;
    spec.gray = gray;
    // A target that changes size makes the choice among the scale candidates count, and with it
    // the part that runs side by side.
    spec.path = zorvi_test::scalingPath(spec.frameSize, spec.frameCount, cv::Size2f(40, 48), 1.6f);
    return zorvi_test::generateSequence(spec);
}

TEST(CFCTThreads, GeneratedSequencesGiveTheSameBoxesPeaksAndScales) {
    for (bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "gray" : "colour");
        const zorvi_test::GeneratedSequence seq = scalingTarget(gray);
        expectSameOnOneAndThreeThreads(seq.frames, seq.truthRect(0));
    }
}

TEST(CFCTThreads, OneMemberConfigurationsGiveTheSameResults) {
    const zorvi_test::GeneratedSequence seq = scalingTarget(false);
    // The two flags are set as opposites, so exactly one feature member is on in each round.
    for (bool hogOnly : {true, false}) {
        SCOPED_TRACE(hogOnly ? "HOG only" : "colour cells only");
        stEnCF_Cfg cfg;
        cfg.useHog = hogOnly;
        cfg.useCN = !hogOnly;
        expectSameOnOneAndThreeThreads(seq.frames, seq.truthRect(0), &cfg);
    }
}

TEST(CFCTThreads, RealSequenceGivesTheSameBoxesPeaksAndScales) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    expectSameOnOneAndThreeThreads(seq.firstFrames(60), seq.truthRect(0));
}

}  // namespace
