// End to end: the tracker follows generated and real targets through init and processFrame.

#include "content_aware_probe.h"
#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

struct TrackRun {
    std::vector<cv::Rect2f> boxes;
    std::vector<float> peaks;
};

TrackRun track(const std::vector<cv::Mat>& frames, const cv::Rect& first, size_t count,
               const stCFTrackParam* thresholds = nullptr) {
    QuietStdout quiet;
    CContentAwareTracker tracker;
    tracker.SetTrackParam(thresholds);
    tracker.init(frames[0], first);
    TrackRun run;
    run.boxes.push_back(cv::Rect2f(first));
    run.peaks.push_back(1.0f);
    for (size_t f = 1; f < count; ++f) {
        cv::Rect box;
        run.peaks.push_back(tracker.processFrame(frames[f], box));
        run.boxes.push_back(cv::Rect2f(box));
    }
    return run;
}

double meanOverlap(const TrackRun& run, const std::vector<cv::Rect2f>& truth) {
    return zorvi_test::meanOverlap(run.boxes, std::vector<cv::Rect2f>(truth.begin(), truth.begin() + run.boxes.size()));
}

struct GeneratedCase {
    const char* name;
    SequenceSpec spec;
    double minOverlap;
};

// The gray target moves about two pixels a frame: its features are the pixels themselves, and a
// move scaled as for cells (four times too far) loses it within a few frames.
SequenceSpec translating(bool gray) {
    SequenceSpec spec;
    spec.frameSize = {320, 240};
    spec.frameCount = gray ? 120 : 60;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {40, 48});
    spec.gray = gray;
    return spec;
}

SequenceSpec scaling(float endScale) {
    SequenceSpec spec;
    spec.frameCount = 60;
    spec.path = zorvi_test::scalingPath(spec.frameSize, spec.frameCount, {44, 44}, endScale);
    return spec;
}

SequenceSpec exiting() {
    SequenceSpec spec;
    spec.frameCount = 60;
    spec.path = zorvi_test::partialExitPath(spec.frameSize, spec.frameCount, {40, 40});
    return spec;
}

class ContentAwareGenerated : public testing::TestWithParam<GeneratedCase> {};

TEST_P(ContentAwareGenerated, FollowsTheTarget) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    const TrackRun run = track(seq.frames, seq.truthRect(0), seq.frames.size());
    const double overlap = meanOverlap(run, seq.truth);
    std::printf("%s: mean overlap %.3f\n", c.name, overlap);
    EXPECT_GT(overlap, c.minOverlap);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ContentAwareGenerated,
                         testing::Values(GeneratedCase{"colour", translating(false), 0.85},
                                         GeneratedCase{"gray", translating(true), 0.7},
                                         GeneratedCase{"growing", scaling(1.6f), 0.6},
                                         GeneratedCase{"shrinking", scaling(0.65f), 0.8},
                                         GeneratedCase{"exit", exiting(), 0.85}),
                         [](const testing::TestParamInfo<GeneratedCase>& info) { return info.param.name; });

// The target stands on the third re-detection window (centred at 5/8 of the width, on the
// middle row), vanishes, and comes back there. The background alone still gives peaks of about
// 0.42, so the client asks for 0.55 before the target counts as held.
TEST(ContentAwareHidden, LostWhileHiddenAndFoundAgainAtARedetectionWindow) {
    const stCFTrackParam thresholds{0.55f, 0.25f, 0.65f, 0.85f, 0.55f, 0.5f};
    SequenceSpec spec;
    spec.frameCount = 50;
    spec.path = {{0, {200, 120}, {40, 40}, 0.0f}};
    spec.hiddenFrom = 15;
    spec.hiddenTo = 30;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);
    const TrackRun run = track(seq.frames, seq.truthRect(0), seq.frames.size(), &thresholds);
    for (int f = spec.hiddenFrom + 2; f < spec.hiddenTo; ++f) EXPECT_EQ(run.boxes[f], cv::Rect2f()) << "frame " << f;
    for (int f = spec.hiddenTo + 2; f < spec.frameCount; ++f)
        EXPECT_GT(zorvi_test::overlap(run.boxes[f], seq.truth[f]), 0.7) << "frame " << f;
}

// The HOG maps may run as OpenMP regions; the boxes and peaks must not depend on the team.
TEST(ContentAwareThreads, OneAndTwoThreadsTrackAlike) {
    const GeneratedSequence seq = zorvi_test::generateSequence(translating(false));
    omp_set_num_threads(2);
    const TrackRun two = track(seq.frames, seq.truthRect(0), 20);
    omp_set_num_threads(1);
    const TrackRun one = track(seq.frames, seq.truthRect(0), 20);
    EXPECT_EQ(one.boxes, two.boxes);
    EXPECT_EQ(one.peaks, two.peaks);
}

struct RealCase {
    const char* name;
    size_t frames;
    double minOverlap;
};

class ContentAwareReal : public testing::TestWithParam<RealCase> {};

TEST_P(ContentAwareReal, StaysOnTheTarget) {
    const RealCase& c = GetParam();
    ZORVI_REQUIRE_SEQUENCE(seq, c.name);
    const size_t count = std::min(c.frames, seq.size());
    const std::vector<cv::Mat> frames = seq.firstFrames(count);  // as stored: Dudek20 and horse are gray
    const TrackRun run = track(frames, seq.truthRect(0), count);
    const double overlap = meanOverlap(run, seq.truth);
    std::printf("%s: mean overlap %.3f over %zu frames\n", c.name, overlap, count);
    EXPECT_GT(overlap, c.minOverlap);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ContentAwareReal,
                         testing::Values(RealCase{"Crossing", 120, 0.42}, RealCase{"Dudek20", 20, 0.6},
                                         RealCase{"horse", 348, 0.5}),
                         [](const testing::TestParamInfo<RealCase>& info) { return info.param.name; });

}  // namespace
