// What CEnSCF's tracking step does with its helpers, against the test's own arithmetic: which
// model detects with which filter, which model learns what at which rate, what a loss returns
// and keeps, that the step clamps its box, the penalty on the long-term peak, the thresholds at
// a tie and the template the side scales detect with.
//
// The fixture keeps the arithmetic small: a 16 x 16 box whose padded 40-pixel window is the
// template size, so the scale is 1, the template 48 pixels and both members' grids 10 x 10 cells
// of 4 pixels; no colour likelihood in the response (merge factor 0) and a scale that the
// three-scale search may not change (both ratio bounds 1), so that a step's box is its
// detection's offset alone.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"
#include "support/worked_steps.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

using zorvi_test::nearestEvenBox;
using zorvi_test::relativeDifference;

using Mats = std::vector<cv::Mat>;

constexpr int kGrid = 10;
constexpr float kCellPixels = 4.0f;  // cell size 4 at scale 1
constexpr float kHogRate = 0.25f;
constexpr float kCnRate = 0.125f;
constexpr float kCnWeight = 0.5f;
constexpr float kHistRate = 0.5f;
constexpr float kHistRateBelowThreshold = 0.05f;
constexpr float kHistThreshold = 0.6f;
constexpr float kLambda = 0.00101f;
constexpr float kPenalty = 0.985f;
const cv::Size kFrameSize(96, 72);
const cv::Rect kBox(40, 28, 16, 16);

stEnSCF_Cfg stepConfig() {
    stEnSCF_Cfg cfg;
    cfg.templateSize = 40;
    cfg.hogLearningRate = kHogRate;
    cfg.cnLearningRate = kCnRate;
    cfg.cnWeightSquare = kCnWeight;
    cfg.fgBgHistRate = kHistRate;
    cfg.fgBgHistThreshold = kHistThreshold;
    cfg.mergeFactor = 0.0f;
    cfg.updateInterval = 1;  // every second call folds
    cfg.minScaleRatio = cfg.maxScaleRatio = 1.0f;
    return cfg;
}

const float kRates[] = {kHogRate, kCnRate};
const float kWeights[] = {1.0f, kCnWeight};

// ---- The test's own arithmetic ----

std::vector<float> hann(int n) {
    std::vector<float> w(n);
    for (int j = 0; j < n; ++j) w[j] = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(CV_PI) * j / (n - 1)));
    return w;
}

// The 2-D Hann window of the grid, read row by row.
cv::Mat gridWindow() {
    const std::vector<float> w = hann(kGrid);
    cv::Mat window(1, kGrid * kGrid, CV_32F);
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) window.at<float>(0, i * kGrid + j) = w[i] * w[j];
    }
    return window;
}

Mats windowedList(const Mats& features) {
    const cv::Mat window = gridWindow();
    Mats out;
    for (const cv::Mat& f : features) out.push_back(f.mul(cv::repeat(window, f.rows, 1)));
    return out;
}

cv::Mat spectrum(const cv::Mat& plane) {
    cv::Mat out;
    cv::dft(plane, out, cv::DFT_COMPLEX_OUTPUT);
    return out;
}

// Sum over the channels of F(a_c) * conj F(b_c).
cv::Mat correlation(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat sum = cv::Mat::zeros(kGrid, kGrid, CV_32FC2);
    for (int c = 0; c < a.rows; ++c) {
        cv::Mat term;
        cv::mulSpectrums(spectrum(a.row(c).reshape(1, kGrid)), spectrum(b.row(c).reshape(1, kGrid)), term, 0, true);
        sum += term;
    }
    return sum;
}

// The centred Gaussian label of the grid: sigma = sqrt(100) * 0.12 / 2.5 at scale 1.
cv::Mat labelSpectrum() {
    const double sigma = std::sqrt(static_cast<double>(kGrid * kGrid)) * 0.12 / 2.5;
    cv::Mat label(kGrid, kGrid, CV_32F);
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            const int d = (i - kGrid / 2) * (i - kGrid / 2) + (j - kGrid / 2) * (j - kGrid / 2);
            label.at<float>(i, j) = static_cast<float>(std::exp(-0.5 * d / (sigma * sigma)));
        }
    }
    return spectrum(label);
}

// label / (kf + lambda), the regularisation on the real plane.
cv::Mat filterFrom(const cv::Mat& kf) {
    std::vector<cv::Mat> planes;
    cv::split(kf, planes);
    planes[0] += kLambda;
    cv::Mat divisor, filter;
    cv::merge(planes, divisor);
    cv::divSpectrums(labelSpectrum(), divisor, filter, 0);
    return filter;
}

cv::Mat blend(const cv::Mat& model, const cv::Mat& sample, float rate) { return (1.0f - rate) * model + rate * sample; }

Mats zerosLike(const Mats& list) {
    Mats out;
    for (const cv::Mat& m : list) out.push_back(cv::Mat::zeros(m.size(), m.type()));
    return out;
}

// The colour member's cells: target where the window exceeds 0.9, surroundings where it lies
// strictly between 0.05 and 0.4.
std::vector<int> cellsWhere(bool foreground) {
    const cv::Mat window = gridWindow();
    std::vector<int> cells;
    for (int n = 0; n < window.cols; ++n) {
        const float v = window.at<float>(0, n);
        if (foreground ? v > 0.9f : (v > 0.05f && v < 0.4f)) cells.push_back(n);
    }
    return cells;
}

cv::Mat cellMean(const cv::Mat& features, const std::vector<int>& cells) {
    cv::Mat sum = cv::Mat::zeros(features.rows, 1, CV_32F);
    for (int n : cells) sum += features.col(n);
    return sum / static_cast<double>(cells.size());
}

struct Detection {
    float peak = 0.0f;
    cv::Point2f offset;  // in cells from the grid centre
};

float subCell(float left, float centre, float right) {
    if (left > 0 && centre > 0 && right > 0) {
        left = std::log(left);
        centre = std::log(centre);
        right = std::log(right);
    }
    const float d = 2 * centre - right - left;
    return d == 0 ? 0.0f : 0.5f * (right - left) / d;
}

// The HOG response plus kCnWeight times the colour response, of template x against sample z
// through the filters alphaf; its first maximum, refined along each axis.
Detection detect(const Mats& x, const Mats& z, const Mats& alphaf) {
    cv::Mat response = cv::Mat::zeros(kGrid, kGrid, CV_32F);
    for (size_t i = 0; i < x.size(); ++i) {
        cv::Mat product, inverse, planes[2];
        cv::mulSpectrums(alphaf[i], correlation(z[i], x[i]), product, 0, false);
        cv::dft(product, inverse, cv::DFT_INVERSE | cv::DFT_SCALE);
        cv::split(inverse, planes);
        response += kWeights[i] * planes[0];
    }
    cv::Point at;
    double largest = 0.0;
    cv::minMaxLoc(response, nullptr, &largest, nullptr, &at);
    Detection d;
    d.peak = static_cast<float>(largest);
    const auto r = [&](int y, int x) { return response.at<float>(y, x); };
    float px = static_cast<float>(at.x), py = static_cast<float>(at.y);
    if (at.x > 0 && at.x < kGrid - 1) px += subCell(r(at.y, at.x - 1), d.peak, r(at.y, at.x + 1));
    if (at.y > 0 && at.y < kGrid - 1) py += subCell(r(at.y - 1, at.x), d.peak, r(at.y + 1, at.x));
    d.offset = cv::Point2f(px - kGrid / 2, py - kGrid / 2);
    return d;
}

// What the tracker must hold, worked out step by step by the test.
struct Expected {
    Mats tmpl, alphaf, tmplLt, alphafLt;
    Mats sumTmpl, sumKf, sumTmplLt, sumKfLt;
    cv::Mat fgHist, bgHist;
    int counter = 0;

    void addSample(const Mats& z, bool longTerm) {
        Mats& sums = longTerm ? sumTmplLt : sumTmpl;
        Mats& kfs = longTerm ? sumKfLt : sumKf;
        for (size_t i = 0; i < z.size(); ++i) {
            sums[i] += z[i];
            kfs[i] += correlation(z[i], z[i]);
        }
    }

    void learnHistograms(const cv::Mat& colour, float rate) {
        fgHist = blend(fgHist, cellMean(colour, cellsWhere(true)), rate);
        bgHist = blend(bgHist, cellMean(colour, cellsWhere(false)), rate);
    }

    // One model moves toward its sums at each member's rate; the sums empty.
    static void fold(Mats& tmpl, Mats& alphaf, Mats& sums, Mats& kfs) {
        for (size_t i = 0; i < tmpl.size(); ++i) {
            tmpl[i] = blend(tmpl[i], sums[i], kRates[i]);
            alphaf[i] = blend(alphaf[i], filterFrom(kfs[i]), kRates[i]);
        }
        sums = zerosLike(sums);
        kfs = zerosLike(kfs);
    }
};

constexpr double kTolerance = 2e-5;

void expectList(const Mats& actual, const Mats& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_LT(relativeDifference(actual[i], expected[i]), kTolerance) << what << ", member " << i;
    }
}

class EnSCFStepArithmetic : public testing::Test {
protected:
    void SetUp() override {
        f0 = texturedFrame(kFrameSize, 71);
        // A move of a fraction of a pixel too, so that no sample equals the first template.
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3.4, 0, 1, -2.3);
        cv::warpAffine(f0, f1, shift, f0.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::addWeighted(f1, 0.5, texturedFrame(kFrameSize, 72), 0.5, 0.0, f2);
        extractor.init(f0, kBox);
        ASSERT_TRUE(extractor.hasModel());
    }

    // The windowed features of both members at a box, from a tracker of the same geometry.
    Mats featuresAt(const cv::Mat& frame, const cv::Rect2f& roi, float scaleFactor = 1.0f) {
        extractor.m_roi = roi;
        return windowedList(extractor.get_Img_Features(frame, scaleFactor, false));
    }

    void setThresholds(float lost, float refPeak, float update, float refUpdate, float redetect) {
        const stCFTrackParam p{lost, refPeak, update, refUpdate, redetect, 1.0f};
        t.SetTrackParam(&p);
    }

    void expectState(const Expected& e) {
        expectList(t.m_tmpl, e.tmpl, "current template");
        expectList(t.m_alphaf, e.alphaf, "current filter");
        expectList(t.m_tmplLt, e.tmplLt, "long-term template");
        expectList(t.m_alphafLt, e.alphafLt, "long-term filter");
        expectList(t.m_sumTmpl, e.sumTmpl, "short-term sample sum");
        expectList(t.m_sumKf, e.sumKf, "short-term spectrum sum");
        expectList(t.m_sumTmplLt, e.sumTmplLt, "long-term sample sum");
        expectList(t.m_sumKfLt, e.sumKfLt, "long-term spectrum sum");
        EXPECT_LT(relativeDifference(t.m_fgHist, e.fgHist), kTolerance) << "foreground histogram";
        EXPECT_LT(relativeDifference(t.m_bgHist, e.bgHist), kTolerance) << "background histogram";
        EXPECT_EQ(t.m_updateCounter, e.counter);
    }

    // init, worked out: both models are the windowed first features and the filter solved from
    // them alone (rate 1); the histograms are the means of the colour member's cells.
    Expected initialised() {
        t.init(f0, kBox);
        EXPECT_TRUE(t.getCorrelationStatus());
        Expected e;
        e.tmpl = featuresAt(f0, cv::Rect2f(kBox));
        for (const cv::Mat& x : e.tmpl) e.alphaf.push_back(filterFrom(correlation(x, x)));
        e.tmplLt = cloneAll(e.tmpl);
        e.alphafLt = cloneAll(e.alphaf);
        e.sumTmpl = zerosLike(e.tmpl);
        e.sumKf = zerosLike(e.alphaf);
        e.sumTmplLt = zerosLike(e.tmpl);
        e.sumKfLt = zerosLike(e.alphaf);
        e.fgHist = cellMean(e.tmpl[1], cellsWhere(true));
        e.bgHist = cellMean(e.tmpl[1], cellsWhere(false));
        return e;
    }

    // A tracked step: the returned peak is the detection's, the box moves by its offset, and the
    // features at the moved box are what the step learns. Returns them.
    Mats expectTracked(const cv::Mat& frame, const Detection& d, const cv::Rect2f& from) {
        cv::Rect box(1, 2, 3, 4);
        EXPECT_NEAR(t.processFrame(frame, box), d.peak, kTolerance * d.peak);
        EXPECT_TRUE(t.getCorrelationStatus());
        const cv::Rect2f moved(from.x + d.offset.x * kCellPixels, from.y + d.offset.y * kCellPixels, from.width,
                               from.height);
        EXPECT_NEAR(t.m_roi.x, moved.x, 1e-3);
        EXPECT_NEAR(t.m_roi.y, moved.y, 1e-3);
        EXPECT_EQ(t.m_roi.size(), moved.size());
        EXPECT_EQ(box, nearestEvenBox(moved));
        return featuresAt(frame, t.m_roi);
    }

    // Calls 1 and 2 on the moved frame: the first enters both sums, the second only the short-term
    // one, and the second folds each model with its own sums.
    void trackTwiceAndFold(Expected& e) {
        {
            SCOPED_TRACE("call 1: both sums, histograms at fgBgHistRate");
            const cv::Rect2f from(kBox);
            const Detection d = detect(e.tmpl, featuresAt(f1, from), e.alphaf);
            ASSERT_GT(d.peak, kHistThreshold);
            setThresholds(0.05f, 0.1f, 0.5f * d.peak, 0.5f * d.peak, 0.1f);
            const Mats z = expectTracked(f1, d, from);
            e.addSample(z, false);
            e.addSample(z, true);
            e.learnHistograms(z[1], kHistRate);
            e.counter = 1;
            expectState(e);
        }
        {
            SCOPED_TRACE("call 2: short-term sum only, then both models fold");
            const cv::Rect2f from = t.m_roi;
            const Detection d = detect(e.tmpl, featuresAt(f1, from), e.alphaf);
            ASSERT_GT(d.peak, kHistThreshold);
            setThresholds(0.05f, 0.1f, 0.5f * d.peak, 2.0f * d.peak, 0.1f);
            const Mats z = expectTracked(f1, d, from);
            e.addSample(z, false);
            e.learnHistograms(z[1], kHistRate);
            Expected::fold(e.tmpl, e.alphaf, e.sumTmpl, e.sumKf);
            Expected::fold(e.tmplLt, e.alphafLt, e.sumTmplLt, e.sumKfLt);
            e.counter = 0;
            expectState(e);
        }
    }

    cv::Mat f0, f1, f2;
    const stEnSCF_Cfg cfg = stepConfig();
    EnSCFProbe t{&cfg};
    EnSCFProbe extractor{&cfg};
};

TEST_F(EnSCFStepArithmetic, EachModelDetectsWithTheCurrentFilterAndLearnsAtItsOwnRates) {
    Expected e = initialised();
    expectState(e);
    trackTwiceAndFold(e);
    {
        SCOPED_TRACE("call 3: a weaker frame, the current template stands; no sample, histograms at 0.05");
        const cv::Rect2f from = t.m_roi;
        const Mats z = featuresAt(f2, from);
        const Detection current = detect(e.tmpl, z, e.alphaf);
        const Detection longTerm = detect(e.tmplLt, z, e.alphaf);
        ASSERT_GE(current.peak, kPenalty * longTerm.peak);
        ASSERT_LE(current.peak, kHistThreshold);
        setThresholds(0.05f, 0.1f, 2.0f * current.peak, 2.0f * current.peak, 0.1f);
        const Mats moved = expectTracked(f2, current, from);
        e.learnHistograms(moved[1], kHistRateBelowThreshold);
        e.counter = 1;
        expectState(e);
    }
    {
        SCOPED_TRACE("call 4: a halved current template, the long-term one wins; long-term sum only, it folds");
        for (cv::Mat& x : t.m_tmpl) x *= 0.5;
        t.refreshTemplateSpectra();
        for (cv::Mat& x : e.tmpl) x *= 0.5;
        const cv::Rect2f from = t.m_roi;
        const Mats z = featuresAt(f1, from);
        const Detection current = detect(e.tmpl, z, e.alphaf);
        const Detection longTerm = detect(e.tmplLt, z, e.alphaf);
        ASSERT_LT(current.peak, kPenalty * longTerm.peak);
        ASSERT_GT(longTerm.peak, kHistThreshold);
        setThresholds(0.05f, 0.1f, 2.0f * longTerm.peak, 0.5f * longTerm.peak, 0.1f);
        const Mats moved = expectTracked(f1, longTerm, from);
        e.learnHistograms(moved[1], kHistRate);
        e.addSample(moved, true);
        Expected::fold(e.tmplLt, e.alphafLt, e.sumTmplLt, e.sumKfLt);
        e.counter = 0;
        expectState(e);
    }
}

TEST_F(EnSCFStepArithmetic, ALossReturnsItsPeakKeepsTheBoxAndTheLongTermModelFindsTheTargetAgain) {
    Expected e = initialised();
    trackTwiceAndFold(e);
    {
        SCOPED_TRACE("call 3: tracked on the weaker frame, both sums take a sample");
        const cv::Rect2f from = t.m_roi;
        const Detection d = detect(e.tmpl, featuresAt(f2, from), e.alphaf);
        ASSERT_LE(d.peak, kHistThreshold);
        setThresholds(0.05f, 0.1f, 0.5f * d.peak, 0.5f * d.peak, 0.1f);
        const Mats z = expectTracked(f2, d, from);
        e.addSample(z, false);
        e.addSample(z, true);
        e.learnHistograms(z[1], kHistRateBelowThreshold);
        e.counter = 1;
        expectState(e);
    }
    const cv::Rect2f lostAt = t.m_roi;
    const cv::Rect held = nearestEvenBox(lostAt);
    {
        SCOPED_TRACE("call 4: the peak is at most lostThreshold: lost, its peak returned, nothing learnt");
        const Mats z = featuresAt(f1, lostAt);
        const Detection d = detect(e.tmpl, z, e.alphaf);
        ASSERT_GE(d.peak, kPenalty * detect(e.tmplLt, z, e.alphaf).peak);  // the current template stands
        // Samples would pass every learning threshold: a lost frame must still learn nothing.
        setThresholds(2.0f * d.peak, 0.1f, 0.0f, 0.0f, 0.1f);
        cv::Rect box;
        EXPECT_NEAR(t.processFrame(f1, box), d.peak, kTolerance * d.peak);
        EXPECT_FALSE(t.getCorrelationStatus());
        EXPECT_EQ(box, held);
        EXPECT_EQ(t.m_roi, lostAt);
        // The sums empty without a fold, and the losing call counts as the first of the next two.
        e.sumTmpl = zerosLike(e.sumTmpl);
        e.sumKf = zerosLike(e.sumKf);
        e.sumTmplLt = zerosLike(e.sumTmplLt);
        e.sumKfLt = zerosLike(e.sumKfLt);
        e.counter = 1;
        expectState(e);
    }
    const Detection found = detect(e.tmplLt, featuresAt(f1, cv::Rect2f(held)), e.alphafLt);
    {
        SCOPED_TRACE("call 5: the long-term model alone searches at the held box and stays below redetectThreshold");
        setThresholds(0.05f, 0.1f, 0.0f, 0.0f, 2.0f * found.peak);
        cv::Rect box;
        EXPECT_NEAR(t.processFrame(f1, box), found.peak, kTolerance * found.peak);
        EXPECT_FALSE(t.getCorrelationStatus());
        EXPECT_EQ(box, held);
        expectState(e);  // the count stands still too
    }
    {
        SCOPED_TRACE("call 6: found again; the current model restarts as the long-term one and tracks");
        // No sample: the fold this call brings only restarts the count.
        ASSERT_GT(found.peak, kHistThreshold);
        setThresholds(0.05f, 0.1f, 2.0f * found.peak, 2.0f * found.peak, 0.5f * found.peak);
        expectTracked(f1, found, cv::Rect2f(held));
        e.tmpl = cloneAll(e.tmplLt);
        e.alphaf = cloneAll(e.alphafLt);
        e.learnHistograms(featuresAt(f1, t.m_roi)[1], kHistRate);
        e.counter = 0;
        expectState(e);
    }
}

// The long-term template detects with the current filter and wins only when its peak, times the
// penalty 0.985, beats the current one and is trusted (above refPeakThreshold). A current
// template that is c times the long-term one peaks at c times its peak.
struct PenaltyCase {
    const char* what;
    float currentScale;
    float refPeakOverLongTermPeak;
    bool longTermWins;
};

TEST_F(EnSCFStepArithmetic, TheLongTermPeakIsPenalisedAndTrustedOnlyAboveRefPeakThreshold) {
    const PenaltyCase cases[] = {
        {"current at 0.99: the penalty keeps the current template", 0.99f, 0.5f, false},
        {"current at 0.98: the penalised long-term peak still wins", 0.98f, 0.5f, true},
        {"current at 0.98, long-term peak below refPeakThreshold", 0.98f, 1.01f, false},
    };
    for (const PenaltyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Expected e = initialised();
        for (cv::Mat& x : t.m_tmpl) x *= c.currentScale;
        t.refreshTemplateSpectra();
        for (cv::Mat& x : e.tmpl) x *= c.currentScale;
        const Mats z = featuresAt(f1, cv::Rect2f(kBox));
        const Detection current = detect(e.tmpl, z, e.alphaf);
        const Detection longTerm = detect(e.tmplLt, z, e.alphaf);
        setThresholds(0.05f, c.refPeakOverLongTermPeak * longTerm.peak, 10.0f, 10.0f, 0.1f);
        expectTracked(f1, c.longTermWins ? longTerm : current, cv::Rect2f(kBox));
    }
}

// The step clamps the box before it cuts the features (a lost box is reported as clamped) and
// again after the move (a held box that moves off the frame). A held box is moved by a chosen
// number of cells: its model is the sample at the box, circularly shifted against the move.
struct ClampCase {
    const char* what;
    cv::Rect2f roi;
    bool lost;
    cv::Point move;  // in cells, for a held box
    cv::Point2f clamped;
};

Mats shiftedCells(const Mats& features, cv::Point by) {
    Mats out;
    for (const cv::Mat& m : features) {
        cv::Mat shifted(m.size(), m.type());
        for (int n = 0; n < kGrid * kGrid; ++n) {
            const int y = (n / kGrid + by.y + kGrid) % kGrid;
            const int x = (n % kGrid + by.x + kGrid) % kGrid;
            m.col(n).copyTo(shifted.col(y * kGrid + x));
        }
        out.push_back(shifted);
    }
    return out;
}

TEST_F(EnSCFStepArithmetic, TheBoxIsClampedBeforeTheDetectionAndAfterTheMove) {
    // The frame is 96 x 72 and the box 16 x 16.
    const ClampCase cases[] = {
        {"lost right of and below the frame: x to cols - 2, y to rows - 2", {100, 80, 16, 16}, true, {}, {94, 70}},
        {"lost left of and above the frame: x and y to 1 - 16", {-30, -20, 16, 16}, true, {}, {-15, -15}},
        {"held, moved past the right and bottom edges: to cols - 1, rows - 1", {94, 70, 16, 16}, false, {2, 2}, {95, 71}},
        {"held, moved off the left and top: x and y to 2 - 16", {-13, -13, 16, 16}, false, {-2, -2}, {-14, -14}},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.what);
        initialised();
        if (c.lost) {
            t.m_correlationStatus = false;
            t.m_savedRect = cv::Rect(c.roi);
            setThresholds(0.05f, 0.1f, 10.0f, 10.0f, 10.0f);
        } else {
            t.m_roi = c.roi;
            t.m_tmpl = shiftedCells(featuresAt(f0, c.roi), -c.move);
            t.m_alphaf.clear();
            for (const cv::Mat& x : t.m_tmpl) t.m_alphaf.push_back(filterFrom(correlation(x, x)));
            t.m_tmplLt = cloneAll(t.m_tmpl);
            t.m_alphafLt = cloneAll(t.m_alphaf);
            t.refreshTemplateSpectra();
            setThresholds(0.05f, 0.1f, 10.0f, 10.0f, 0.1f);
        }
        cv::Rect box;
        t.processFrame(f0, box);
        EXPECT_EQ(t.getCorrelationStatus(), !c.lost);
        EXPECT_EQ(t.m_roi.tl(), c.clamped);
        if (c.lost) {
            EXPECT_EQ(box, cv::Rect(cv::Point(c.clamped), c.roi.size()));
        }
    }
}

// A peak exactly at lostThreshold is a loss; a long-term peak exactly at redetectThreshold finds
// the target again. The exact peak comes from a twin tracker in the same state.
struct TieCase {
    const char* what;
    bool fromLoss;                     // both trackers lost first
    float stCFTrackParam::*threshold;  // set to the twin's peak
    bool held;
};

TEST_F(EnSCFStepArithmetic, APeakAtTheLostThresholdIsALossAndOneAtTheRedetectThresholdAFind) {
    const TieCase cases[] = {
        {"lostThreshold", false, &stCFTrackParam::lostThreshold, false},
        {"redetectThreshold", true, &stCFTrackParam::redetectThreshold, true},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.what);
        EnSCFProbe twin(&cfg), tracker(&cfg);
        stCFTrackParam param;
        for (EnSCFProbe* p : {&twin, &tracker}) {
            p->init(f0, kBox);
            p->GetTrackParam(&param);
            if (c.fromLoss) {
                stCFTrackParam losing = param;
                losing.lostThreshold = losing.redetectThreshold = 10.0f;
                p->SetTrackParam(&losing);
                cv::Rect box;
                p->processFrame(f1, box);
                ASSERT_FALSE(p->getCorrelationStatus());
            }
        }
        cv::Rect box;
        const float peak = twin.processFrame(f1, box);
        param.*c.threshold = peak;
        tracker.SetTrackParam(&param);
        EXPECT_EQ(tracker.processFrame(f1, box), peak);
        EXPECT_EQ(tracker.getCorrelationStatus(), c.held);
    }
}

// The side scales detect with the current template and the current filter. With either halved,
// the current peak halves; the side peaks halve with it only if they use the same model, and on
// the first frame they then stay below the current peak.
struct SideScaleCase {
    const char* what;
    bool halveTemplate;  // else the filter
};

TEST_F(EnSCFStepArithmetic, TheSideScalesDetectWithTheCurrentTemplateAndFilter) {
    stEnSCF_Cfg searching = cfg;
    searching.minScaleRatio = 0.25f;
    searching.maxScaleRatio = 15.55f;
    const SideScaleCase cases[] = {{"current template halved", true}, {"current filter halved", false}};
    for (const SideScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        EnSCFProbe tracker(&searching);
        tracker.init(f0, kBox);
        Mats& halved = c.halveTemplate ? tracker.m_tmpl : tracker.m_alphaf;
        for (cv::Mat& m : halved) m *= 0.5;
        tracker.refreshTemplateSpectra();
        const stCFTrackParam param{0.05f, 10.0f, 10.0f, 10.0f, 0.1f, 1.0f};  // the current model stands
        tracker.SetTrackParam(&param);

        const Detection centre = detect(tracker.m_tmpl, featuresAt(f0, cv::Rect2f(kBox)), tracker.m_alphaf);
        for (const float factor : {1.0f / 1.025f, 1.025f}) {
            const Mats z = featuresAt(f0, cv::Rect2f(kBox), factor);
            ASSERT_LE(kPenalty * detect(tracker.m_tmpl, z, tracker.m_alphaf).peak, centre.peak);
            // The long-term model would take this side scale.
            ASSERT_GT(kPenalty * detect(tracker.m_tmplLt, z, tracker.m_alphafLt).peak, centre.peak);
        }
        cv::Rect box;
        EXPECT_NEAR(tracker.processFrame(f0, box), centre.peak, kTolerance * centre.peak);
        EXPECT_EQ(tracker.m_scale, 1.0f);
        EXPECT_EQ(box, kBox);
    }
}

}  // namespace
