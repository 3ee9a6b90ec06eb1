// CCorrelationTracker's steps worked out by the test: both models, the returned peak, the box
// and the status after init, tracked frames at each scale, weak peaks, a pull toward the
// first-frame model, each kind of loss, a recovery and update. The test keeps its own models
// with its own linear kernel, rates, model choices and decisions; it takes only the feature
// matrices (tested in correlation_tracker_features_test) and the regression target (tested in
// kcf_filter_test) from the tracker's operations.

#include "clamp_cases.h"
#include "correlation_tracker_probe.h"

#include "step_scene.h"
#include "support/worked_steps.h"
#include "toolkit/recttools.h"
#include "toolkit/responsepeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

using zorvi_test::channelCorrelationSpectrum;
using zorvi_test::filterResponse;
using zorvi_test::nearestEvenBox;
using zorvi_test::relativeDifference;
using zorvi_test::ridgeCoefficients;

// The numbers of the step.
constexpr float kLearningRate = 0.015f;  // the current model in the step
constexpr float kFirstFrameRate = 0.01f;  // the first-frame model in the step
constexpr float kUpdateRate = 0.01f;      // both models in update
constexpr float kPullRate = 0.1f;         // the current model toward the first-frame one
constexpr float kLambda = 0.0001f;
constexpr float kScaleStep = 1.05f;
constexpr float kScaleWeight = 0.95f;
constexpr int kCellSize = 4;

using kcf_step_scene::kBox;
using kcf_step_scene::kFrameSize;
using kcf_step_scene::sceneFrame;

// Another texture, which the first-frame model does not know.
cv::Mat otherFrame() { return texturedFrame(kFrameSize, 77); }

// No gradients and one colour: nothing for either model to find.
cv::Mat flatFrame() { return cv::Mat(kFrameSize, CV_8UC3, cv::Scalar(90, 120, 60)); }

struct Model {
    cv::Mat tmpl, alpha;
    Model clone() const { return {tmpl.clone(), alpha.clone()}; }
};

struct Detection {
    cv::Point2f displacement;
    float peak = 0.0f;
};

// How a step ended, so that each case can tell that it took the branch it is there for.
enum class Ending { StaysLost, LostAtTheTests, LostAfterThePull, NothingLearns, CurrentLearns, BothLearn };

struct StepPath {
    Ending ending = Ending::BothLearn;
    int scaleSteps = 0;  // -1 smaller, +1 larger
    bool pulled = false;
    bool recovered = false;
    bool operator==(const StepPath& o) const {
        return ending == o.ending && scaleSteps == o.scaleSteps && pulled == o.pulled && recovered == o.recovered;
    }
};

std::ostream& operator<<(std::ostream& os, const StepPath& p) {
    return os << "ending " << static_cast<int>(p.ending) << ", scale steps " << p.scaleSteps << ", pulled " << p.pulled
              << ", recovered " << p.recovered;
}

// CCorrelationTracker's two models, box and status as the test works them out.
class CorrelationReference {
public:
    CorrelationReference(const cv::Mat& frame, const cv::Rect& box) {
        // The extractor supplies the geometry, the window and the feature matrices only.
        cv::Rect b = box;
        m_extractor.init(frame, b);
        roi = cv::Rect_<float>(box);
        scale = initScale = m_extractor.getScale();
        m_label = m_extractor.createGaussianPeak(m_extractor.m_patchSize.rows, m_extractor.m_patchSize.cols);
        current.tmpl = features(frame, 1.0f);
        current.alpha = solve(current.tmpl);
        first = current.clone();
    }

    // The step; writes the box and returns the peak.
    float step(const cv::Mat& frame, cv::Rect& box, StepPath& path) {
        path = StepPath();
        if (held) {
            lastRect = nearestEvenBox(roi);
        } else {
            roi = cv::Rect_<float>(lastRect);
        }
        RectTools::clampBeforeDetection(roi, frame.size());
        const cv::Mat x = features(frame, 1.0f);

        Detection firstFrame;
        if (held) {
            firstFrame = detect(first.tmpl, current.alpha, x);  // the current coefficients
        } else {
            firstFrame = detect(first.tmpl, first.alpha, x);
            if (!(firstFrame.peak >= 0.2f)) return lose(box, firstFrame.peak, Ending::StaysLost, path);
            current = first.clone();
            path.recovered = true;
        }
        Detection now = detect(current.tmpl, current.alpha, x);
        lastPeaks = {now.peak, firstFrame.peak};

        const bool lossA = now.peak - firstFrame.peak > 0.5f && firstFrame.peak < 0.2f;
        const bool lossB = now.peak < 0.08f && firstFrame.peak < 0.08f;
        if (lossA || lossB) return lose(box, firstFrame.peak, Ending::LostAtTheTests, path);
        if (kScaleWeight * firstFrame.peak > now.peak && firstFrame.peak > 0.2f) {
            blend(current, first.tmpl, first.alpha, kPullRate);
            now = firstFrame;
            path.pulled = true;
        }
        if (!(now.peak > 0.08f)) return lose(box, now.peak, Ending::LostAfterThePull, path);

        const cv::Point2f centre(roi.x + roi.width * 0.5f, roi.y + roi.height * 0.5f);
        const float ratio = scale / initScale;
        const Detection smaller = detect(current.tmpl, current.alpha, features(frame, 1.0f / kScaleStep));
        const Detection larger = detect(current.tmpl, current.alpha, features(frame, kScaleStep));
        if (kScaleWeight * smaller.peak > now.peak && ratio > 0.55f) {
            shrink();
            now = smaller;
            path.scaleSteps = -1;
        } else if (kScaleWeight * larger.peak > now.peak && ratio < 1.85f) {
            grow();
            now = larger;
            path.scaleSteps = 1;
        }
        roi.x = centre.x - roi.width * 0.5f + now.displacement.x * kCellSize * scale;
        roi.y = centre.y - roi.height * 0.5f + now.displacement.y * kCellSize * scale;
        RectTools::clampAfterMove(roi, frame.size());

        path.ending = Ending::NothingLearns;
        if (now.peak > 0.15f) {
            const cv::Mat sample = features(frame, 1.0f);
            const cv::Mat solved = solve(sample);
            blend(current, sample, solved, kLearningRate);
            path.ending = Ending::CurrentLearns;
            if (now.peak > 0.3f) {
                blend(first, sample, solved, kFirstFrameRate);
                path.ending = Ending::BothLearn;
            }
        }
        held = true;
        box = nearestEvenBox(roi);
        return now.peak;
    }

    void update(const cv::Mat& frame, const cv::Rect& box) {
        if (!held) roi = cv::Rect_<float>(lastRect);
        if (roi.width == box.width && roi.height == box.height) {
            roi = cv::Rect_<float>(box);
        } else {
            roi.x = std::trunc(box.x + box.width * 0.5f - (roi.width + 1) * 0.5f);
            roi.y = std::trunc(box.y + box.height * 0.5f - (roi.height + 1) * 0.5f);
        }
        const cv::Mat x = features(frame, 1.0f);
        const cv::Mat solved = solve(x);
        blend(current, x, solved, kUpdateRate);
        blend(first, x, solved, kUpdateRate);
        held = true;
    }

    // What the tracker's train does to the current model.
    void train(const cv::Mat& x, float rate) { blend(current, x, solve(x), rate); }

    // The features at the box, as the next step would extract them.
    cv::Mat features(const cv::Mat& frame, float factor) {
        m_extractor.m_roi = roi;
        m_extractor.m_scale = scale;
        return m_extractor.get_HoG_CN_Features(frame, false, factor);
    }

    // The current and the first-frame peak of the next step, before any pull.
    struct Peaks {
        float current = 0.0f, firstFrame = 0.0f;
    };
    Peaks peaksOf(const cv::Mat& frame) {
        const cv::Mat x = features(frame, 1.0f);
        return {detect(current.tmpl, current.alpha, x).peak, detect(first.tmpl, current.alpha, x).peak};
    }

    Model current, first;
    cv::Rect_<float> roi;
    float scale = 1.0f, initScale = 1.0f;
    bool held = true;
    cv::Rect lastRect;
    Peaks lastPeaks;  // of the last step that detected with both models

private:
    float lose(cv::Rect& box, float peak, Ending ending, StepPath& path) {
        held = false;
        roi = cv::Rect_<float>(0, 0, 0, 0);
        box = cv::Rect(0, 0, 0, 0);
        path.ending = ending;
        return peak;
    }

    // Divided rather than multiplied by the reciprocal: a shrink undoes a growth exactly enough
    // that update finds the box of the size it held.
    void shrink() {
        scale /= kScaleStep;
        roi.width /= kScaleStep;
        roi.height /= kScaleStep;
    }
    void grow() {
        scale *= kScaleStep;
        roi.width *= kScaleStep;
        roi.height *= kScaleStep;
    }

    cv::Mat solve(const cv::Mat& x) const {
        return ridgeCoefficients(m_label, channelCorrelationSpectrum(x, x, m_extractor.m_patchSize.rows), kLambda);
    }

    // The template z against the features x under the coefficients.
    Detection detect(const cv::Mat& z, const cv::Mat& coefficients, const cv::Mat& x) const {
        Detection d;
        const cv::Mat kernel = channelCorrelationSpectrum(x, z, m_extractor.m_patchSize.rows);
        d.displacement = parabolicPeakDisplacement(filterResponse(coefficients, kernel), d.peak);
        return d;
    }

    static void blend(Model& model, const cv::Mat& tmpl, const cv::Mat& alpha, float rate) {
        model.tmpl = (1.0f - rate) * model.tmpl + rate * tmpl;
        model.alpha = (1.0f - rate) * model.alpha + rate * alpha;
    }

    CorrelationProbe m_extractor;
    cv::Mat m_label;
};

class CorrelationWholeSteps : public testing::Test {
protected:
    void SetUp() override {
        cv::Rect box = kBox;
        tracker.init(sceneFrame(), box);
        expectSameState("init");
    }

    // One step of the tracker and of the reference, compared; the path the reference took.
    StepPath process(const cv::Mat& frame, const char* what) {
        SCOPED_TRACE(what);
        cv::Rect out(-1, -1, -1, -1);
        testing::internal::CaptureStdout();
        const float peak = tracker.processFrame(frame, out);
        testing::internal::GetCapturedStdout();
        cv::Rect expectedBox;
        StepPath path;
        const float expected = reference.step(frame, expectedBox, path);
        EXPECT_NEAR(peak, expected, 1e-4);
        EXPECT_EQ(out, expectedBox);
        expectSameState(what);
        return path;
    }

    void update(const cv::Mat& frame, cv::Rect box, const char* what) {
        tracker.update(frame, box);
        reference.update(frame, box);
        expectSameState(what);
    }

    // The current model trained toward another texture at the box, so that it falls behind the
    // first-frame model.
    void drift(float rate) {
        const cv::Mat x = reference.features(otherFrame(), 1.0f);
        tracker.train(x, rate);
        reference.train(x, rate);
        expectSameState("drift");
    }

    // The current coefficients scaled so that the next step's first-frame or current peak, which
    // both scale with them while the target is held, becomes target.
    void weakenCoefficients(const cv::Mat& frame, float target, bool firstFramePeak) {
        const CorrelationReference::Peaks peaks = reference.peaksOf(frame);
        const double factor = target / (firstFramePeak ? peaks.firstFrame : peaks.current);
        tracker.m_alphaSpectrum *= factor;
        reference.current.alpha *= factor;
    }

    void expectSameState(const char* what) {
        SCOPED_TRACE(what);
        // The templates are the same blends of the same features; the coefficients differ by the
        // rounding of two ways of transforming.
        EXPECT_LT(relativeDifference(tracker.m_template, reference.current.tmpl), 1e-6);
        EXPECT_LT(relativeDifference(tracker.m_alphaSpectrum, reference.current.alpha), 1e-5);
        EXPECT_LT(relativeDifference(tracker.m_templateT0, reference.first.tmpl), 1e-6);
        EXPECT_LT(relativeDifference(tracker.m_alphaSpectrumT0, reference.first.alpha), 1e-5);
        EXPECT_EQ(tracker.getCorrelationStatus(), reference.held);
        EXPECT_EQ(tracker.m_lastRect, reference.lastRect);
        EXPECT_NEAR(tracker.m_roi.x, reference.roi.x, 1e-3);
        EXPECT_NEAR(tracker.m_roi.y, reference.roi.y, 1e-3);
        EXPECT_NEAR(tracker.m_roi.width, reference.roi.width, 1e-3);
        EXPECT_NEAR(tracker.m_roi.height, reference.roi.height, 1e-3);
        EXPECT_NEAR(tracker.getScale(), reference.scale, 1e-6 * reference.scale);
    }

    CorrelationProbe tracker;
    CorrelationReference reference{sceneFrame(), kBox};
};

TEST_F(CorrelationWholeSteps, TrackedFramesAtEachScaleAndUpdate) {
    EXPECT_EQ(process(sceneFrame(2.0f, -1.5f), "moved"), (StepPath{Ending::BothLearn, 0}));
    EXPECT_EQ(process(sceneFrame(1.0f, -1.0f, 1.3f), "grown"), (StepPath{Ending::BothLearn, 1}));
    EXPECT_EQ(process(sceneFrame(0.0f, 1.0f, 0.85f), "shrunk"), (StepPath{Ending::BothLearn, -1}));
    update(sceneFrame(), {kBox.x + 3, kBox.y - 2, kBox.width, kBox.height}, "update");
}

// Peaks above 0.15 train the current model, and only peaks above 0.3 the first-frame model too.
TEST_F(CorrelationWholeSteps, WeakPeaksTrainOneModelOrNone) {
    const cv::Mat moved = sceneFrame(2.0f, -1.5f);
    weakenCoefficients(moved, 0.22f, false);
    EXPECT_EQ(process(moved, "peak between 0.15 and 0.3"), (StepPath{Ending::CurrentLearns, 0}));
    const cv::Mat movedBack = sceneFrame(-1.0f, 1.0f);
    weakenCoefficients(movedBack, 0.12f, false);
    EXPECT_EQ(process(movedBack, "peak between 0.08 and 0.15"), (StepPath{Ending::NothingLearns, 0}));
}

TEST_F(CorrelationWholeSteps, PullLossesRecoveryAndUpdateWhileLost) {
    drift(0.6f);
    EXPECT_EQ(process(sceneFrame(1.0f, 1.0f), "pulled"), (StepPath{Ending::BothLearn, 0, true}));

    // The loss tests return the first-frame peak: here the current model has learned the other
    // texture, so that its peak leads the first-frame one by more than 0.5.
    drift(0.95f);
    EXPECT_EQ(process(otherFrame(), "lost at the tests"), (StepPath{Ending::LostAtTheTests}));
    EXPECT_GT(reference.lastPeaks.current - reference.lastPeaks.firstFrame, 0.5f);
    EXPECT_EQ(process(flatFrame(), "stays lost"), (StepPath{Ending::StaysLost}));
    EXPECT_EQ(process(sceneFrame(-1.0f, 1.0f), "recovered"), (StepPath{Ending::BothLearn, 0, false, true}));

    // A loss after the pull returns the current peak: a current model far behind, with
    // coefficients that leave the first-frame peak between 0.08 and 0.2.
    drift(0.9f);
    weakenCoefficients(sceneFrame(), 0.15f, true);
    EXPECT_EQ(process(sceneFrame(), "lost after the pull"), (StepPath{Ending::LostAfterThePull}));
    EXPECT_GT(reference.lastPeaks.firstFrame - reference.lastPeaks.current, 1e-3);

    // Another size: the size held last, centred on the given box.
    update(sceneFrame(), {kBox.x - 2, kBox.y + 1, kBox.width + 6, kBox.height}, "update while lost");
}

// Features that are the first-frame template moved on the grid by shift cells: every detection,
// at every scale, finds that displacement with the same peak, so the current scale holds.
class ShiftedTemplateProbe : public CorrelationProbe {
public:
    ShiftedTemplateProbe() { m_featureFunc = static_cast<FeatureFunc>(&ShiftedTemplateProbe::shiftedTemplate); }
    cv::Mat shiftedTemplate(const cv::Mat& frame, bool newTemplate, float factor) {
        if (newTemplate) return get_HoG_CN_Features(frame, true, factor);
        return zorvi_test::shiftedChannels(m_templateT0, m_patchSize.rows, shift.y, shift.x);
    }
    cv::Point shift;
};

// The shared clamp cases, through this tracker's step.
TEST(CorrelationClamps, TheStepClampsBeforeTheDetectionAndAfterTheMove) {
    const cv::Mat frame = texturedFrame(kcf_clamp_cases::kFrameSize, 11);
    for (const kcf_clamp_cases::ClampCase& c : kcf_clamp_cases::clampCases()) {
        ShiftedTemplateProbe tracker;
        cv::Rect box(120, 90, 64, 48);
        tracker.init(frame, box);
        tracker.shift = c.offset;
        tracker.m_roi = c.start;
        cv::Rect out;
        testing::internal::CaptureStdout();
        tracker.processFrame(frame, out);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(tracker.getCorrelationStatus()) << c.name;
        EXPECT_NEAR(tracker.m_roi.x, c.end.x, 1e-2) << c.name;
        EXPECT_NEAR(tracker.m_roi.y, c.end.y, 1e-2) << c.name;
        EXPECT_EQ(tracker.m_roi.size(), c.end.size()) << c.name;
    }
}

}  // namespace
