// What the tracking step, the re-detection, update and the context-aware training do with the
// current and the first-frame model: which model detects, which one learns and at what rate,
// what a lost step returns, and that the clamps are applied. The test works every step out
// itself on a tiny scene, from the tracker's feature map, window, label and linear-kernel
// correlations (each tested on its own elsewhere), and compares the models, the box, the
// returned and the printed peaks.

#include "content_aware_client_probe.h"
#include "support/test_matrices.h"
#include "support/worked_steps.h"
#include "toolkit/ffttools.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace {

using zorvi_test::nearestEvenBox;
using zorvi_test::relativeDifference;

// ---- The scene: a 64 x 48 frame with a bright 16 x 16 textured target on a dim background ----

const cv::Size kFrameSize(64, 48);
const cv::Size kTargetSize(16, 16);

cv::Mat scene(unsigned backgroundSeed, const cv::Point* target) {
    cv::Mat frame = texturedFrame(kFrameSize, backgroundSeed) * 0.5 + cv::Scalar::all(32);
    if (target != nullptr) texturedFrame(kTargetSize, 7).copyTo(frame(cv::Rect(*target, kTargetSize)));
    return frame;
}

cv::Mat sceneWithTargetAt(int x, int y) {
    const cv::Point corner(x, y);
    return scene(1, &corner);
}

// Another scene altogether: the target is gone.
cv::Mat sceneWithoutTarget(unsigned seed) { return scene(seed, nullptr); }

// ---- The step worked out by the test ----

// The rates and factors of the step, the test's own numbers.
constexpr float kCurrentRate = 0.01f;       // the tracking step trains the current model
constexpr float kFirstFrameRate = 0.01f;    // ... and, above refUpdateThreshold, the first-frame one
constexpr float kPullBackRate = 0.1f;       // blend of the current model toward the first-frame one
constexpr float kRedetectionRate = 0.1f;    // a re-detection retrains the current model only
constexpr float kUpdateRate = 0.01f;        // update trains both models
constexpr float kVerification = 0.4f;
constexpr float kScaleWeight = 0.985f;
constexpr float kScaleStep = 1.025f;
constexpr float kLambda = 0.0001f;
constexpr float kContextWeight = 25.0f;
constexpr int kCell = 4;
// lost, refPeak, update, refUpdate, redetect and drift thresholds: the tracker's defaults.
const stCFTrackParam kThresholds{0.35f, 0.25f, 0.65f, 0.85f, 0.5f, 0.5f};

struct Model {
    cv::Mat tmpl, alpha;
};

struct Detection {
    float peak = 0.0f;
    cv::Point2f offset;
};

// How a call ended.
enum class Path { Tracked, PulledBack, Lost, Redetected, StillLost };

const char* nameOf(Path p) {
    switch (p) {
        case Path::Tracked: return "tracked";
        case Path::PulledBack: return "pulled back";
        case Path::Lost: return "lost";
        case Path::Redetected: return "re-detected";
        case Path::StillLost: return "still lost";
    }
    return "";
}

// The peaks a call prints: the verification, the scale line (ratio, pt, pt0, p1, p2) and the
// best re-detection peak; NAN where the call prints no such line.
struct Printed {
    float verification = NAN;
    float scaleLine[5] = {NAN, NAN, NAN, NAN, NAN};
    float bestWindow = NAN;
};

Printed parsePrinted(const std::string& out) {
    Printed p;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::sscanf(line.c_str(), "Verification Peak Value(t0) = %f", &p.verification);
        std::sscanf(line.c_str(), "Peak Values[s,t,t0,t1,t2] = %f, %f, %f, %f, %f", &p.scaleLine[0], &p.scaleLine[1],
                    &p.scaleLine[2], &p.scaleLine[3], &p.scaleLine[4]);
        std::sscanf(line.c_str(), "Opt Peak Value = %f", &p.bestWindow);
    }
    return p;
}

struct Outcome {
    Path path = Path::Tracked;
    float returned = 0.0f;
    cv::Rect box;
    Printed printed;
};

// The tracker's state as the test expects it, and the step worked out on it. The tracker
// `blocks`, initialised on the same frame and box, lends its building blocks: the features of
// a search patch, the window, the label and the correlation spectra. Every rate, blend, model
// choice and decision is written out here.
class WorkedTracker {
public:
    WorkedTracker(const cv::Mat& frame, const cv::Rect& box) {
        blocks_.init(frame, box);
        roi = cv::Rect2f(box);
        // Search side 2.5 times the larger side, over a template side of 100.
        scale = static_cast<float>(static_cast<int>(static_cast<float>(std::max(box.width, box.height)) * 2.5f)) /
                100.0f;
        initScale = scale;
        const cv::Mat x = features(frame, roi, 1.0f);
        current = {x.clone(), cv::Mat::zeros(blocks_.m_labelSpectrum.size(), CV_32FC2)};
        learn(current, x, 1.0f);
        firstFrame = {current.tmpl.clone(), current.alpha.clone()};
        held = true;
        // Four windows of the box's size on the middles of the frame's quarters, middle row.
        const int quarter = frame.cols / 4;
        for (int k = 0; k < 4; ++k) {
            windows[k] = cv::Rect(std::max(0, quarter / 2 + k * quarter - box.width / 2),
                                  std::max(0, frame.rows / 2 - box.height / 2), box.width, box.height);
        }
    }

    Outcome processFrame(const cv::Mat& frame) {
        if (held) {
            lastRect = nearestEvenBox(roi);
        } else {
            roi = cv::Rect2f(lastRect);
        }
        clampBeforeDetection(frame.size());
        const float verification = detect(firstFrame.tmpl, current.tmpl, firstFrame.alpha).peak;
        if (verification < kVerification) held = false;
        if (!held) {
            Outcome o = redetect(frame);
            o.printed.verification = verification;
            return o;
        }
        Outcome o;
        o.printed.verification = verification;

        const cv::Mat x = features(frame, roi, 1.0f);
        const Detection first = detect(firstFrame.tmpl, x, current.alpha);
        Detection now = detect(current.tmpl, x, current.alpha);
        const float pt0 = first.peak;
        const stCFTrackParam& p = kThresholds;
        float lostReturns = NAN;
        if (now.peak - pt0 > p.driftThreshold && pt0 < p.refPeakThreshold) {
            lostReturns = pt0;
        } else if (now.peak < p.lostThreshold && pt0 < p.lostThreshold) {
            lostReturns = pt0;
        } else if (kScaleWeight * pt0 > now.peak) {
            if (pt0 > p.refPeakThreshold) {
                blendToward(current, firstFrame, kPullBackRate);
                now = first;
                o.path = Path::PulledBack;
            } else {
                lostReturns = now.peak;
            }
        } else if (!(pt0 > p.refPeakThreshold)) {
            lostReturns = now.peak;
        }
        if (!std::isnan(lostReturns)) return lose(lostReturns, Path::Lost, o.printed);

        const float pt = now.peak;
        const float cx = roi.x + 0.5f * roi.width;
        const float cy = roi.y + 0.5f * roi.height;
        // One candidate on each side of the scale, seen by the first-frame template through the
        // current coefficients; at most one is taken, the higher (a tie: the smaller).
        const float ratio = scale / initScale;
        const float p1 = detect(firstFrame.tmpl, features(frame, roi, 1.0f / kScaleStep), current.alpha).peak;
        const float p2 = detect(firstFrame.tmpl, features(frame, roi, kScaleStep), current.alpha).peak;
        const bool smaller = kScaleWeight * p1 > pt0 && ratio > 0.55f;
        const bool larger = kScaleWeight * p2 > pt0 && ratio < 1.85f;
        if (smaller && !(larger && p2 > p1)) {
            rescale(1.0f / kScaleStep);
        } else if (larger) {
            rescale(kScaleStep);
        }
        const float line[5] = {ratio, pt, pt0, p1, p2};
        std::copy(line, line + 5, o.printed.scaleLine);

        roi.x = (cx - 0.5f * roi.width) + now.offset.x * kCell * scale;
        roi.y = (cy - 0.5f * roi.height) + kCell * now.offset.y * scale;
        clampAfterMove(frame.size());
        if (pt > p.updateThreshold) {
            const cv::Mat moved = features(frame, roi, 1.0f);
            learn(current, moved, kCurrentRate);
            if (pt > p.refUpdateThreshold) learn(firstFrame, moved, kFirstFrameRate);
        }
        held = true;
        o.returned = pt;
        o.box = nearestEvenBox(roi);
        return o;
    }

    // The four windows seen by the first-frame model; the first best one wins.
    Outcome redetect(const cv::Mat& frame) {
        Outcome o;
        Detection found[4];
        int best = -1;
        float bestPeak = 0.0f;
        for (int k = 0; k < 4; ++k) {
            found[k] = detect(firstFrame.tmpl, features(frame, cv::Rect2f(windows[k]), 1.0f), firstFrame.alpha);
            if (found[k].peak > bestPeak) {
                bestPeak = found[k].peak;
                best = k;
            }
        }
        o.printed.bestWindow = bestPeak;
        if (best < 0 || bestPeak < kThresholds.redetectThreshold) return lose(bestPeak, Path::StillLost, o.printed);
        const cv::Rect& w = windows[best];
        roi = cv::Rect2f(found[best].offset.x * kCell * scale + static_cast<float>(w.x),
                         kCell * found[best].offset.y * scale + static_cast<float>(w.y), static_cast<float>(w.width),
                         static_cast<float>(w.height));
        clampAfterMove(frame.size());
        const cv::Mat x = features(frame, roi, 1.0f);
        learn(current, x, kRedetectionRate);
        held = true;
        o.path = Path::Redetected;
        o.returned = bestPeak;
        o.box = nearestEvenBox(roi);
        return o;
    }

    // The caller's box of the tracked size (or any box after a loss) is taken as it is.
    void update(const cv::Mat& frame, const cv::Rect& box) {
        roi = cv::Rect2f(box);
        const cv::Mat x = features(frame, roi, 1.0f);
        learn(current, x, kUpdateRate);
        learn(firstFrame, x, kUpdateRate);
        held = true;
    }

    // The windowed features of the search patch around the centre of r, factor times the
    // template's extent at the current scale.
    cv::Mat features(const cv::Mat& frame, const cv::Rect2f& r, float factor) {
        blocks_.m_roi = r;
        blocks_.m_scale = scale;
        return blocks_.get_Img_Features(frame, false, factor, true);
    }

    // The ridge solution of features x; with background, weighted into the denominator.
    cv::Mat solve(const cv::Mat& x, const cv::Mat& backgroundSpectra = cv::Mat()) {
        cv::Mat denominator = blocks_.AutoCorrelation(x) + cv::Scalar(kLambda, 0.0);
        if (!backgroundSpectra.empty()) denominator += kContextWeight * backgroundSpectra;
        return FFTTools::complexDivision(blocks_.m_labelSpectrum, denominator);
    }

    static void blend(Model& m, const cv::Mat& x, const cv::Mat& alpha, float rate) {
        m.tmpl = (1.0f - rate) * m.tmpl + rate * x;
        m.alpha = (1.0f - rate) * m.alpha + rate * alpha;
    }

    // The tracker given this state, so that a step starts from it.
    void plantInto(ContentAwareProbe& t) const {
        t.m_template = current.tmpl.clone();
        t.m_alphaSpectrum = current.alpha.clone();
        t.m_templateT0 = firstFrame.tmpl.clone();
        t.m_alphaSpectrumT0 = firstFrame.alpha.clone();
        t.m_roi = roi;
        t.m_correlationStatus = held;
    }

    ContentAwareProbe& blocks() { return blocks_; }

    Model current, firstFrame;
    cv::Rect2f roi;
    float scale = 0.0f;
    float initScale = 0.0f;
    bool held = false;
    cv::Rect lastRect;
    cv::Rect windows[4];

private:
    // Template z on features x under alpha: the response's maximum (the first in row-major
    // order) and its offset from the grid centre, refined by a parabola where both neighbours
    // exist.
    Detection detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& alpha) {
        const cv::Mat response = FFTTools::real(
            FFTTools::fftd(FFTTools::complexMultiplication(alpha, blocks_.CrossCorrelation(x, z)), true));
        double maxValue = 0.0;
        cv::Point at;
        cv::minMaxLoc(response, nullptr, &maxValue, nullptr, &at);
        Detection d;
        d.peak = static_cast<float>(maxValue);
        auto vertex = [&](float left, float right) {
            const float curvature = 2.0f * d.peak - right - left;
            return curvature == 0.0f ? 0.0f : static_cast<float>(0.5 * (right - left) / curvature);
        };
        d.offset = cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y));
        if (at.x > 0 && at.x < response.cols - 1) {
            d.offset.x += vertex(response.at<float>(at.y, at.x - 1), response.at<float>(at.y, at.x + 1));
        }
        if (at.y > 0 && at.y < response.rows - 1) {
            d.offset.y += vertex(response.at<float>(at.y - 1, at.x), response.at<float>(at.y + 1, at.x));
        }
        d.offset -= cv::Point2f(static_cast<float>(response.cols / 2), static_cast<float>(response.rows / 2));
        return d;
    }

    void learn(Model& m, const cv::Mat& x, float rate) { blend(m, x, solve(x), rate); }

    static void blendToward(Model& m, const Model& target, float rate) { blend(m, target.tmpl, target.alpha, rate); }

    void rescale(float factor) {
        scale *= factor;
        roi.width *= factor;
        roi.height *= factor;
    }

    void clampBeforeDetection(const cv::Size& frame) {
        if (roi.x + roi.width <= 0) roi.x = 1 - roi.width;
        if (roi.y + roi.height <= 0) roi.y = 1 - roi.height;
        if (roi.x >= frame.width - 1) roi.x = static_cast<float>(frame.width - 2);
        if (roi.y >= frame.height - 1) roi.y = static_cast<float>(frame.height - 2);
    }

    // A box is judged left of or above the frame by its edges as they are written (rounded).
    void clampAfterMove(const cv::Size& frame) {
        if (roi.x >= frame.width - 1) roi.x = static_cast<float>(frame.width - 1);
        if (roi.y >= frame.height - 1) roi.y = static_cast<float>(frame.height - 1);
        if (std::lrint(roi.x) + std::lrint(roi.width) <= 0) roi.x = 2 - roi.width;
        if (std::lrint(roi.y) + std::lrint(roi.height) <= 0) roi.y = 2 - roi.height;
    }

    Outcome lose(float returned, Path path, const Printed& printed) {
        held = false;
        roi = cv::Rect2f(0, 0, 0, 0);
        Outcome o;
        o.path = path;
        o.returned = returned;
        o.printed = printed;
        return o;
    }

    ContentAwareProbe blocks_;
};

// ---- Comparison ----

constexpr double kModelTolerance = 1e-5;
constexpr float kPeakTolerance = 1e-5f;  // also covers the six decimals of a printed peak

void expectSamePrinted(const Printed& actual, const Printed& expected) {
    auto same = [](float a, float e) { return std::isnan(e) ? std::isnan(a) : std::fabs(a - e) <= kPeakTolerance; };
    EXPECT_PRED2(same, actual.verification, expected.verification) << "verification peak";
    const char* names[5] = {"scale ratio", "current peak", "first-frame peak", "smaller scale's peak",
                            "larger scale's peak"};
    for (int i = 0; i < 5; ++i) EXPECT_PRED2(same, actual.scaleLine[i], expected.scaleLine[i]) << names[i];
    EXPECT_PRED2(same, actual.bestWindow, expected.bestWindow) << "best window peak";
}

void expectSameModels(const ContentAwareProbe& t, const WorkedTracker& w) {
    EXPECT_LE(relativeDifference(t.m_template, w.current.tmpl), kModelTolerance) << "current template";
    EXPECT_LE(relativeDifference(t.m_alphaSpectrum, w.current.alpha), kModelTolerance) << "current coefficients";
    EXPECT_LE(relativeDifference(t.m_templateT0, w.firstFrame.tmpl), kModelTolerance) << "first-frame template";
    EXPECT_LE(relativeDifference(t.m_alphaSpectrumT0, w.firstFrame.alpha), kModelTolerance)
        << "first-frame coefficients";
}

void expectSameState(const ContentAwareProbe& t, const WorkedTracker& w) {
    expectSameModels(t, w);
    EXPECT_EQ(t.getCorrelationStatus(), w.held);
    EXPECT_NEAR(t.m_roi.x, w.roi.x, 1e-3);
    EXPECT_NEAR(t.m_roi.y, w.roi.y, 1e-3);
    EXPECT_NEAR(t.m_roi.width, w.roi.width, 1e-3);
    EXPECT_NEAR(t.m_roi.height, w.roi.height, 1e-3);
    EXPECT_FLOAT_EQ(t.getScale(), w.scale);
}

enum class Call { ProcessFrame, ReDetecting };

// One call on the tracker and on the worked state; the outcomes and the states must agree.
Outcome runAndCompare(ContentAwareProbe& t, WorkedTracker& w, const cv::Mat& frame, Call call = Call::ProcessFrame) {
    const Outcome expected = call == Call::ProcessFrame ? w.processFrame(frame) : w.redetect(frame);
    cv::Rect box(1, 2, 3, 4);
    testing::internal::CaptureStdout();
    const float returned = call == Call::ProcessFrame ? t.processFrame(frame, box) : t.ReDetecting(frame, box);
    const Printed printed = parsePrinted(testing::internal::GetCapturedStdout());
    EXPECT_NEAR(returned, expected.returned, kPeakTolerance) << "returned peak";
    EXPECT_EQ(box, expected.box);
    expectSamePrinted(printed, expected.printed);
    expectSameState(t, w);
    return expected;
}

const cv::Rect kInitBox(20, 14, 16, 16);

// ---- The whole steps ----

// init, a tracked frame, a loss, a re-detection and an update, then a tracked frame, a loss
// and a re-detection again once the two models differ (the re-detection trains only the
// current one), so that using one model for the other shows.
TEST(ContentAwareModels, StepsFromInitThroughLossRedetectionAndUpdate) {
    const cv::Mat first = sceneWithTargetAt(kInitBox.x, kInitBox.y);
    ContentAwareProbe t;
    t.init(first, kInitBox);
    WorkedTracker w(first, kInitBox);
    {
        SCOPED_TRACE("after init");
        EXPECT_EQ(t.m_templateSize, cv::Size(104, 104));
        EXPECT_FLOAT_EQ(w.scale, 0.4f);
        expectSameState(t, w);
        EXPECT_EQ(relativeDifference(t.m_template, t.m_templateT0), 0.0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.m_redetectGrids[k], w.windows[k]);
    }
    const struct {
        const char* what;
        cv::Mat frame;
        Path path;
        cv::Rect updateBox = {};  // an update after the call, where not empty
    } steps[] = {
        {"tracked: the target moved by (2, 1)", sceneWithTargetAt(22, 15), Path::Tracked},
        {"lost: another scene", sceneWithoutTarget(2), Path::Lost},
        {"re-detected near the third window, then updated at the target", sceneWithTargetAt(33, 17),
         Path::Redetected, {33, 17, 16, 16}},
        {"tracked with two different models", sceneWithTargetAt(35, 18), Path::Tracked},
        {"lost with two different models", sceneWithoutTarget(3), Path::Lost},
        {"re-detected near the first window with two different models", sceneWithTargetAt(2, 17),
         Path::Redetected},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const Outcome o = runAndCompare(t, w, s.frame);
        ASSERT_STREQ(nameOf(o.path), nameOf(s.path)) << "the scene no longer leads the step where it should";
        if (!s.updateBox.empty()) {
            SCOPED_TRACE("update");
            t.update(s.frame, s.updateBox);
            w.update(s.frame, s.updateBox);
            expectSameState(t, w);
        }
    }
}

// Coefficients whose response is that of alpha moved by (dx, dy) cells, cyclically: each
// frequency turned by the phase of the shift.
cv::Mat shiftedAnswer(const cv::Mat& alpha, int dx, int dy) {
    cv::Mat out = alpha.clone();
    for (int v = 0; v < alpha.rows; ++v) {
        for (int u = 0; u < alpha.cols; ++u) {
            const double phase =
                -2.0 * CV_PI * (static_cast<double>(u * dx) / alpha.cols + static_cast<double>(v * dy) / alpha.rows);
            const cv::Vec2f a = alpha.at<cv::Vec2f>(v, u);
            out.at<cv::Vec2f>(v, u) = cv::Vec2f(static_cast<float>(a[0] * std::cos(phase) - a[1] * std::sin(phase)),
                                                static_cast<float>(a[0] * std::sin(phase) + a[1] * std::cos(phase)));
        }
    }
    return out;
}

// Steps that the scene alone does not lead to, from a state planted in the tracker and in the
// worked state alike: a current model that explains the frame worse than the first-frame
// template does (the pull-back), one that explains it while the first-frame template does not
// (a loss that returns the current peak), a box left beyond the frame (the clamp before the
// detection), and coefficients that answer 11 cells off the centre, which move the box off the
// frame (the clamps after the move, in the step and in the re-detection).
TEST(ContentAwareModels, PlantedStatesPullBackLoseAndClamp) {
    const cv::Mat first = sceneWithTargetAt(kInitBox.x, kInitBox.y);
    const struct {
        const char* what;
        cv::Rect initBox;
        cv::Mat frame;  // of init, with the target under the init box
        cv::Mat next;   // of the call
        std::function<void(WorkedTracker&)> plant;
        Call call;
        Path path;
        cv::Rect box;
    } cases[] = {
        {"pull-back: a current template half background, coefficients 0.8 times the first frame's", kInitBox, first,
         sceneWithTargetAt(22, 15),
         [&](WorkedTracker& w) {
             w.current.tmpl = 0.5 * (w.current.tmpl + w.features(first, cv::Rect2f(44, 30, 16, 16), 1.0f));
             w.current.alpha = 0.8 * w.current.alpha;
         },
         Call::ProcessFrame, Path::PulledBack, {21, 15, 16, 16}},
        {"lost with the current peak: the current model holds the target, the first-frame template through its "
         "coefficients does not",
         kInitBox, first, sceneWithTargetAt(22, 15),
         [](WorkedTracker& w) {
             w.current.tmpl = 2.5 * w.current.tmpl;
             w.current.alpha = 0.2 * w.current.alpha;
         },
         Call::ProcessFrame, Path::Lost, {}},
        {"a box beyond the bottom-right corner is clamped into the frame first", kInitBox, first, first,
         [](WorkedTracker& w) { w.roi = cv::Rect2f(70, 52, 16, 16); }, Call::ProcessFrame, Path::Lost, {}},
        {"an answer 11 cells left and down moves the box off the bottom-left corner", {0, 32, 16, 16},
         sceneWithTargetAt(0, 32), sceneWithTargetAt(0, 32),
         [](WorkedTracker& w) { w.current.alpha = shiftedAnswer(w.current.alpha, -11, 11); }, Call::ProcessFrame,
         Path::Tracked, {-14, 47, 16, 16}},
        {"an answer 11 cells left moves the first window off the frame", kInitBox, first, sceneWithTargetAt(0, 16),
         [](WorkedTracker& w) { w.firstFrame.alpha = shiftedAnswer(w.firstFrame.alpha, -11, 0); },
         Call::ReDetecting, Path::Redetected, {-14, 16, 16, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ContentAwareProbe t;
        t.init(c.frame, c.initBox);
        WorkedTracker w(c.frame, c.initBox);
        c.plant(w);
        w.plantInto(t);
        const Outcome o = runAndCompare(t, w, c.next, c.call);
        EXPECT_STREQ(nameOf(o.path), nameOf(c.path)) << "the planted state no longer leads the step where it should";
        EXPECT_EQ(o.box, c.box);
    }
}

// The background patches' autocorrelations enter the denominator 25 times over; the blend is
// that of train.
TEST(ContentAwareModels, ContextTrainingWeighsTheBackground25Times) {
    const cv::Mat first = sceneWithTargetAt(kInitBox.x, kInitBox.y);
    ContentAwareClientProbe t;
    t.init(first, kInitBox);
    WorkedTracker w(first, kInitBox);
    const cv::Mat x = w.features(sceneWithTargetAt(22, 15), cv::Rect2f(kInitBox), 1.0f);
    cv::Rect box = kInitBox;
    t.get_BG_Features(first, box);
    ASSERT_EQ(t.m_bgFeatures.size(), 4u);
    cv::Mat background = cv::Mat::zeros(w.current.alpha.size(), CV_32FC2);
    for (const cv::Mat& patch : t.m_bgFeatures) background += w.blocks().AutoCorrelation(patch);

    t.contentaware_train(x, 0.3f);
    WorkedTracker::blend(w.current, x, w.solve(x, background), 0.3f);
    expectSameModels(t, w);
}

}  // namespace
