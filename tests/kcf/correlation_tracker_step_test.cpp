// The tracking step of CCorrelationTracker: its decisions, the two models, the diagnostics,
// the scale sections and update.
#include "correlation_tracker_probe.h"

#include "support/sequence_generator.h"
#include "support/tracker_runs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

// NaN makes every ordered comparison false, so the cases that use it pin down which way each
// decision falls when there is no usable peak: no recovery, no loss by the two-peak test, and no
// hold.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The decisions are called directly, without init or a frame. Most are static; pullsToFirstFrame
// and chooseScale go through the tracker object, whose weight enters the comparison. Values on a
// threshold show which side equality falls on, so changing a strict comparison to a non-strict one
// fails here.
TEST(CorrelationDecisions, ThresholdsAndTheirStrictComparisons) {
    CorrelationProbe tracker;  // scale weight 0.95
    struct Case {
        const char* what;
        bool actual, expected;
    };
    // The two-argument decisions take the current model's peak first and the first-frame peak
    // second. Loss A: 0.7 - 0.19 = 0.51 is above the lead of 0.5, while 0.6 - 0.1 only reaches it.
    // Pull: 0.95 x 0.33 = 0.3135 beats 0.3. At a first-frame peak of 0.2 the weighted value 0.19
    // still beats 0.1, so only the limit on the first-frame peak itself refuses that pull.
    const Case cases[] = {
        {"first-frame peak 0.2 while lost recovers", CorrelationProbe::staysLost(0.2f), false},
        {"first-frame peak just below 0.2 stays lost", CorrelationProbe::staysLost(0.19999f), true},
        {"a NaN first-frame peak stays lost", CorrelationProbe::staysLost(kNaN), true},
        {"loss A needs a first-frame peak below 0.2", CorrelationProbe::isLoss(0.9f, 0.2f), false},
        {"loss A", CorrelationProbe::isLoss(0.7f, 0.19f), true},
        {"loss A needs a lead above 0.5", CorrelationProbe::isLoss(0.6f, 0.1f), false},
        {"loss B", CorrelationProbe::isLoss(0.07f, 0.07f), true},
        {"loss B needs both below 0.08", CorrelationProbe::isLoss(0.08f, 0.07f), false},
        {"a NaN current peak is no loss test's", CorrelationProbe::isLoss(kNaN, 0.0f), false},
        {"no pull at a first-frame peak of 0.2", tracker.pullsToFirstFrame(0.1f, 0.2f), false},
        {"pull", tracker.pullsToFirstFrame(0.3f, 0.33f), true},
        {"no pull when the weighted first-frame peak does not lead", tracker.pullsToFirstFrame(0.95f * 0.5f, 0.5f),
         false},
        {"a peak of 0.08 after the pull is a loss", CorrelationProbe::holdsTarget(0.08f), false},
        {"a NaN peak is a loss", CorrelationProbe::holdsTarget(kNaN), false},
        {"an infinite peak is a loss", CorrelationProbe::holdsTarget(std::numeric_limits<float>::infinity()), false},
        {"0.0801 holds", CorrelationProbe::holdsTarget(0.0801f), true},
        {"0.15 trains nothing", CorrelationProbe::trainsCurrentModel(0.15f), false},
        {"0.3 trains the current model", CorrelationProbe::trainsCurrentModel(0.3f), true},
        {"0.3 does not train the first-frame model", CorrelationProbe::trainsFirstFrameModel(0.3f), false},
        {"0.3001 trains the first-frame model", CorrelationProbe::trainsFirstFrameModel(0.3001f), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

    struct ScaleCase {
        float peak, smaller, larger, ratio;
        int expected;
    };
    // The result is -1 for the smaller scale, 0 to keep the present one and 1 for the larger. A
    // candidate's peak is weighted before it is compared: 0.95 x 0.53 = 0.5035 beats 0.5, and 0.95
    // x 0.525 = 0.49875 does not. The limits 0.55 and 1.85 themselves already refuse a step.
    const ScaleCase scales[] = {
        {0.5f, 0.6f, 0.7f, 1.0f, -1},   // both win: the smaller is taken
        {0.5f, 0.6f, 0.7f, 0.55f, 1},   // the smaller is refused at 0.55, the larger wins
        {0.5f, 0.4f, 0.6f, 1.85f, 0},   // the larger is refused at 1.85
        {0.5f, 0.6f, 0.0f, 0.5501f, -1},
        {0.5f, 0.5f, 0.5f, 1.0f, 0},    // 0.95 x 0.5 does not beat 0.5
        // 0.95 x 0.53 beats 0.5 and 0.95 x 0.525 does not, on either side.
        {0.5f, 0.53f, 0.0f, 1.0f, -1},
        {0.5f, 0.525f, 0.0f, 1.0f, 0},
        {0.5f, 0.0f, 0.53f, 1.0f, 1},
        {0.5f, 0.0f, 0.525f, 1.0f, 0},
        {0.5f, kNaN, kNaN, 1.0f, 0},
    };
    for (const ScaleCase& c : scales) {
        EXPECT_EQ(tracker.chooseScale(c.peak, c.smaller, c.larger, c.ratio), c.expected)
            << c.peak << " " << c.smaller << " " << c.larger << " at ratio " << c.ratio;
    }
}

// A tracker that has seen one frame: init, then a step on the same frame.
class CorrelationStep : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a tracker
    // that holds its target.
    void SetUp() override {
        frame = texturedFrame({320, 240}, 1);
        cv::Rect box = start;
        tracker.init(frame, box);
        ASSERT_TRUE(tracker.getCorrelationStatus());
    }
    // Lost on a frame of another texture, so that the first-frame model finds nothing.
    void loseTarget() {
        cv::Rect box;
        // A single colour has no gradients, so the pattern that the first-frame model was trained
        // on is absent.
        const cv::Mat flat(frame.size(), CV_8UC3, cv::Scalar(90, 120, 60));
        // The loss prints a diagnostic line, which is swallowed here. GoogleTest allows one stdout
        // capture at a time, so call this helper before starting a capture, not inside one.
        testing::internal::CaptureStdout();
        tracker.processFrame(flat, box);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(tracker.getCorrelationStatus());
        ASSERT_EQ(box, cv::Rect());
    }
    cv::Mat frame;
    // The box is centred on the frame at (160, 120). Its 40 x 40 size is the held size that the
    // update tests expect to get back.
    const cv::Rect start{140, 100, 40, 40};
    CorrelationProbe tracker;
};

// Assigning one cv::Mat to another shares the pixels. If a model were handed over that way,
// blending the current one in place would also alter the first-frame one. The check is repeated
// after init, update and recovery.
TEST_F(CorrelationStep, ModelsNeverShareBuffers) {
    auto expectSeparate = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_NE(tracker.m_template.data, tracker.m_templateT0.data);
        EXPECT_NE(tracker.m_alphaSpectrum.data, tracker.m_alphaSpectrumT0.data);
        // Clones are needed as references: a plain Mat copy would share the buffer and change
        // along with it, hiding the very error looked for.
        const cv::Mat t0 = tracker.m_templateT0.clone();
        const cv::Mat a0 = tracker.m_alphaSpectrumT0.clone();
        // Training with half the template at rate 0.5 really changes the current model, so a
        // shared buffer would show up in the comparisons below. The tracker goes on with this
        // altered model into the next stage.
        tracker.train(tracker.m_template * 0.5f, 0.5f);
        EXPECT_TRUE(sameMats({tracker.m_templateT0}, {t0}));
        EXPECT_TRUE(sameMats({tracker.m_alphaSpectrumT0}, {a0}));
    };
    expectSeparate("init");
    cv::Rect box = start;
    tracker.update(frame, box);
    expectSeparate("update");

    loseTarget();
    testing::internal::CaptureStdout();
    const float peak = tracker.processFrame(frame, box);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(tracker.getCorrelationStatus()) << "no recovery, peak " << peak;
    expectSeparate("recovery");
}

TEST_F(CorrelationStep, KeptSpectraFollowTheTemplatesThroughTracking) {
    cv::Rect box;
    // Cropping from (2, 1) moves the content 2 pixels left and 1 up, so the tracker has a
    // displacement to follow when the two frames alternate.
    const cv::Mat moved = texturedFrame({320, 240}, 1)(cv::Rect(2, 1, 316, 236)).clone();
    for (int i = 0; i < 3; ++i) tracker.processFrame(i % 2 ? frame : moved, box);
    // A partial pull mixes the first-frame model into the current one, so the kept spectra have to
    // follow this blend as well as ordinary training.
    tracker.trainByt0(0.1f);
    const cv::Mat x = tracker.get_HoG_CN_Features(frame, false, 1.0f);
    for (const bool firstFrame : {false, true}) {
        const cv::Mat& tmpl = firstFrame ? tracker.m_templateT0 : tracker.m_template;
        const HalfSpectra& spectra = firstFrame ? tracker.m_firstFrameSpectra : tracker.m_currentSpectra;
        float keptPeak = 0.0f, plainPeak = 0.0f;
        // detectSpectra uses the kept spectra, while detect starts from the template itself. Both
        // runs take the same coefficients, even for the first-frame template, so a difference can
        // only come from the spectra having drifted from their template. The tolerances leave room
        // for rounding in the repeated blends.
        const cv::Point2f kept = tracker.detectSpectra(spectra, tracker.spectraOf(x), tracker.m_alphaSpectrum, keptPeak);
        const cv::Point2f plain = tracker.detect(tmpl, x, tracker.m_alphaSpectrum, plainPeak);
        EXPECT_NEAR(keptPeak, plainPeak, 1e-5 * plainPeak) << "first-frame model: " << firstFrame;
        EXPECT_NEAR(cv::norm(kept - plain), 0.0, 1e-3);
    }
}

TEST_F(CorrelationStep, DiagnosticLines) {
    // A pull: the current template emptied, so that the first-frame one leads by far.
    tracker.m_template.setTo(0);
    // The kept spectra are cleared together with the template because the two must describe the
    // same model.
    std::fill(tracker.m_currentSpectra.re.begin(), tracker.m_currentSpectra.re.end(), 0.0f);
    std::fill(tracker.m_currentSpectra.im.begin(), tracker.m_currentSpectra.im.end(), 0.0f);
    cv::Rect box;
    testing::internal::CaptureStdout();
    const float peak = tracker.processFrame(frame, box);
    const std::string pulled = testing::internal::GetCapturedStdout();
    char expected[128];
    // Both fields are expected to equal the returned peak: after the pull the current model
    // answers as the first-frame one does.
    std::snprintf(expected, sizeof expected, "Updated Peak Value = %f, Peak Value(t0) = %f\n", peak, peak);
    EXPECT_EQ(pulled, expected);
    EXPECT_TRUE(tracker.getCorrelationStatus());

    loseTarget();
    const cv::Mat flat(frame.size(), CV_8UC3, cv::Scalar(90, 120, 60));
    testing::internal::CaptureStdout();
    // A lost tracker that stays lost prints only the first-frame peak, returns that same value and
    // leaves the box empty.
    const float lostPeak = tracker.processFrame(flat, box);
    const std::string lost = testing::internal::GetCapturedStdout();
    std::snprintf(expected, sizeof expected, "Peak Value(t0) = %f\n", lostPeak);
    EXPECT_EQ(lost, expected);
    EXPECT_EQ(box, cv::Rect());
}

// A response that is not a number has no maximum: OpenCV reports -inf, which must neither
// recover nor come back as the confidence.
TEST_F(CorrelationStep, AResponseThatIsNotANumberWhileLostIsNoRecovery) {
    loseTarget();
    const cv::Mat current = tracker.m_template.clone();
    tracker.m_alphaSpectrumT0.setTo(kNaN);
    // The box starts non-empty, so the check below shows that it was cleared and not merely left
    // alone.
    cv::Rect box(1, 2, 3, 4);
    testing::internal::CaptureStdout();
    const float peak = tracker.processFrame(frame, box);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_TRUE(sameMats({tracker.m_template}, {current}));  // the current model was not discarded
}

TEST_F(CorrelationStep, UpdatePlacesTheBox) {
    struct Case {
        cv::Rect box;
        cv::Rect_<float> roi;
    };
    const Case cases[] = {
        {{150, 90, 40, 40}, {150, 90, 40, 40}},  // the held size: taken exactly
        // Another size: the held size centred on the box, x = trunc(160 + 30 - 20.5).
        {{160, 95, 60, 20}, {169, 84, 40, 40}},
    };
    for (const Case& c : cases) {
        // A fresh tracker per case, since update moves the box and trains the model.
        CorrelationProbe t;
        cv::Rect box = start;
        t.init(frame, box);
        box = c.box;
        t.update(frame, box);
        EXPECT_EQ(t.m_roi, c.roi) << c.box;
        EXPECT_EQ(box, c.box);  // read, not written
    }

    // A lost tracker comes back with the size it last held, not the 0 x 0 of the loss.
    loseTarget();
    // The 60 x 60 box differs from the held size on purpose. Its centre is at x = 180 against the
    // target's 160, so the following processFrame also has to find the target from about 20 pixels
    // away.
    cv::Rect box(150, 90, 60, 60);
    tracker.update(frame, box);
    EXPECT_TRUE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.m_roi.size(), cv::Size2f(40, 40));
    const float peak = tracker.processFrame(frame, box);
    EXPECT_GT(peak, 0.3f);
    EXPECT_EQ(box.size(), cv::Size(40, 40));
}

// A derived tracker with training of its own: update reaches it, at update's rate.
class TrainingRecorder : public CorrelationProbe {
public:
    // The rate is recorded first and the real training still runs, so init and update leave a
    // usable model behind.
    void train(const cv::Mat& x, float rate) override {
        rates.push_back(rate);
        CorrelationProbe::train(x, rate);
    }
    std::vector<float> rates;
};

TEST(CorrelationUpdate, TrainsThroughTheVirtualTrainAtOneHundredth) {
    TrainingRecorder tracker;
    const cv::Mat frame = texturedFrame({320, 240}, 1);
    cv::Rect box(140, 100, 40, 40);
    tracker.init(frame, box);
    EXPECT_EQ(tracker.rates, std::vector<float>{1.0f});
    box.x += 3;
    tracker.update(frame, box);
    // Comparing the whole list also proves that update trains exactly once.
    EXPECT_EQ(tracker.rates, (std::vector<float>{1.0f, 0.01f}));
}

// A feature function that fails for the scale candidates only.
class ThrowingScaleProbe : public CorrelationProbe {
public:
    // The cast turns a pointer to a member of this class into the base's pointer type. Calling
    // through it is valid because the object really is a ThrowingScaleProbe.
    ThrowingScaleProbe() { m_featureFunc = static_cast<FeatureFunc>(&ThrowingScaleProbe::failOffScale); }
    cv::Mat failOffScale(const cv::Mat& frame, bool newTemplate, float factor) {
        // Extraction at the present scale passes factor 1 and works as usual, so init succeeds and
        // the failure first appears in the scale search of processFrame.
        if (factor != 1.0f) throw std::runtime_error("scale extraction failed");
        return get_HoG_CN_Features(frame, newTemplate, factor);
    }
};

// An exception must not leave an OpenMP section on its own; it has to be caught on the thread that
// threw it and thrown again outside the parallel region, or the program ends. Both thread counts
// are tried.
TEST(CorrelationSections, AnExceptionInAScaleSectionReachesTheCaller) {
    for (const int threads : {1, 2}) {
        omp_set_num_threads(threads);
        ThrowingScaleProbe tracker;
        const cv::Mat frame = texturedFrame({320, 240}, 2);
        cv::Rect box(140, 100, 40, 40);
        tracker.init(frame, box);
        EXPECT_THROW(tracker.processFrame(frame, box), std::runtime_error) << threads << " threads";
    }
    // The setting is global to the process, so the single thread that the other tests start from
    // is put back.
    omp_set_num_threads(1);
}

// Boxes and peaks are compared exactly, without a tolerance: the thread count may change the
// timing of the scale sections but not one bit of their results.
TEST(CorrelationSections, OneThreadAndTwoGiveTheSameTrack) {
    SequenceSpec spec;
    spec.frameCount = 30;
    spec.path = zorvi_test::scalingPath(spec.frameSize, spec.frameCount, {40, 40}, 1.3f);
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);
    const zorvi_test::TrackedSteps one = zorvi_test::trackOnThreads<CCorrelationTracker>(1, seq);
    const zorvi_test::TrackedSteps two = zorvi_test::trackOnThreads<CCorrelationTracker>(2, seq);
    EXPECT_EQ(one.boxes, two.boxes);
    EXPECT_EQ(one.peaks, two.peaks);
    // The target grows by a factor of 1.3 along the path. Without this check the runs could agree
    // simply because no scale step was ever taken.
    EXPECT_NE(one.boxes.back().size(), cv::Size2f(seq.truthRect(0).size()));  // the scale search took part
}

}  // namespace
