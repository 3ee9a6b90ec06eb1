// KCFTracker's lifecycle and tracking step: the box clamps and rounding, the scale search, the
// hold on the HOG tables, and bad input.

#include "clamp_cases.h"
#include "kcf_probe.h"
#include "support/sequence_generator.h"
#include "toolkit/fhog_rev.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const cv::Rect kBox(120, 90, 64, 48);

bool overlapsFrame(const cv::Rect& box, const cv::Mat& frame) {
    return (box & cv::Rect(0, 0, frame.cols, frame.rows)).area() > 0;
}

TEST(KCFTracking, BoxIsWrittenWithHalvesToEven) {
    KCFProbe tracker;
    tracker.m_roi = cv::Rect_<float>(10.5f, 11.5f, 40.49f, -2.5f);
    cv::Rect box;
    tracker.writeBox(box);
    EXPECT_EQ(box, cv::Rect(10, 12, 40, -2));
}

zorvi_test::GeneratedSequence growingTarget() {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = {320, 240};
    spec.frameCount = 20;
    spec.path = zorvi_test::scalingPath(spec.frameSize, spec.frameCount, {48, 40}, 1.5f);
    return zorvi_test::generateSequence(spec);
}

TEST(KCFTracking, ScaleStepOneFreezesTheSizeAndTheScale) {
    const zorvi_test::GeneratedSequence seq = growingTarget();
    KCFProbe tracker;
    tracker.m_scaleStep = 1.0f;
    cv::Rect first = seq.truthRect(0);
    tracker.init(seq.frames[0], first);
    const float scale = tracker.getScale();
    for (size_t i = 1; i < seq.frames.size(); ++i) {
        cv::Rect box;
        tracker.processFrame(seq.frames[i], box);
        EXPECT_EQ(box.size(), first.size()) << "frame " << i;
        EXPECT_EQ(tracker.getScale(), scale) << "frame " << i;
    }
}

TEST(KCFTracking, PeakIsKeptFromProcessFrameOnlyAndUpdateNeverWritesTheBox) {
    const zorvi_test::GeneratedSequence seq = growingTarget();
    KCFProbe tracker;
    EXPECT_TRUE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.getScale(), 1.0f);
    cv::Rect first = seq.truthRect(0);
    tracker.init(seq.frames[0], first);
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);
    EXPECT_EQ(first, seq.truthRect(0));

    cv::Rect box;
    const float peak = tracker.processFrame(seq.frames[1], box);
    EXPECT_GT(peak, 0.3f);
    EXPECT_EQ(tracker.getPeakVal(), peak);
    EXPECT_TRUE(tracker.getCorrelationStatus());

    // A box beyond the frame is taken as it is; only the model moves.
    const float scale = tracker.getScale();
    const cv::Mat tmpl = tracker.m_template.clone();
    cv::Rect outside(-200, 300, 50, 40);
    tracker.update(seq.frames[2], outside);
    EXPECT_EQ(outside, cv::Rect(-200, 300, 50, 40));
    EXPECT_EQ(tracker.m_roi, cv::Rect_<float>(-200, 300, 50, 40));
    EXPECT_EQ(tracker.getScale(), scale);
    EXPECT_EQ(tracker.getPeakVal(), peak);
    EXPECT_GT(cv::norm(tracker.m_template, tmpl, cv::NORM_INF), 0.0);
}

// Detection with scripted responses: the kernel of the n-th correlation is zero but for
// peaks[n] at offsets[n] cells from the centre, and with a model of ones the response is that
// kernel, so each scale's peak and displacement are chosen by the test.
class ScriptedResponses : public KCFProbe {
public:
    cv::Mat gaussianCorrelation(const cv::Mat&, const cv::Mat&) override {
        cv::Mat k = cv::Mat::zeros(m_patchSize.rows, m_patchSize.cols, CV_32F);
        if (calls < peaks.size()) {
            k.at<float>(m_patchSize.rows / 2 + offsets[calls].y, m_patchSize.cols / 2 + offsets[calls].x) = peaks[calls];
        }
        ++calls;
        return k;
    }
    std::vector<float> peaks;
    std::vector<cv::Point> offsets;
    size_t calls = 0;
};

struct ScaleCase {
    const char* name;
    float peaks[3];  // current scale, smaller, larger
    int steps;       // scale steps the box ends at
    int from;        // the detection whose peak and displacement are taken
};

class KCFScaleSearch : public testing::TestWithParam<ScaleCase> {};

TEST_P(KCFScaleSearch, WeightedPeaksChooseTheScaleAndTheDisplacement) {
    const ScaleCase& c = GetParam();
    ScriptedResponses tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    tracker.init(frame, box);
    tracker.m_alphaSpectrum.setTo(cv::Scalar(1.0f, 0.0f));
    tracker.peaks.assign(c.peaks, c.peaks + 3);
    tracker.offsets = {{1, 2}, {-3, 1}, {2, -2}};
    tracker.calls = 0;
    const float startScale = tracker.getScale();

    cv::Rect out;
    const float peak = tracker.processFrame(frame, out);
    EXPECT_NEAR(peak, c.peaks[c.from], 1e-5);
    const float factor = std::pow(1.05f, static_cast<float>(c.steps));
    EXPECT_NEAR(tracker.getScale(), startScale * factor, 1e-5 * startScale);
    EXPECT_NEAR(tracker.m_roi.width, kBox.width * factor, 1e-3);
    EXPECT_NEAR(tracker.m_roi.height, kBox.height * factor, 1e-3);
    // The centre of the box before the search moves by the chosen displacement.
    const cv::Point2f centre(kBox.x + kBox.width * 0.5f, kBox.y + kBox.height * 0.5f);
    const cv::Point2f moved = centre + cv::Point2f(tracker.offsets[c.from]) * (4.0f * tracker.getScale());
    EXPECT_NEAR(tracker.m_roi.x + tracker.m_roi.width * 0.5f, moved.x, 1e-3);
    EXPECT_NEAR(tracker.m_roi.y + tracker.m_roi.height * 0.5f, moved.y, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, KCFScaleSearch,
    testing::Values(ScaleCase{"noneWins", {1.0f, 1.0f, 1.0f}, 0, 0},
                    // 0.95 * 1 equals 0.95: a win must be strict.
                    ScaleCase{"tieIsNoWin", {0.95f, 1.0f, 0.0f}, 0, 0},
                    ScaleCase{"smallerWins", {0.5f, 1.0f, 0.5f}, -1, 1},
                    ScaleCase{"largerWins", {0.5f, 0.5f, 1.0f}, 1, 2},
                    // The larger scale is tested against the peak the smaller one won with.
                    ScaleCase{"bothWin", {0.5f, 0.6f, 0.9f}, 0, 2},
                    ScaleCase{"largerLosesToTheSmallerWin", {0.5f, 0.9f, 0.9f}, -1, 1}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// The shared clamp cases, through this tracker's step.
TEST(KCFClamps, TheStepClampsBeforeTheDetectionAndAfterTheMove) {
    const cv::Mat frame = texturedFrame(kcf_clamp_cases::kFrameSize, 11);
    for (const kcf_clamp_cases::ClampCase& c : kcf_clamp_cases::clampCases()) {
        ScriptedResponses tracker;
        cv::Rect box = kBox;
        tracker.init(frame, box);
        tracker.m_alphaSpectrum.setTo(cv::Scalar(1.0f, 0.0f));
        tracker.peaks = {1.0f, 0.0f, 0.0f};  // the current scale wins
        tracker.offsets = {c.offset, {0, 0}, {0, 0}};
        tracker.calls = 0;
        tracker.m_roi = c.start;
        cv::Rect out;
        tracker.processFrame(frame, out);
        EXPECT_NEAR(tracker.m_roi.x, c.end.x, 1e-3) << c.name;
        EXPECT_NEAR(tracker.m_roi.y, c.end.y, 1e-3) << c.name;
        EXPECT_EQ(tracker.m_roi.size(), c.end.size()) << c.name;
    }
}

// Two trackers alive: a repeated release of one, and its destruction, give its hold back once.
TEST(KCFHogTables, EachTrackerGivesItsHoldBackOnce) {
    auto first = std::make_unique<KCFTracker>();
    auto second = std::make_unique<KCFTracker>();
    first->OnRelease();
    first->OnRelease();
    first.reset();
    EXPECT_NE(g_nearest, nullptr);

    // Tracking after a release stays defined: the maps build their own tables.
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    second->init(frame, box);
    second->OnRelease();
    EXPECT_EQ(g_nearest, nullptr);
    cv::Rect out;
    const float peak = second->processFrame(frame, out);
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(std::abs(out.x - kBox.x), 4);
    second.reset();
    EXPECT_EQ(g_nearest, nullptr);
}

// ---- Bad input ----

struct FrameCase {
    const char* name;
    cv::Mat frame;
};

std::vector<FrameCase> unreadableFrames() {
    return {{"empty", cv::Mat()},
            {"twoChannels", cv::Mat(240, 320, CV_8UC2, cv::Scalar(10, 200))},
            {"sixteenBit", cv::Mat(240, 320, CV_16UC3, cv::Scalar(1000, 2000, 3000))},
            {"float", cv::Mat(240, 320, CV_32FC1, cv::Scalar(0.5))}};
}

TEST(KCFBadInput, NoModelMeansAZeroBoxAndNoChange) {
    KCFProbe tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
    box = kBox;
    tracker.update(frame, box);
    EXPECT_FALSE(tracker.hasModel());
    EXPECT_EQ(tracker.m_roi, cv::Rect_<float>(0, 0, 0, 0));
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.m_templateSize, cv::Size(0, 0));
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);
}

TEST(KCFBadInput, UnreadableFramesAreRefusedAndKeepTheModel) {
    for (FrameCase& c : unreadableFrames()) {
        KCFProbe tracker;
        cv::Rect box = kBox;
        tracker.init(c.frame, box);
        EXPECT_FALSE(tracker.hasModel()) << c.name;

        tracker.init(texturedFrame(kKcfFrameSize, 11), box);
        ASSERT_TRUE(tracker.hasModel()) << c.name;
        const cv::Mat tmpl = tracker.m_template.clone();
        const cv::Rect_<float> roi = tracker.m_roi;
        cv::Rect out = kBox;
        EXPECT_EQ(tracker.processFrame(c.frame, out), 0.0f) << c.name;
        EXPECT_EQ(out, cv::Rect(0, 0, 0, 0)) << c.name;
        tracker.update(c.frame, box);
        cv::Rect noArea(kBox.x, kBox.y, 0, kBox.height);
        tracker.update(texturedFrame(kKcfFrameSize, 11), noArea);
        EXPECT_EQ(cv::norm(tracker.m_template, tmpl, cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(tracker.m_roi, roi) << c.name;
    }
}

struct BoxCase {
    const char* name;
    cv::Rect box;
};

// Each refused box also drops the model of an earlier good init.
TEST(KCFBadInput, BoxesWithoutAUsableGridAreRefused) {
    const BoxCase cases[] = {{"zeroWidth", {100, 100, 0, 40}},
                             {"negativeHeight", {100, 100, 40, -5}},
                             {"tooThin", {100, 20, 16, 200}},
                             {"overflowingWindow", {0, 0, INT_MAX / 2, 100}}};
    for (const BoxCase& c : cases) {
        KCFProbe tracker;
        cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
        cv::Rect good = kBox;
        tracker.init(frame, good);
        cv::Rect box = c.box;
        tracker.init(frame, box);
        EXPECT_FALSE(tracker.hasModel()) << c.name;
        EXPECT_EQ(tracker.getScale(), 1.0f) << c.name;
        cv::Rect out;
        EXPECT_EQ(tracker.processFrame(frame, out), 0.0f) << c.name;
        EXPECT_EQ(out, cv::Rect(0, 0, 0, 0)) << c.name;
        EXPECT_EQ(box, c.box) << c.name;
    }
}

struct RunCase {
    const char* name;
    cv::Mat initFrame;
    cv::Rect box;
    std::vector<cv::Mat> frames;
};

// Frames and boxes the tracker takes: every step gives a finite peak and a box on the frame.
TEST(KCFBadInput, OddButReadableInputTracksDefined) {
    const cv::Mat colour = texturedFrame(kKcfFrameSize, 11);
    const std::vector<RunCase> cases = {
        {"grayThenColour", grayOf(colour), kBox, {colour, grayOf(colour), colour}},
        {"fourChannels", bgraOf(colour), kBox, {bgraOf(colour), colour}},
        {"frameSizeChanges", colour, kBox, {texturedFrame({160, 120}, 11), texturedFrame({640, 480}, 11), colour}},
        {"tinyFrames", colour, kBox, {cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(2, 3, CV_8UC1, cv::Scalar(7))}},
        {"boxOutsideTheFrame", colour, {-500, 600, 60, 50}, {colour, colour}},
        {"boxLargerThanTheFrame", colour, {-40, -30, 400, 300}, {colour, colour}},
        {"tinyInitFrame", cv::Mat(1, 1, CV_8UC1, cv::Scalar(9)), {0, 0, 1, 1}, {colour}},
        // The clamps alone put a one-pixel box beside a one-pixel frame.
        {"onePixelBoxOnOnePixelFrames", colour, {100, 100, 1, 1},
         {cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(7))}},
    };
    for (const RunCase& c : cases) {
        KCFProbe tracker;
        cv::Rect box = c.box;
        tracker.init(c.initFrame, box);
        ASSERT_TRUE(tracker.hasModel()) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            cv::Rect out;
            const float peak = tracker.processFrame(c.frames[i], out);
            EXPECT_TRUE(std::isfinite(peak)) << c.name << " frame " << i;
            EXPECT_TRUE(overlapsFrame(out, c.frames[i])) << c.name << " frame " << i << " " << out;
            tracker.update(c.frames[i], out);
        }
    }
}

// Boxes update takes as they are, beyond what a float holds to the pixel: the next frame's box
// still meets the frame.
TEST(KCFBadInput, HugeBoxesGivenToUpdateTrackOntoTheFrame) {
    const BoxCase cases[] = {{"wholeIntRange", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
                             {"farLeftAndAbove", {-(1 << 26) - 3, -(1 << 26) - 3, 1 << 26, 1 << 26}}};
    const cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    for (const BoxCase& c : cases) {
        KCFProbe tracker;
        cv::Rect box = kBox;
        tracker.init(frame, box);
        cv::Rect given = c.box;
        tracker.update(frame, given);
        for (int i = 0; i < 2; ++i) {
            cv::Rect out;
            const float peak = tracker.processFrame(frame, out);
            EXPECT_TRUE(std::isfinite(peak)) << c.name << " frame " << i;
            EXPECT_TRUE(overlapsFrame(out, frame)) << c.name << " frame " << i << " " << out;
        }
    }
}

// A long run of smaller scales can leave the box below half a pixel a side.
TEST(KCFBadInput, BoxShrunkBelowAPixelIsReportedWithAPixelASide) {
    KCFProbe tracker;
    const cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    tracker.init(frame, box);
    tracker.m_roi = cv::Rect_<float>(150.0f, 110.0f, 0.3f, 0.3f);
    cv::Rect out;
    EXPECT_TRUE(std::isfinite(tracker.processFrame(frame, out)));
    EXPECT_TRUE(overlapsFrame(out, frame)) << out;
}

struct ParameterCase {
    const char* name;
    std::function<void(KCFProbe&)> set;
    cv::Rect box;
    bool refused;
};

// Parameters a derived tracker may set: values that leave no template geometry make init
// refuse the box; the others track with a finite peak and a box that is zero or on the frame.
TEST(KCFBadInput, ParametersAtTheirEdgesGiveDefinedAnswers) {
    const std::vector<ParameterCase> cases = {
        {"cellSizeZero", [](KCFProbe& t) { t.m_cellSize = 0; }, kBox, true},
        {"templateAlignZero", [](KCFProbe& t) { t.m_templateAlign = 0; }, kBox, true},
        {"paddingZero", [](KCFProbe& t) { t.m_padding = 0.0f; }, kBox, true},
        {"paddingHugeNegative", [](KCFProbe& t) { t.m_padding = -1e30f; }, kBox, true},
        {"templateSideHuge", [](KCFProbe& t) { t.m_templateSide = INT_MAX; }, kBox, true},
        // Unscaled, the template would be the padded box itself: billions of pixels.
        {"unscaledHugeBox", [](KCFProbe& t) { t.m_templateSide = 1; }, {-50000, -40000, 100000, 80000}, true},
        // Unscaled, a long thin box: a grid of thousands of cells along it.
        {"unscaledLongBox", [](KCFProbe& t) { t.m_templateSide = 1; }, {100, 0, 12, 8000}, true},
        {"unscaledFrameSizedBox", [](KCFProbe& t) { t.m_templateSide = 1; }, {0, 0, 320, 240}, false},
        // Every frame's smaller scale wins and divides the scale by zero.
        {"scaleStepZero",
         [](KCFProbe& t) {
             t.m_scaleStep = 0.0f;
             t.m_scaleWeight = 1e30f;
         },
         kBox, false},
    };
    const cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    for (const ParameterCase& c : cases) {
        KCFProbe tracker;
        c.set(tracker);
        cv::Rect box = c.box;
        tracker.init(frame, box);
        EXPECT_EQ(tracker.hasModel(), !c.refused) << c.name;
        for (int i = 0; i < 3; ++i) {
            cv::Rect out;
            const float peak = tracker.processFrame(frame, out);
            EXPECT_TRUE(std::isfinite(peak)) << c.name << " frame " << i;
            EXPECT_TRUE(out == cv::Rect(0, 0, 0, 0) || overlapsFrame(out, frame)) << c.name << " frame " << i << " " << out;
            if (c.refused) {
                EXPECT_EQ(out, cv::Rect(0, 0, 0, 0)) << c.name;
            }
        }
    }
}

TEST(KCFBadInput, SecondInitOfAnotherSizeStartsAFreshModel) {
    KCFProbe tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect wide = kBox;
    tracker.init(frame, wide);
    cv::Rect tall(140, 70, 40, 100);
    tracker.init(frame, tall);
    EXPECT_EQ(tracker.m_templateSize, cv::Size(40, 104));
    EXPECT_EQ(tracker.m_alphaSpectrum.size(), cv::Size(8, 24));
    cv::Rect out;
    EXPECT_GT(tracker.processFrame(frame, out), 0.5f);
    EXPECT_LT(std::abs(out.x - tall.x) + std::abs(out.y - tall.y), 6);
}

// A scale that keeps shrinking must not shrink the window to nothing.
TEST(KCFBadInput, TinyScaleKeepsAWindowOfOnePixel) {
    KCFProbe tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    tracker.init(frame, box);
    tracker.m_scale = 1e-6f;
    cv::Rect out;
    EXPECT_TRUE(std::isfinite(tracker.processFrame(frame, out)));
}

// Boxes far larger than the frame, and scales grown far, give windows of billions of pixels,
// mostly replicated border: they are sampled from the frame rather than cut out whole.
TEST(KCFBadInput, HugeWindowsTrackWithoutCuttingThemOut) {
    KCFProbe tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect huge(-50000, -40000, 100000, 80000);
    tracker.init(frame, huge);
    ASSERT_TRUE(tracker.hasModel());
    for (const float scale : {1e5f, 1e9f, 1e30f}) {
        tracker.m_scale = scale;
        cv::Rect out;
        EXPECT_TRUE(std::isfinite(tracker.processFrame(frame, out))) << scale;
        EXPECT_TRUE(overlapsFrame(out, frame)) << scale << " " << out;
    }
}

// Just below the size at which windows are sampled rather than cut, and just above it, nearly
// the same window gives nearly the same patch: as close as two cut windows a step apart.
TEST(KCFBadInput, SampledWindowsMatchCutOnes) {
    cv::Mat frame;
    cv::resize(randomMat(12, 12, CV_8UC3, 5, 0, 256), frame, cv::Size(4400, 4400), 0, 0, cv::INTER_CUBIC);
    KCFProbe tracker;
    cv::Rect box(1444, 1444, 1512, 1512);  // a window of 4095 pixels a side at scale 1
    tracker.init(frame, box);
    ASSERT_TRUE(tracker.hasModel());
    const cv::Mat cut = tracker.templatePatch(frame, 1.0f);
    const double nearby = cv::norm(cut, tracker.templatePatch(frame, 0.999f), cv::NORM_L1) / cut.total();
    const double across = cv::norm(cut, tracker.templatePatch(frame, 1.001f), cv::NORM_L1) / cut.total();
    EXPECT_LT(across, 1.5 * nearby);
}

TEST(KCFBadInput, PeakThatIsNotFiniteNeitherMovesNorTrains) {
    KCFProbe tracker;
    cv::Mat frame = texturedFrame(kKcfFrameSize, 11);
    cv::Rect box = kBox;
    tracker.init(frame, box);
    tracker.m_alphaSpectrum.setTo(cv::Scalar(std::numeric_limits<float>::quiet_NaN(), 0.0f));
    const cv::Mat tmpl = tracker.m_template.clone();
    const cv::Rect_<float> roi = tracker.m_roi;
    const float scale = tracker.getScale();
    cv::Rect out = kBox;
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
    EXPECT_EQ(out, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(tracker.m_roi, roi);
    EXPECT_EQ(tracker.getScale(), scale);
    EXPECT_EQ(cv::norm(tracker.m_template, tmpl, cv::NORM_INF), 0.0);
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);
}

}  // namespace
