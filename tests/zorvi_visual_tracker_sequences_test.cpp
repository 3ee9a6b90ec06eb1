// Every method followed end to end through the factory and the public interface alone: on
// generated colour and gray sequences, and on the real Crossing sequence.

#include "IZorviVisualTracker.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Drives a tracker through one sequence per test: created, given its method, initialised on frame
// 0, run frame by frame and released, after which the mean overlap must exceed the minimum set for
// that method. Three parameterised suites share this path, two on generated frames in colour and
// gray, one on recorded frames. Each hands meanOverlapThroughInterface two callbacks, one for the
// frame and one for the true box at an index, so the loop does not depend on where the frames come
// from.
struct MethodCase {
    TrackMethod method;
    double minMeanOverlap;  // a little below what the method reaches
};

// Indexes the table by the enum's value, so the order of the names must follow TrackMethod: ASMS
// is 4 and gives "ASMS". Valid for 0 to 7.
const char* nameOf(TrackMethod method) {
    static const char* names[] = {"", "KCF", "DT", "FT", "ASMS", "KCF_DT", "KCF_FT", "DT_FT"};
    return names[method];
}

// GoogleTest needs unique suffixes of letters, digits and underscores, which these names satisfy.
std::string methodName(const testing::TestParamInfo<MethodCase>& info) { return nameOf(info.param.method); }

// GoogleTest finds this overload by argument lookup and prints a failing parameter with it instead
// of dumping its bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << nameOf(c.method) << ", mean overlap above " << c.minMeanOverlap; }

// Tracks every frame after the first and returns the mean overlap of the boxes with the truth.
double meanOverlapThroughInterface(TrackMethod method, size_t frameCount, const std::function<cv::Mat(size_t)>& frameAt,
                                   const std::function<cv::Rect2f(size_t)>& truthAt, bool grayFrames) {
    IZorviVisTracker* tracker = fnCreateZorviVisTracker(method);
    // The factory gives KCF for every request but ASMS, so the method has to be set here, before
    // init builds the trackers that it needs.
    tracker->SetTrackMethod(method);
    cv::Mat first = frameAt(0);
    // The conversion rounds the true box to whole pixels.
    cv::Rect box(truthAt(0));
    tracker->init(first, box);

    std::vector<cv::Rect2f> boxes, truth;
    for (size_t f = 1; f < frameCount; ++f) {
        cv::Mat frame = frameAt(f);
        if (grayFrames)
            tracker->processGrayFrame(frame, box);
        else
            tracker->processRGBFrame(frame, box);
        // Both vectors grow together, so an index means the same frame in each. The box itself
        // goes back in with the next frame.
        boxes.emplace_back(box);
        truth.push_back(truthAt(f));
    }
    fnReleaseZorviVisTracker(&tracker);
    const double mean = zorvi_test::meanOverlap(boxes, truth);
    std::printf("method %d: mean overlap %.3f\n", method, mean);
    return mean;
}

zorvi_test::GeneratedSequence movingTarget(TrackMethod method, bool gray) {
    zorvi_test::SequenceSpec spec;
    // Thirty frames: the target moves up to 8 pixels a frame, 120 pixels out and 90 back.
    spec.frameCount = 30;
    spec.gray = gray;
    // The mean-shift tracker follows colour where there is colour; the others follow texture.
    spec.look = method == ASMS && !gray ? zorvi_test::TargetLook::Coloured : zorvi_test::TargetLook::Textured;
    // The path is built from the frame count and size, so both must be settled before this line.
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64));
    return zorvi_test::generateSequence(spec);
}

double trackGenerated(TrackMethod method, bool gray) {
    const zorvi_test::GeneratedSequence seq = movingTarget(method, gray);
    // The lambdas hold seq by reference, which works because the call ends before seq does.
    // Returning a cv::Mat copies its header and shares the pixels.
    return meanOverlapThroughInterface(
        method, seq.frames.size(), [&](size_t f) { return seq.frames[f]; }, [&](size_t f) { return seq.truth[f]; },
        gray);
}

class GeneratedColourSequence : public testing::TestWithParam<MethodCase> {};

TEST_P(GeneratedColourSequence, FollowsTheTarget) {
    EXPECT_GT(trackGenerated(GetParam().method, false), GetParam().minMeanOverlap);
}

// Measured: 0.964, 0.872, 0.939, 0.908, 0.964, 0.964, 0.882.
INSTANTIATE_TEST_SUITE_P(ZorviEndToEnd, GeneratedColourSequence,
                         testing::Values(MethodCase{KCF, 0.93}, MethodCase{DT, 0.83}, MethodCase{FT, 0.9},
                                         MethodCase{ASMS, 0.86}, MethodCase{KCF_DT, 0.93}, MethodCase{KCF_FT, 0.93},
                                         MethodCase{DT_FT, 0.84}),
                         methodName);

class GeneratedGraySequence : public testing::TestWithParam<MethodCase> {};

TEST_P(GeneratedGraySequence, FollowsTheTargetThroughProcessGrayFrame) {
    EXPECT_GT(trackGenerated(GetParam().method, true), GetParam().minMeanOverlap);
}

// Measured: 0.946, 0.872, 0.939, 0.730, 0.946, 0.946, 0.882.
INSTANTIATE_TEST_SUITE_P(ZorviEndToEnd, GeneratedGraySequence,
                         testing::Values(MethodCase{KCF, 0.91}, MethodCase{DT, 0.83}, MethodCase{FT, 0.9},
                                         MethodCase{ASMS, 0.69}, MethodCase{KCF_DT, 0.91}, MethodCase{KCF_FT, 0.91},
                                         MethodCase{DT_FT, 0.84}),
                         methodName);

class CrossingSequence : public testing::TestWithParam<MethodCase> {};

TEST_P(CrossingSequence, FollowsThePedestrian) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    // The limits differ widely here because the methods do: DT measured 0.269 and must pass 0.24,
    // while KCF measured 0.742 and must pass 0.7.
    const double mean = meanOverlapThroughInterface(
        GetParam().method, seq.size(), [&](size_t f) { return seq.frame(f); }, [&](size_t f) { return seq.truth[f]; },
        false);
    EXPECT_GT(mean, GetParam().minMeanOverlap);
}

// Measured: 0.742, 0.269, 0.264, 0.651, 0.742, 0.742, 0.262.
INSTANTIATE_TEST_SUITE_P(ZorviEndToEnd, CrossingSequence,
                         testing::Values(MethodCase{KCF, 0.7}, MethodCase{DT, 0.24}, MethodCase{FT, 0.24},
                                         MethodCase{ASMS, 0.61}, MethodCase{KCF_DT, 0.7}, MethodCase{KCF_FT, 0.7},
                                         MethodCase{DT_FT, 0.24}),
                         methodName);

}  // namespace
