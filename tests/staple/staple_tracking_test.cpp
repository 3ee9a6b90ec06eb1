// processFrame, update and the filter training of CStapleTracker: the decisions of one frame,
// and end-to-end tracking on generated and real sequences.
#include "staple_probe.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;
using zorvi_test::specWith;

struct TrackRun {
    std::vector<cv::Rect2f> boxes;  // from the second frame on
    double meanOverlap = 0.0;
    bool finite = true;
};

template <class Frames, class Truth>
TrackRun track(size_t count, Frames frameAt, Truth truthAt) {
    testing::internal::CaptureStdout();
    StapleProbe tracker;
    tracker.init(frameAt(0), cv::Rect(truthAt(0)));
    TrackRun run;
    double sum = 0.0;
    for (size_t i = 1; i < count; ++i) {
        cv::Rect box;
        const float peak = tracker.processFrame(frameAt(i), box);
        run.finite = run.finite && std::isfinite(peak) && std::isfinite(tracker.getScale());
        run.boxes.emplace_back(box);
        sum += zorvi_test::overlap(cv::Rect2f(box), truthAt(i));
    }
    testing::internal::GetCapturedStdout();
    run.meanOverlap = count > 1 ? sum / static_cast<double>(count - 1) : 0.0;
    return run;
}

TrackRun trackGenerated(const GeneratedSequence& seq) {
    return track(
        seq.frames.size(), [&](size_t i) { return seq.frames[i]; }, [&](size_t i) { return seq.truth[i]; });
}

struct GeneratedCase {
    const char* name;
    SequenceSpec spec;
    double minOverlap;
};

class StapleGenerated : public testing::TestWithParam<GeneratedCase> {};

TEST_P(StapleGenerated, FollowsTheTargetAndItsSize) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    const TrackRun run = trackGenerated(seq);
    const cv::Rect2f& last = run.boxes.back();
    const cv::Rect2f& truth = seq.truth.back();
    EXPECT_TRUE(run.finite);
    EXPECT_GT(run.meanOverlap, c.minOverlap);
    EXPECT_NEAR(last.width / truth.width, 1.0, 0.15) << last;
    EXPECT_NEAR(last.height / truth.height, 1.0, 0.15) << last;
}

const cv::Size kFrame(320, 240);

INSTANTIATE_TEST_SUITE_P(
    Sequences, StapleGenerated,
    testing::Values(GeneratedCase{"translation", specWith(zorvi_test::translationPath(kFrame, 60, {40, 40})), 0.84},
                    GeneratedCase{"growing", specWith(zorvi_test::scalingPath(kFrame, 60, {40, 40}, 1.6f)), 0.86},
                    GeneratedCase{"shrinking", specWith(zorvi_test::scalingPath(kFrame, 60, {60, 60}, 0.6f)), 0.86},
                    GeneratedCase{"partialExit", specWith(zorvi_test::partialExitPath(kFrame, 60, {40, 40})), 0.84},
                    GeneratedCase{"gray", specWith(zorvi_test::translationPath(kFrame, 60, {40, 40}), true), 0.84},
                    GeneratedCase{"tall", specWith(zorvi_test::translationPath(kFrame, 60, {20, 70})), 0.79},
                    // Without scale samples of at least two cells a side, this box has no scale
                    // features at all.
                    GeneratedCase{"wide", specWith(zorvi_test::translationPath(kFrame, 60, {120, 30})), 0.85}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

struct RealCase {
    const char* name;
    size_t frames;      // the first frames of the sequence, to keep the test quick
    double minOverlap;  // 0: the sequence defeats the tracker; only finite boxes are asked for
};

class StapleReal : public testing::TestWithParam<RealCase> {};

TEST_P(StapleReal, StaysOnTheTargetOrAtLeastFinite) {
    const RealCase& c = GetParam();
    ZORVI_REQUIRE_SEQUENCE(seq, c.name);
    const size_t count = std::min(c.frames, seq.size());
    const TrackRun run = track(
        count, [&](size_t i) { return seq.frame(i); }, [&](size_t i) { return seq.truth[i]; });
    EXPECT_TRUE(run.finite);
    EXPECT_GE(run.meanOverlap, c.minOverlap);
}

// Crossing in colour; Dudek20 and horse are gray. book and MotorRolling (rotation, large scale
// changes, fast motion) defeat this tracker.
INSTANTIATE_TEST_SUITE_P(Shared, StapleReal,
                         testing::Values(RealCase{"Crossing", 120, 0.70}, RealCase{"Dudek20", 20, 0.89},
                                         RealCase{"horse", 348, 0.53}, RealCase{"book", 100, 0.0},
                                         RealCase{"MotorRolling", 80, 0.0}),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

GeneratedSequence growingTarget() {
    return zorvi_test::generateSequence(specWith(zorvi_test::scalingPath({320, 240}, 30, {40, 40}, 1.5f)));
}

// The box of a frame is centred on that frame's position and carries the size estimated on the
// frame before; the new size shows in the next box.
TEST(StapleTrackingStep, TheBoxCarriesThePreviousFramesSize) {
    const GeneratedSequence seq = growingTarget();
    StapleProbe tracker;
    testing::internal::CaptureStdout();
    tracker.init(seq.frames[0], seq.truthRect(0));
    bool sizeChanged = false;
    for (size_t i = 1; i < seq.frames.size(); ++i) {
        const cv::Size before = tracker.m_target_sz;
        cv::Rect box;
        const float peak = tracker.processFrame(seq.frames[i], box);
        EXPECT_EQ(box.size(), before) << "frame " << i;
        EXPECT_EQ(peak, tracker.getPeakVal());
        EXPECT_NEAR(box.x + 0.5 * box.width, tracker.m_pos.x, 0.51);
        sizeChanged = sizeChanged || tracker.m_target_sz != before;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sizeChanged);
    EXPECT_EQ(seq.truthRect(0).size(), cv::Size(40, 40));
}

TEST(StapleTrackingStep, UpdateTrainsAtTheStoredCentreWhateverTheBox) {
    const GeneratedSequence seq = growingTarget();
    StapleProbe a, b;
    testing::internal::CaptureStdout();
    a.init(seq.frames[0], seq.truthRect(0));
    b.init(seq.frames[0], seq.truthRect(0));
    testing::internal::GetCapturedStdout();
    const cv::Mat num = a.m_cf_num[0].clone();
    a.update(seq.frames[5], cv::Rect(0, 0, 10, 10));
    b.update(seq.frames[5], cv::Rect(200, 100, 90, 30));
    EXPECT_GT(cv::norm(a.m_cf_num[0], num, cv::NORM_INF), 0.0);
    for (size_t c = 0; c < a.m_cf_num.size(); ++c) {
        EXPECT_EQ(cv::norm(a.m_cf_num[c], b.m_cf_num[c], cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(a.m_cf_den[c], b.m_cf_den[c], cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(cv::norm(a.m_scale_num, b.m_scale_num, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(a.m_bg_hist, b.m_bg_hist, cv::NORM_INF), 0.0);
    EXPECT_EQ(a.m_pos, b.m_pos);
}

// With a numerator of 1 and a denominator of 1 in each of 31 channels and a flat sample
// spectrum, the response is an impulse of 31 / (31 + lambda) with lambda added once, or
// 31 / (1 + lambda) per channel.
TEST(StapleTrackingStep, LambdaEntersTheDenominatorOnce) {
    for (const bool perChannel : {false, true}) {
        StapleProbe tracker;
        tracker.m_cf_response_size = cv::Size(5, 4);
        tracker.m_den_per_channel = perChannel;
        tracker.m_cf_num.assign(31, cv::Mat());
        tracker.m_cf_den.assign(31, cv::Mat());
        std::vector<cv::Mat> spectra(31);
        for (int c = 0; c < 31; ++c) {
            tracker.m_cf_num[c] = cv::Mat(4, 5, CV_32FC2, cv::Scalar(1, 0));
            tracker.m_cf_den[c] = cv::Mat::ones(4, 5, CV_32F);
            spectra[c] = cv::Mat(4, 5, CV_32FC2, cv::Scalar(1, 0));
        }
        const cv::Mat response = tracker.translationResponse(spectra);
        const double expected = perChannel ? 31.0 / (1.0 + 0.001f) : 31.0 / (31.0 + 0.001f);
        EXPECT_NEAR(response.at<float>(0, 0), expected, 1e-5) << perChannel;
        EXPECT_NEAR(response.at<float>(2, 3), 0.0, 1e-5);
    }
}

TEST(StapleTrackingStep, ScaleFactorStaysWithinItsBounds) {
    const GeneratedSequence seq = growingTarget();
    struct Case {
        float factor, lowest, highest, expected;
    };
    const Case cases[] = {
        {1.0f, 1.5f, 2.0f, 1.5f},  // every product is below the lower bound: raised to it exactly
        {3.0f, 0.1f, 2.0f, 2.0f},  // every product is above the upper bound: lowered to it exactly
    };
    for (const Case& c : cases) {
        StapleProbe tracker;
        testing::internal::CaptureStdout();
        tracker.init(seq.frames[0], seq.truthRect(0));
        testing::internal::GetCapturedStdout();
        tracker.m_scale_factor = c.factor;
        tracker.m_min_scale_factor = c.lowest;
        tracker.m_max_scale_factor = c.highest;
        tracker.estimateScale(seq.frames[1]);
        EXPECT_EQ(tracker.getScale(), c.expected);
        EXPECT_EQ(tracker.m_target_sz, cv::Size(static_cast<int>(std::round(40 * c.expected)),
                                                static_cast<int>(std::round(40 * c.expected))));
    }
}

TEST(StapleTrackingStep, AreasFollowTheTargetSize) {
    struct Case {
        cv::Size frame, base;
        float factor;
        cv::Size target, bg, fg;
    };
    const Case cases[] = {
        {{640, 480}, {100, 100}, 1.0f, {100, 100}, {200, 200}, {80, 80}},  // not halved here
        {{320, 240}, {200, 40}, 1.0f, {200, 40}, {320, 160}, {176, 16}},   // exactly the frame's width: kept
        {{320, 240}, {200, 50}, 1.0f, {200, 50}, {318, 174}, {176, 26}},   // wider: the width less one
        {{1, 1}, {1, 1}, 5.0f, {5, 5}, {1, 1}, {3, 3}},                    // a frame of one pixel
        {{2, 2}, {1, 1}, 0.3f, {1, 1}, {1, 1}, {1, 1}},                    // a target of less than one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " x " << c.factor << " in " << c.frame);
        StapleProbe tracker;
        tracker.m_base_target_sz = c.base;
        tracker.m_scale_factor = c.factor;
        tracker.resizeAreasToTarget(c.frame);
        EXPECT_EQ(tracker.m_target_sz, c.target);
        EXPECT_EQ(tracker.m_bg_area, c.bg);
        EXPECT_EQ(tracker.m_fg_area, c.fg);
        EXPECT_FLOAT_EQ(tracker.m_area_resize_factor,
                        std::sqrt(22500.0f / static_cast<float>(c.bg.width * c.bg.height)));
    }
}

TEST(StapleTrackingStep, OneThreadAndTwoGiveTheSameBoxes) {
    const GeneratedSequence seq = growingTarget();
    std::vector<std::vector<cv::Rect2f>> boxes;
    for (const int threads : {1, 2}) {
        omp_set_num_threads(threads);
        boxes.push_back(trackGenerated(seq).boxes);
    }
    omp_set_num_threads(2);
    EXPECT_EQ(boxes[0], boxes[1]);
}

// On the frame it was trained on, the merged maximum is the zero displacement: the centre and
// the scale stay. On a shifted frame the centre moves by whole normalised pixels, each
// 1 / m_area_resize_factor image pixels, close to the shift.
TEST(StapleTrackingStep, DisplacementsMoveTheCentreByNormalisedPixels) {
    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG rng(31);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 2.0);
    for (const cv::Rect& init : {cv::Rect(270, 190, 100, 100), cv::Rect(290, 210, 50, 60)}) {
        for (const cv::Point shift : {cv::Point(0, 0), cv::Point(3, 0), cv::Point(-2, 5), cv::Point(7, -4)}) {
            SCOPED_TRACE(testing::Message() << init << " shifted by " << shift);
            StapleProbe tracker;
            testing::internal::CaptureStdout();
            tracker.init(frame, init);
            testing::internal::GetCapturedStdout();
            const float factor = tracker.m_area_resize_factor;
            const cv::Point2f start = tracker.m_pos;
            const cv::Mat moved = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
            cv::Mat shifted;
            cv::warpAffine(frame, shifted, moved, frame.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
            cv::Rect box;
            tracker.processFrame(shifted, box);
            const cv::Point2f moves = tracker.m_pos - start;
            if (shift == cv::Point(0, 0)) {
                EXPECT_EQ(moves, cv::Point2f(0, 0));
                EXPECT_EQ(tracker.getScale(), 1.0f);
            }
            EXPECT_NEAR(moves.x, shift.x, 2.5);
            EXPECT_NEAR(moves.y, shift.y, 2.5);
            EXPECT_NEAR(moves.x * factor, std::round(moves.x * factor), 1e-3);
            EXPECT_NEAR(moves.y * factor, std::round(moves.y * factor), 1e-3);
        }
    }
}

}  // namespace
