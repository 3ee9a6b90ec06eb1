// KCFTracker's steps worked out by the test: the model after init, after tracked frames at each
// scale and after update, with the returned peak and the box. The test keeps its own model with
// its own Gaussian kernel, rates and scale decisions; it takes only the feature matrices (tested
// in kcf_features_test) and the regression target (tested in kcf_filter_test) from the
// tracker's operations.

#include "kcf_probe.h"
#include "step_scene.h"
#include "support/worked_steps.h"
#include "toolkit/ffttools.h"
#include "toolkit/recttools.h"
#include "toolkit/responsepeak.h"

#include <gtest/gtest.h>

namespace {

using zorvi_test::channelCorrelationSpectrum;
using zorvi_test::complexSpectrum;
using zorvi_test::filterResponse;
using zorvi_test::nearestEvenBox;
using zorvi_test::realInverse;
using zorvi_test::relativeDifference;
using zorvi_test::ridgeCoefficients;

// The numbers of the step.
constexpr float kLearningRate = 0.012f;
constexpr float kKernelSigma = 0.6f;
constexpr float kLambda = 0.0001f;
constexpr float kScaleStep = 1.05f;
constexpr float kScaleWeight = 0.95f;
constexpr int kCellSize = 4;

using kcf_step_scene::kBox;
using kcf_step_scene::kFrameSize;
using kcf_step_scene::sceneFrame;

struct Detection {
    cv::Point2f displacement;
    float peak = 0.0f;
};

// KCFTracker's model and box as the test works them out.
class KCFReference {
public:
    KCFReference(const cv::Mat& frame, const cv::Rect& box) {
        // The extractor supplies the geometry, the window and the feature matrices only.
        cv::Rect b = box;
        m_extractor.init(frame, b);
        roi = cv::Rect_<float>(box);
        scale = m_extractor.getScale();
        tmpl = features(frame, 1.0f);
        m_label = m_extractor.createGaussianPeak(m_extractor.m_patchSize.rows, m_extractor.m_patchSize.cols);
        alpha = solve(tmpl);
    }

    // The peak; scaleSteps tells which scale was taken (-1 smaller, +1 larger, 0 kept).
    float step(const cv::Mat& frame, int& scaleSteps) {
        scaleSteps = 0;
        RectTools::clampBeforeDetection(roi, frame.size());
        const cv::Point2f centre(roi.x + roi.width * 0.5f, roi.y + roi.height * 0.5f);

        Detection best = detect(features(frame, 1.0f));
        // The smaller scale first; the larger one is sampled around the box that test left.
        for (const int direction : {-1, 1}) {
            const float factor = direction < 0 ? 1.0f / kScaleStep : kScaleStep;
            const Detection candidate = detect(features(frame, factor));
            if (!(kScaleWeight * candidate.peak > best.peak)) continue;
            best = candidate;
            scaleSteps += direction;
            // Divided rather than multiplied by the reciprocal, as the tracker keeps its sizes.
            if (direction < 0) {
                scale /= kScaleStep;
                roi.width /= kScaleStep;
                roi.height /= kScaleStep;
            } else {
                scale *= kScaleStep;
                roi.width *= kScaleStep;
                roi.height *= kScaleStep;
            }
        }
        roi.x = centre.x - roi.width * 0.5f + best.displacement.x * kCellSize * scale;
        roi.y = centre.y - roi.height * 0.5f + best.displacement.y * kCellSize * scale;
        RectTools::clampAfterMove(roi, frame.size());

        learn(features(frame, 1.0f), kLearningRate);
        return best.peak;
    }

    void update(const cv::Mat& frame, const cv::Rect& box) {
        roi = cv::Rect_<float>(box);
        learn(features(frame, 1.0f), kLearningRate);
    }

    cv::Mat tmpl, alpha;
    cv::Rect_<float> roi;
    float scale = 1.0f;

private:
    cv::Mat features(const cv::Mat& frame, float factor) {
        m_extractor.m_roi = roi;
        m_extractor.m_scale = scale;
        return m_extractor.getFeatures(frame, false, factor);
    }

    // exp(-max(0, (|a|^2 + |b|^2 - 2 c) / N) / sigma^2), with c the correlation of a and b summed
    // over the channels, its zero shift moved to the grid's centre, and N the count of values.
    cv::Mat gaussianKernel(const cv::Mat& a, const cv::Mat& b) const {
        const stPatchSize& grid = m_extractor.m_patchSize;
        cv::Mat correlation = realInverse(channelCorrelationSpectrum(a, b, grid.rows));
        FFTTools::rearrange(correlation);
        cv::Mat distance = (a.dot(a) + b.dot(b) - 2.0 * correlation) / static_cast<double>(a.total());
        distance = cv::max(distance, 0.0);
        cv::Mat kernel;
        cv::exp(-distance / (kKernelSigma * kKernelSigma), kernel);
        return kernel;
    }

    cv::Mat solve(const cv::Mat& x) const {
        return ridgeCoefficients(m_label, complexSpectrum(gaussianKernel(x, x)), kLambda);
    }

    // The new features against the template.
    Detection detect(const cv::Mat& z) const {
        Detection d;
        const cv::Mat kernel = complexSpectrum(gaussianKernel(z, tmpl));
        d.displacement = parabolicPeakDisplacement(filterResponse(alpha, kernel), d.peak);
        return d;
    }

    void learn(const cv::Mat& x, float rate) {
        const cv::Mat solved = solve(x);
        tmpl = (1.0f - rate) * tmpl + rate * x;
        alpha = (1.0f - rate) * alpha + rate * solved;
    }

    KCFProbe m_extractor;
    cv::Mat m_label;
};

void expectSameState(const KCFProbe& tracker, const KCFReference& reference) {
    // The templates are the same blends of the same features. The coefficients differ by the
    // rounding of the kernel, whose distances cancel near the zero shift.
    EXPECT_LT(relativeDifference(tracker.m_template, reference.tmpl), 1e-6);
    EXPECT_LT(relativeDifference(tracker.m_alphaSpectrum, reference.alpha), 1e-3);
    EXPECT_NEAR(tracker.m_roi.x, reference.roi.x, 1e-3);
    EXPECT_NEAR(tracker.m_roi.y, reference.roi.y, 1e-3);
    EXPECT_NEAR(tracker.m_roi.width, reference.roi.width, 1e-3);
    EXPECT_NEAR(tracker.m_roi.height, reference.roi.height, 1e-3);
    EXPECT_NEAR(tracker.getScale(), reference.scale, 1e-6 * reference.scale);
}

TEST(KCFWholeSteps, InitTrackedFramesAtEachScaleAndUpdate) {
    KCFProbe tracker;
    cv::Rect box = kBox;
    tracker.init(sceneFrame(), box);
    KCFReference reference(sceneFrame(), kBox);
    {
        SCOPED_TRACE("init");
        expectSameState(tracker, reference);
    }

    struct Step {
        const char* name;
        cv::Mat frame;
        int scaleSteps;
    };
    const Step steps[] = {
        {"moved", sceneFrame(2.0f, -1.5f), 0},
        {"grown", sceneFrame(1.0f, -1.0f, 1.3f), 1},
        {"shrunk", sceneFrame(0.0f, 1.0f, 0.85f), -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        cv::Rect out;
        const float peak = tracker.processFrame(s.frame, out);
        int scaleSteps = 0;
        const float expected = reference.step(s.frame, scaleSteps);
        ASSERT_EQ(scaleSteps, s.scaleSteps) << "the frame no longer asks for this scale";
        EXPECT_NEAR(peak, expected, 1e-4);
        EXPECT_EQ(tracker.getPeakVal(), peak);
        EXPECT_EQ(out, nearestEvenBox(reference.roi));
        expectSameState(tracker, reference);
    }

    SCOPED_TRACE("update");
    cv::Rect given(kBox.x + 3, kBox.y - 2, kBox.width, kBox.height);
    tracker.update(sceneFrame(), given);
    reference.update(sceneFrame(), given);
    expectSameState(tracker, reference);
}

}  // namespace
