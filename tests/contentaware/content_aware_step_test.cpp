// The tracking step and the re-detection: their decisions as functions of the peaks, the
// re-detection windows, update, the clamps, the printed lines, and every frame and box a
// client may pass.

#include "content_aware_probe.h"
#include "support/scoped_environment.h"
#include "support/sequence_generator.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <string>

namespace {

using Verdict = ContentAwareProbe::StepVerdict;

TEST(ContentAwareStep, LossTestsAndPullBack) {
    ContentAwareProbe t;
    const struct {
        float pt, pt0;
        Verdict verdict;
        float returned;
    } cases[] = {
        {0.9f, 0.2f, Verdict::Lost, 0.2f},      // drift: 0.7 > 0.5 with pt0 below 0.25
        {0.6f, 0.2f, Verdict::Lost, 0.6f},      // first-frame model not trusted
        {0.3f, 0.3f, Verdict::Lost, 0.3f},      // both below 0.35
        {0.5f, 0.6f, Verdict::PullBack, 0.6f},  // 0.985 * 0.6 > 0.5 and 0.6 > 0.25
        {0.5f, 0.24f, Verdict::Lost, 0.5f},     // pull-back wanted but pt0 not above 0.25
        {0.7f, 0.3f, Verdict::Track, 0.7f},
        {0.9f, 0.5f, Verdict::Track, 0.9f},
        {NAN, 0.9f, Verdict::Lost, 0.0f},
        {0.9f, NAN, Verdict::Lost, 0.0f},
        {INFINITY, 0.9f, Verdict::Lost, 0.0f},
    };
    for (const auto& c : cases) {
        const ContentAwareProbe::LossDecision d = t.decideLoss(c.pt, c.pt0);
        EXPECT_EQ(d.verdict, c.verdict) << c.pt << ", " << c.pt0;
        EXPECT_EQ(d.returned, c.returned) << c.pt << ", " << c.pt0;
    }
}

TEST(ContentAwareStep, TrainingGatesOnThePeak) {
    ContentAwareProbe t;
    const struct {
        float pt;
        bool current, firstFrame;
    } cases[] = {{0.6f, false, false}, {0.65f, false, false}, {0.7f, true, false},
                 {0.85f, true, false}, {0.9f, true, true},   {NAN, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.learnsCurrentModel(c.pt), c.current) << c.pt;
        EXPECT_EQ(t.learnsFirstFrameModel(c.pt), c.firstFrame) << c.pt;
    }
    // Tested only after the current model's gate: a first-frame threshold below it changes nothing.
    const stCFTrackParam lowRef{0.35f, 0.25f, 0.65f, 0.1f, 0.5f, 0.5f};
    t.SetTrackParam(&lowRef);
    EXPECT_FALSE(t.learnsFirstFrameModel(0.5f));
}

TEST(ContentAwareStep, VerificationNeedsAFinitePeakOfAtLeast04) {
    ContentAwareProbe t;
    const struct {
        float peak;
        bool fails;
    } cases[] = {{0.39f, true}, {0.4f, false}, {0.9f, false}, {NAN, true}, {-INFINITY, true}};
    for (const auto& c : cases) EXPECT_EQ(t.verificationFails(c.peak), c.fails) << c.peak;
}

TEST(ContentAwareStep, AtMostOneScaleCandidateIsApplied) {
    ContentAwareProbe t;
    const struct {
        float ratio, p1, p2, pt0;
        int choice;
    } cases[] = {
        {1.0f, 0.9f, 0.5f, 0.6f, -1},   // only the smaller passes
        {1.0f, 0.5f, 0.9f, 0.6f, 1},    // only the larger passes
        {1.0f, 0.8f, 0.9f, 0.6f, 1},    // both pass: the higher peak
        {1.0f, 0.9f, 0.8f, 0.6f, -1},
        {1.0f, 0.8f, 0.8f, 0.6f, -1},   // a tie goes to the smaller
        {1.0f, 0.6f, 0.6f, 0.6f, 0},    // 0.985 * p is not above pt0
        {0.55f, 0.9f, 0.5f, 0.6f, 0},   // the smaller is refused at exactly 0.55
        {0.56f, 0.9f, 0.5f, 0.6f, -1},
        {1.85f, 0.5f, 0.9f, 0.6f, 0},   // the larger is refused at exactly 1.85
        {1.84f, 0.5f, 0.9f, 0.6f, 1},
        {0.55f, 0.9f, 0.8f, 0.6f, 1},   // the smaller out of bounds leaves the larger
        {1.0f, NAN, 0.9f, 0.6f, 1},
    };
    for (const auto& c : cases) {
        ContentAwareProbe::ScaleCandidates candidates;
        candidates.ratio = c.ratio;
        candidates.smallerPeak = c.p1;
        candidates.largerPeak = c.p2;
        EXPECT_EQ(t.chooseScale(candidates, c.pt0), c.choice) << c.ratio << " " << c.p1 << " " << c.p2;
    }
}

TEST(ContentAwareStep, RedetectionTakesTheFirstBestPositiveWindow) {
    ContentAwareProbe t;
    const struct {
        float peaks[4];
        int index;
        float best;
        bool succeeds;
    } cases[] = {
        {{0.3f, 0.6f, 0.6f, 0.2f}, 1, 0.6f, true},
        {{0.0f, -0.2f, 0.0f, -1.0f}, -1, 0.0f, false},
        {{0.5f, 0.1f, 0.2f, 0.3f}, 0, 0.5f, true},   // exactly the threshold succeeds
        {{0.49f, 0.1f, 0.2f, 0.3f}, 0, 0.49f, false},
        {{NAN, 0.7f, NAN, 0.1f}, 1, 0.7f, true},
        {{NAN, NAN, NAN, NAN}, -1, 0.0f, false},
    };
    for (const auto& c : cases) {
        float best = -1.0f;
        const int index = ContentAwareProbe::bestWindow(c.peaks, best);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(t.redetectionSucceeds(index, best), c.succeeds);
    }
    // A threshold at or below 0 still needs a window with a positive peak.
    const stCFTrackParam lowered{0.35f, 0.25f, 0.65f, 0.85f, -1.0f, 0.5f};
    t.SetTrackParam(&lowered);
    EXPECT_FALSE(t.redetectionSucceeds(-1, 0.0f));
    EXPECT_TRUE(t.redetectionSucceeds(2, 0.01f));
}

// A frame that is not one (empty, three-dimensional) or a box size beyond the pixel geometry
// the tracker keeps places no windows.
TEST(ContentAwareStep, RedetectionWindowsSitOnTheQuartersOfTheMiddleRow) {
    const int cube[] = {4, 4, 4};
    const cv::Mat frame(480, 640, CV_8UC3);
    const struct {
        cv::Mat frame;
        cv::Rect box;
        cv::Rect windows[4];
    } cases[] = {
        {frame,
         {300, 200, 40, 60},
         {{60, 210, 40, 60}, {220, 210, 40, 60}, {380, 210, 40, 60}, {540, 210, 40, 60}}},
        {frame,
         {0, 0, 40, 60},
         {{60, 210, 40, 60}, {220, 210, 40, 60}, {380, 210, 40, 60}, {540, 210, 40, 60}}},
        {frame,
         {10, 10, 400, 500},
         {{0, 0, 400, 500}, {40, 0, 400, 500}, {200, 0, 400, 500}, {360, 0, 400, 500}}},
        {cv::Mat(), {0, 0, 40, 60}, {}},
        {cv::Mat(3, cube, CV_8U), {0, 0, 40, 60}, {}},
        {frame, {0, 0, INT_MAX, 60}, {}},
        {frame, {0, 0, 40, INT_MAX - 1}, {}},
    };
    for (const auto& c : cases) {
        ContentAwareProbe t;
        t.BuildRedetectGrids(c.frame, c.box);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.m_redetectGrids[k], c.windows[k]) << c.box << " " << k;
    }
}

// After the move the box is judged as it is written (rounded): one whose rounded edge ends at
// the frame's left is pulled in, and on a frame of one column or row the pull stops there.
TEST(ContentAwareStep, ClampsBeforeDetectionAndAfterTheMove) {
    const struct {
        bool before;
        cv::Rect2f in, out;
        cv::Size frame = {640, 480};
    } cases[] = {
        {true, {-50, -70, 40, 60}, {-39, -59, 40, 60}},
        {true, {700, 500, 40, 60}, {638, 478, 40, 60}},
        {true, {639, 479, 40, 60}, {638, 478, 40, 60}},
        {false, {700, 500, 40, 60}, {639, 479, 40, 60}},
        {false, {-40, -60, 40, 60}, {-38, -58, 40, 60}},
        {false, {-39, 10, 40, 60}, {-39, 10, 40, 60}},
        {false, {-39.7f, -59.6f, 40, 60}, {-38, -58, 40, 60}},
        {false, {-3, -5, 1, 1}, {0, 1, 1, 1}, {1, 40}},
    };
    for (const auto& c : cases) {
        ContentAwareProbe t;
        t.m_roi = c.in;
        if (c.before) {
            t.clampBeforeDetection(c.frame);
        } else {
            t.clampAfterMove(c.frame);
        }
        EXPECT_EQ(t.m_roi, c.out) << c.in;
    }
}

struct Initialised {
    explicit Initialised(const cv::Rect& box = cv::Rect(300, 200, 40, 60), int type = CV_8UC3)
        : frame(clutteredFrame({640, 480}, 11, type)) {
        QuietStdout quiet;
        t.init(frame, box);
    }
    cv::Mat frame;
    ContentAwareProbe t;
};

TEST(ContentAwareStep, UpdateKeepsTheTrackedSizeAndTakesTheCallersCentre) {
    const struct {
        cv::Rect2f roi;
        cv::Rect box;
        cv::Rect2f after;
    } cases[] = {
        {{300, 200, 40, 60}, {100, 100, 50, 50}, {104, 94, 40, 60}},
        {{300, 200, 40, 60}, {100, 100, 40, 60}, {100, 100, 40, 60}},
        {{0, 0, 0, 0}, {100, 100, 50, 50}, {100, 100, 50, 50}},
    };
    for (const auto& c : cases) {
        Initialised i;
        i.t.m_roi = c.roi;
        i.t.m_correlationStatus = false;
        QuietStdout quiet;
        i.t.update(i.frame, c.box);
        EXPECT_EQ(i.t.m_roi, c.after);
        EXPECT_TRUE(i.t.getCorrelationStatus());
    }
}

TEST(ContentAwareStep, UpdateIgnoresBoxesWithoutAreaOrOutsideTheFrame) {
    const cv::Rect boxes[] = {{100, 100, 0, 50}, {100, 100, 50, -5}, {700, 100, 50, 50}, {-80, -80, 50, 50}};
    for (const cv::Rect& box : boxes) {
        Initialised i;
        i.t.m_correlationStatus = false;
        const cv::Mat tmpl = i.t.m_template.clone();
        i.t.update(i.frame, box);
        EXPECT_FALSE(i.t.getCorrelationStatus());
        EXPECT_EQ(i.t.m_roi, cv::Rect2f(300, 200, 40, 60));
        EXPECT_EQ(cv::norm(i.t.m_template, tmpl, cv::NORM_INF), 0.0);
    }
}

// With the scale step at 1 no candidates are tried and nothing about them is printed.
TEST(ContentAwareStep, PrintedLinesOfATrackingAndARedetectingStep) {
    Initialised i;
    cv::Rect box;
    testing::internal::CaptureStdout();
    i.t.processFrame(i.frame, box);
    const std::string tracking = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tracking.rfind("Verification Peak Value(t0) = ", 0), 0u) << tracking;
    EXPECT_NE(tracking.find("\nPeak Values[s,t,t0,t1,t2] = 1.000000, "), std::string::npos) << tracking;
    EXPECT_EQ(tracking.back(), '\n');

    i.t.m_scaleStep = 1.0f;
    testing::internal::CaptureStdout();
    i.t.processFrame(i.frame, box);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Peak Values["), std::string::npos);

    testing::internal::CaptureStdout();
    const float best = i.t.ReDetecting(i.frame, box);
    const std::string redetecting = testing::internal::GetCapturedStdout();
    const std::string rule(48, '=');
    char opt[64];
    std::snprintf(opt, sizeof opt, "Opt Peak Value = %f \n", best);
    EXPECT_EQ(redetecting, rule + "\n************   Run Redetection   ***************\n" + rule + "\n" + opt);
}

TEST(ContentAwareStep, LossLineAndZeroBoxWhenTheTargetDisappears) {
    Initialised i;
    const cv::Mat other = clutteredFrame({640, 480}, 99);
    cv::Rect box(1, 2, 3, 4);
    testing::internal::CaptureStdout();
    const float peak = i.t.processFrame(other, box);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(i.t.getCorrelationStatus());
    EXPECT_EQ(box, cv::Rect());
    EXPECT_LT(peak, 0.5f);
    EXPECT_TRUE(out.find("Peak Value(t0), Peak Value(t) = ") != std::string::npos ||
                out.find("Run Redetection") != std::string::npos)
        << out;
}

// A verification peak that is not a number (a corrupted model) is a loss, and no number may
// reach the box.
TEST(ContentAwareStep, NonFiniteModelLosesTheTargetWithAZeroBox) {
    Initialised i;
    i.t.m_alphaSpectrumT0.setTo(NAN);
    i.t.m_alphaSpectrum.setTo(NAN);
    cv::Rect box(1, 2, 3, 4);
    QuietStdout quiet;
    EXPECT_EQ(i.t.processFrame(i.frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_FALSE(i.t.getCorrelationStatus());
    EXPECT_EQ(i.t.processFrame(i.frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
}

// Re-detection that finds the target at a window resumes with the window's size.
TEST(ContentAwareStep, RedetectionResumesAtTheWindowHoldingTheTarget) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = {640, 480};
    spec.frameCount = 2;
    spec.path = {{0, {380, 240}, {40, 60}, 0.0f}};
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    ContentAwareProbe t;
    QuietStdout quiet;
    t.init(seq.frames[0], seq.truthRect(0));
    cv::Rect box;
    const float best = t.ReDetecting(seq.frames[1], box);
    EXPECT_GE(best, 0.5f);
    EXPECT_TRUE(t.getCorrelationStatus());
    EXPECT_EQ(box.size(), cv::Size(40, 60));
    EXPECT_GT((cv::Rect2f(box) & seq.truth[1]).area() / seq.truth[1].area(), 0.8f);
}

TEST(ContentAwareStep, UnusableFramesChangeNothing) {
    Initialised i;
    const cv::Mat frames[] = {cv::Mat(), cv::Mat(480, 640, CV_16UC3, cv::Scalar::all(9)),
                              cv::Mat(480, 640, CV_8UC2, cv::Scalar::all(9)), cv::Mat(480, 640, CV_32FC1)};
    const cv::Mat tmpl = i.t.m_template.clone();
    for (const cv::Mat& frame : frames) {
        cv::Rect box(1, 2, 3, 4);
        EXPECT_EQ(i.t.processFrame(frame, box), 0.0f);
        EXPECT_EQ(box, cv::Rect());
        box = cv::Rect(1, 2, 3, 4);
        EXPECT_EQ(i.t.ReDetecting(frame, box), 0.0f);
        EXPECT_EQ(box, cv::Rect());
        i.t.update(frame, cv::Rect(300, 200, 40, 60));
        EXPECT_TRUE(i.t.getCorrelationStatus());
        EXPECT_EQ(cv::norm(i.t.m_template, tmpl, cv::NORM_INF), 0.0);
    }
}

TEST(ContentAwareStep, InitWithoutAUsableFrameOrBoxHoldsNoModel) {
    const cv::Mat colour = clutteredFrame({320, 240}, 2);
    const struct {
        cv::Mat frame;
        cv::Rect box;
    } cases[] = {
        {cv::Mat(), {10, 10, 20, 20}},
        {cv::Mat(240, 320, CV_16UC1, cv::Scalar(5)), {10, 10, 20, 20}},
        {cv::Mat(240, 320, CV_8UC2, cv::Scalar::all(5)), {10, 10, 20, 20}},
        {colour, {10, 10, 0, 20}},
        {colour, {10, 10, 20, -4}},
        {colour, {400, 10, 20, 20}},
        {colour, {-30, -30, 20, 20}},
    };
    for (const auto& c : cases) {
        Initialised i;  // a model that a failed init must give up
        QuietStdout quiet;
        i.t.init(c.frame, c.box);
        EXPECT_FALSE(i.t.getCorrelationStatus());
        cv::Rect box(1, 2, 3, 4);
        EXPECT_EQ(i.t.processFrame(colour, box), 0.0f);
        EXPECT_EQ(box, cv::Rect());
    }
}

// Boxes that only just touch the frame, cover it or outgrow it, and tiny frames, track
// without reading outside anything, and every box written is zero or meets the frame. Frames
// of one row or column leave no room to pull a box back by two pixels; a re-detection accepted
// at any positive peak may find a window's peak at the patch border.
TEST(ContentAwareStep, ExtremeBoxesAndTinyFramesTrackWithoutFault) {
    const struct {
        cv::Size frame;
        cv::Rect box;
        int type;
        float redetectThreshold = 0.5f;
    } cases[] = {
        {{320, 240}, {-39, -59, 40, 60}, CV_8UC3}, {{320, 240}, {319, 239, 40, 60}, CV_8UC3},
        {{320, 240}, {-100, -100, 600, 500}, CV_8UC3}, {{320, 240}, {0, 0, 1, 1}, CV_8UC1},
        {{1, 1}, {0, 0, 1, 1}, CV_8UC3}, {{3, 2}, {0, 0, 5, 5}, CV_8UC1}, {{640, 480}, {0, 0, 2000, 2000}, CV_8UC4},
        {{12, 1}, {0, 0, 12, 1}, CV_8UC1}, {{3, 2}, {2, 1, 1, 1}, CV_8UC1},
        {{1, 262}, {0, 0, 1, 3}, CV_8UC1, 0.0f},
    };
    for (const auto& c : cases) {
        ContentAwareProbe t;
        const stCFTrackParam thresholds{0.35f, 0.25f, 0.65f, 0.85f, c.redetectThreshold, 0.5f};
        t.SetTrackParam(&thresholds);
        const cv::Mat frame = clutteredFrame(c.frame, 3, c.type);
        QuietStdout quiet;
        t.init(frame, c.box);
        EXPECT_TRUE(t.getCorrelationStatus());
        for (int f = 0; f < 3; ++f) {
            cv::Rect box;
            const float peak = t.processFrame(clutteredFrame(c.frame, 3 + f % 2, c.type), box);
            EXPECT_TRUE(std::isfinite(peak));
            const bool meetsFrame = box.width > 0 && box.height > 0 && box.x < c.frame.width &&
                                    box.y < c.frame.height && box.x + box.width > 0 && box.y + box.height > 0;
            EXPECT_TRUE(box == cv::Rect() || meetsFrame)
                << c.frame << " " << c.box << " frame " << f << ": " << box;
        }
    }
}

// A gray init clears the cell layout (its template was aligned while the flag still stood); a
// colour init afterwards must build cell features again.
TEST(ContentAwareStep, ReinitOnColourAfterGrayBuildsTheCellLayout) {
    ContentAwareProbe t;
    QuietStdout quiet;
    const cv::Mat colour = clutteredFrame({640, 480}, 5);
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    t.init(gray, cv::Rect(300, 200, 40, 60));
    EXPECT_FALSE(t.m_useHog);
    EXPECT_EQ(t.m_patchSize.channels, 1);
    EXPECT_EQ(t.m_patchSize.rows, 104);
    t.init(colour, cv::Rect(300, 200, 40, 60));
    EXPECT_TRUE(t.m_useHog);
    EXPECT_EQ(t.m_templateSize, cv::Size(104, 104));
    EXPECT_EQ(t.m_patchSize.channels, 31);
    cv::Rect box;
    EXPECT_GT(t.processFrame(colour, box), 0.9f);
    EXPECT_EQ(box, cv::Rect(300, 200, 40, 60));
}

// Whatever the client selects or computes between frames, the model tracks as its twin does.
TEST(ContentAwareStep, MapCallsAndSettersBetweenFramesDoNotChangeTheStep) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 8;
    spec.path = zorvi_test::translationPath(spec.frameSize, 40, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    ContentAwareProbe touched, twin;
    QuietStdout quiet;
    touched.init(seq.frames[0], seq.truthRect(0));
    twin.init(seq.frames[0], seq.truthRect(0));
    cv::Mat grayPatch(40, 40, CV_8UC1, cv::Scalar(7));
    for (int f = 1; f < spec.frameCount; ++f) {
        touched.SetFeatureMapComputing2GrayHOG_GH();
        touched.get_HoG_CN_CH_FeatureMap(cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(40)));
        touched.get_Hybrid_HoG_CN_CH_FeatureMap(grayPatch);  // clears the cell-layout flag
        cv::Rect a, b;
        const float pa = touched.processFrame(seq.frames[f], a);
        const float pb = twin.processFrame(seq.frames[f], b);
        EXPECT_EQ(pa, pb) << "frame " << f;
        EXPECT_EQ(a, b) << "frame " << f;
    }
}

// A client that rebuilds the template geometry after a gray init (a 100-pixel template now)
// gets features that no longer fit the model: the step reports a loss instead of failing.
TEST(ContentAwareStep, TemplateRebuiltByTheClientAfterInitIsNoFault) {
    Initialised i(cv::Rect(300, 200, 40, 60), CV_8UC1);
    QuietStdout quiet;
    EXPECT_EQ(i.t.get_Img_Features(i.frame, true, 1.0f, true).size(), cv::Size(100, 100));
    cv::Rect box(1, 2, 3, 4);
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(i.t.processFrame(i.frame, box), 0.0f);
        EXPECT_EQ(box, cv::Rect());
    }
}

// Frames after init are converted to the init frame's channels; a frame of another size gets
// the re-detection windows placed for it.
TEST(ContentAwareStep, ChannelCountAndFrameSizeMayChange) {
    Initialised i;
    QuietStdout quiet;
    cv::Mat gray, bgra;
    cv::cvtColor(i.frame, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(i.frame, bgra, cv::COLOR_BGR2BGRA);
    cv::Rect box;
    EXPECT_GT(i.t.processFrame(bgra, box), 0.9f);
    EXPECT_EQ(box, cv::Rect(300, 200, 40, 60));
    EXPECT_TRUE(std::isfinite(i.t.processFrame(gray, box)));

    const cv::Mat small = clutteredFrame({200, 100}, 8);
    i.t.ReDetecting(small, box);
    for (const cv::Rect& w : i.t.m_redetectGrids) {
        EXPECT_GE(w.x, 0);
        EXPECT_LT(w.x, 200);
        EXPECT_GE(w.y, 0);
        EXPECT_LT(w.y, 100);
        EXPECT_EQ(w.size(), cv::Size(40, 60));
    }
    EXPECT_EQ(i.t.m_redetectGrids[0], cv::Rect(5, 20, 40, 60));
}

// The debug windows need a display; without one a whole run shows nothing and ends normally.
TEST(ContentAwareStep, TracksWithoutADisplayEnvironment) {
    const zorvi_test::NoDisplay noDisplay;
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 10;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    {
        CContentAwareTracker t;
        QuietStdout quiet;
        t.init(seq.frames[0], seq.truthRect(0));
        cv::Rect box;
        for (int f = 1; f < spec.frameCount; ++f) t.processFrame(seq.frames[f], box);
        EXPECT_TRUE(t.getCorrelationStatus());
        t.ReDetecting(seq.frames[0], box);
    }
}

}  // namespace
