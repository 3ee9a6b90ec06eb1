// Whole steps of CStapleTracker: after init, a tracked frame and an update, the translation
// filter, the colour histograms, the scale filter, the peak and the box are what this test works
// out with its own arithmetic. A second tracker, initialised alike, only cuts patches and
// computes feature maps and histograms of a patch (building blocks tested on their own); the
// rates, the merge, the blends, the areas and every choice of the step are the test's own.
// Targeted cases cover what a whole step does not show: the clamps of the step, the scale
// bounds and the rounding of the normalised target.
#include "staple_probe.h"

#include "support/test_matrices.h"
#include "support/worked_steps.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using zorvi_test::nearestEvenBox;
using zorvi_test::relativeDifference;

// The numbers of the step as a user of the tracker relies on them.
constexpr double kFilterRate = 0.01;
constexpr double kHistogramRate = 0.04;
constexpr double kScaleRate = 0.025;
constexpr double kMergeFactor = 0.3;
constexpr double kLambda = 0.001;
constexpr int kScales = 33;
constexpr double kScaleStep = 1.02;

// A 40 x 40 reddish target on a textured 160 x 120 frame: background 60 x 60 at init, 2.5
// normalised pixels per image pixel, a 37 x 37 cell grid and a 75 x 75 displacement grid.
const cv::Rect kBox(60, 40, 40, 40);
const cv::Size kFrame(160, 120);

cv::Mat firstFrame() {
    cv::Mat frame = texturedFrame(kFrame, 41);
    cv::Mat target = texturedFrame(kBox.size(), 42) * 0.5 + cv::Scalar(0, 40, 120);
    target.copyTo(frame(kBox));
    return frame;
}

// The scene moved by the shift, with its colours partly changed, so that every model learns
// something new from the frame.
cv::Mat changedFrame(const cv::Mat& frame, cv::Point shift, unsigned seed, double change) {
    const cv::Mat moved = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
    cv::Mat shifted, out;
    cv::warpAffine(frame, shifted, moved, frame.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    cv::addWeighted(shifted, 1.0 - change, texturedFrame(frame.size(), seed), change, 0.0, out);
    return out;
}

// init prints its areas and scale model; the step tests do not read them.
void initQuietly(CStapleTracker& tracker, const cv::Mat& frame, const cv::Rect& box) {
    testing::internal::CaptureStdout();
    tracker.init(frame, box);
    testing::internal::GetCapturedStdout();
}

cv::Mat asDouble(const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return d;
}

// (1 - rate) * model + rate * sample.
cv::Mat blend(const cv::Mat& model, const cv::Mat& sample, double rate) { return (1.0 - rate) * model + rate * sample; }

// The complex product a * conj(b) of two-channel matrices.
cv::Mat timesConj(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat out;
    cv::mulSpectrums(a, b, out, 0, true);
    return out;
}

// The sum of |x|^2 down the rows of a complex matrix: one value per column.
cv::Mat columnPower(const cv::Mat& x) {
    std::vector<cv::Mat> planes;
    cv::split(x, planes);
    cv::Mat power = planes[0].mul(planes[0]) + planes[1].mul(planes[1]);
    cv::Mat sum;
    cv::reduce(power, sum, 0, cv::REDUCE_SUM);
    return sum;
}

struct Areas {
    cv::Size bg, fg, target;
    double factor;  // normalised pixels per image pixel
};

struct Models {
    std::vector<cv::Mat> num, den;  // translation filter, per HOG channel
    cv::Mat fgHist, bgHist;
    cv::Mat scaleNum, scaleDen;
};

// What one tracked frame gives: the merged response's peak, where it lies, and the filter and
// colour responses there.
struct Detection {
    double peak = 0.0, runnerUp = 0.0, filterAtPeak = 0.0, colourAtPeak = 0.0;
    cv::Point at;
};

// Computes what the tracker's models must be with the help of a twin tracker that cuts the
// patches and maps the features.
class ExpectedStaple {
public:
    ExpectedStaple(const cv::Mat& frame, const cv::Rect& box) {
        initQuietly(twin_, frame, box);
        const cv::Size grid = twin_.m_cf_response_size;
        cells_ = grid.area();
        // The label of the translation filter: sigma = sqrt(target area) / 16 / cell size.
        const cv::Size target = twin_.m_norm_target_sz;
        const float sigma = static_cast<float>(std::sqrt(static_cast<double>(target.area())) / 16.0 / 4.0);
        cv::Mat label;
        twin_.gaussianResponse(grid, sigma, label);
        cv::dft(asDouble(label), label_);
        // The label of the scale filter: a Gaussian of sigma sqrt(33) / 4 around the middle scale.
        const double scaleSigma = std::sqrt(static_cast<double>(kScales)) * 0.25;
        cv::Mat scaleLabel(1, kScales, CV_64FC2);
        for (int k = 0; k < kScales; ++k) {
            const double s = k - kScales / 2;
            scaleLabel.at<cv::Vec2d>(k) = cv::Vec2d(std::exp(-0.5 * s * s / (scaleSigma * scaleSigma)), 0.0);
        }
        cv::dft(scaleLabel, scaleLabel_, cv::DFT_ROWS);
    }

    // What the models learn from the frame at the centre with the given areas.
    Models sample(const cv::Mat& frame, cv::Point2f centre, const Areas& areas) {
        Models fresh;
        const cv::Mat patch = translationPatch(frame, centre, areas);
        for (const cv::Mat& X : spectra(patch)) {
            fresh.num.push_back(timesConj(X, label_) / cells_);
            fresh.den.push_back(power(X) / cells_);
        }
        twin_.m_bg_area = areas.bg;
        twin_.m_fg_area = areas.fg;
        twin_.m_target_sz = areas.target;
        cv::Mat copy = patch.clone();
        twin_.updateHistModel(true, copy, 0.0f);
        fresh.fgHist = asDouble(twin_.m_fg_hist);
        fresh.bgHist = asDouble(twin_.m_bg_hist);
        const cv::Mat xsf = scaleSpectra(frame, centre);
        fresh.scaleNum = timesConj(cv::repeat(scaleLabel_, xsf.rows, 1), xsf);
        fresh.scaleDen = columnPower(xsf);
        return fresh;
    }

    // The merged response of a frame searched around the centre with the models.
    Detection detect(const cv::Mat& frame, cv::Point2f centre, const Areas& areas, const Models& m) {
        const std::vector<cv::Mat> X = spectra(translationPatch(frame, centre, areas));
        // One denominator for every channel, summed over them, lambda added once.
        cv::Mat den = kLambda + cv::Mat::zeros(m.den[0].size(), CV_64F);
        for (const cv::Mat& d : m.den) den += d;
        cv::Mat sum = cv::Mat::zeros(X[0].size(), CV_64FC2);
        for (size_t c = 0; c < X.size(); ++c) {
            std::vector<cv::Mat> h;
            cv::split(m.num[c], h);
            cv::Mat H;
            cv::merge(std::vector<cv::Mat>{h[0] / den, h[1] / den}, H);
            sum += timesConj(X[c], H);
        }
        cv::Mat circular, filter;
        cv::dft(sum, circular, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        circular.convertTo(circular, CV_32F);
        // The cells that the 75 x 75 displacements span, made odd, resized onto them.
        const cv::Size delta = twin_.m_norm_delta_area;
        int side = delta.width / 4;
        if (side % 2 == 0) --side;
        twin_.cropFilterResponse(circular, cv::Size(side, side), filter);
        twin_.mexResize(filter, filter, delta, "auto");

        const cv::Mat colour = colourResponse(frame, centre, areas, m);
        const cv::Mat merged = (1.0 - kMergeFactor) * asDouble(filter) + kMergeFactor * colour;
        Detection found;
        cv::minMaxLoc(merged, nullptr, &found.peak, nullptr, &found.at);
        cv::Mat others = merged.clone();
        others.at<double>(found.at) = -1.0;
        cv::minMaxLoc(others, nullptr, &found.runnerUp);
        found.filterAtPeak = filter.at<float>(found.at);
        found.colourAtPeak = colour.at<double>(found.at);
        return found;
    }

    // The index of the best scale of the frame at the centre, for the scale model.
    int bestScale(const cv::Mat& frame, cv::Point2f centre, const Models& m) {
        const cv::Mat xsf = scaleSpectra(frame, centre);
        cv::Mat products;
        cv::mulSpectrums(m.scaleNum, xsf, products, 0, false);
        cv::Mat R;
        cv::reduce(products, R, 0, cv::REDUCE_SUM);
        std::vector<cv::Mat> parts;
        cv::split(R, parts);
        const cv::Mat d = m.scaleDen + kLambda;
        cv::merge(std::vector<cv::Mat>{parts[0] / d, parts[1] / d}, R);
        cv::Mat response;
        cv::dft(R, response, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        cv::Point best;
        cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);
        return best.x;
    }

private:
    cv::Mat translationPatch(const cv::Mat& frame, cv::Point2f centre, const Areas& areas) {
        cv::Mat patch;
        twin_.getSubwindow(frame, centre, twin_.m_norm_bg_area, areas.bg, patch);
        return patch;
    }

    std::vector<cv::Mat> spectra(const cv::Mat& patch) {
        cv::Mat features;
        twin_.get_CHoG_FeatureMap(patch, "fhog", features);
        std::vector<cv::Mat> planes;
        twin_.matsplit(features, planes);
        for (cv::Mat& p : planes) cv::dft(asDouble(p), p);
        return planes;
    }

    // |X|^2 of every element.
    static cv::Mat power(const cv::Mat& X) {
        std::vector<cv::Mat> planes;
        cv::split(X, planes);
        return planes[0].mul(planes[0]) + planes[1].mul(planes[1]);
    }

    cv::Mat scaleSpectra(const cv::Mat& frame, cv::Point2f centre) {
        cv::Mat xs, xsf;
        twin_.getScaleSubwindow(frame, centre, xs);
        cv::dft(asDouble(xs), xsf, cv::DFT_ROWS);
        return xsf;
    }

    // fg / (fg + bg) of every pixel of the colour patch, averaged over every target-sized window.
    cv::Mat colourResponse(const cv::Mat& frame, cv::Point2f centre, const Areas& areas, const Models& m) {
        const cv::Size search = twin_.m_norm_pwp_search_area;
        const cv::Size cut(static_cast<int>(std::round(search.width / areas.factor)),
                           static_cast<int>(std::round(search.height / areas.factor)));
        cv::Mat patch;
        twin_.getSubwindow(frame, centre, search, cut, patch);
        cv::Mat likelihood(patch.size(), CV_64F);
        const double* fg = m.fgHist.ptr<double>();
        const double* bg = m.bgHist.ptr<double>();
        for (int i = 0; i < patch.rows; ++i) {
            for (int j = 0; j < patch.cols; ++j) {
                const cv::Vec3b p = patch.at<cv::Vec3b>(i, j);
                const int bin = (p[0] / 8) * 32 * 32 + (p[1] / 8) * 32 + p[2] / 8;
                likelihood.at<double>(i, j) = fg[bin] + bg[bin] > 0.0 ? fg[bin] / (fg[bin] + bg[bin]) : 0.0;
            }
        }
        const cv::Size window = twin_.m_norm_target_sz;
        cv::Mat S;
        cv::integral(likelihood, S, CV_64F);
        cv::Mat means(patch.rows - window.height + 1, patch.cols - window.width + 1, CV_64F);
        for (int i = 0; i < means.rows; ++i) {
            for (int j = 0; j < means.cols; ++j) {
                means.at<double>(i, j) = (S.at<double>(i + window.height, j + window.width) + S.at<double>(i, j) -
                                          S.at<double>(i, j + window.width) - S.at<double>(i + window.height, j)) /
                                         window.area();
            }
        }
        return means;
    }

    StapleProbe twin_;
    double cells_ = 0.0;
    cv::Mat label_, scaleLabel_;
};

void expectModels(const StapleProbe& tracker, const Models& expected, const char* when) {
    SCOPED_TRACE(when);
    constexpr double kTolerance = 2e-5;
    ASSERT_EQ(tracker.m_cf_num.size(), expected.num.size());
    double num = 0.0, den = 0.0;
    for (size_t c = 0; c < expected.num.size(); ++c) {
        num = std::max(num, relativeDifference(asDouble(tracker.m_cf_num[c]), expected.num[c]));
        den = std::max(den, relativeDifference(asDouble(tracker.m_cf_den[c]), expected.den[c]));
    }
    EXPECT_LT(num, kTolerance) << "filter numerator";
    EXPECT_LT(den, kTolerance) << "filter denominator";
    EXPECT_LT(relativeDifference(asDouble(tracker.m_fg_hist), expected.fgHist), kTolerance) << "foreground histogram";
    EXPECT_LT(relativeDifference(asDouble(tracker.m_bg_hist), expected.bgHist), kTolerance) << "background histogram";
    EXPECT_LT(relativeDifference(asDouble(tracker.m_scale_num), expected.scaleNum), kTolerance) << "scale numerator";
    EXPECT_LT(relativeDifference(asDouble(tracker.m_scale_den), expected.scaleDen), kTolerance) << "scale denominator";
}

Models blended(const Models& model, const Models& fresh) {
    Models out;
    for (size_t c = 0; c < model.num.size(); ++c) {
        out.num.push_back(blend(model.num[c], fresh.num[c], kFilterRate));
        out.den.push_back(blend(model.den[c], fresh.den[c], kFilterRate));
    }
    out.fgHist = blend(model.fgHist, fresh.fgHist, kHistogramRate);
    out.bgHist = blend(model.bgHist, fresh.bgHist, kHistogramRate);
    out.scaleNum = blend(model.scaleNum, fresh.scaleNum, kScaleRate);
    out.scaleDen = blend(model.scaleDen, fresh.scaleDen, kScaleRate);
    return out;
}

// The first frame's centre and areas of the fixture: a = (40 + 40) / 2 halved, background
// 60 x 60, foreground 40 - 0.2 x 20 = 36.
const cv::Point2f kStart(80.0f, 60.0f);
const Areas kInitAreas{{60, 60}, {36, 36}, {40, 40}, std::sqrt(22500.0 / 3600.0)};

// Where the merged peak moves the centre: whole normalised pixels from the middle of the 75 x 75
// displacements.
cv::Point2f movedCentre(cv::Point2f centre, const Detection& found, double factor) {
    const int middle = (75 + 1) / 2 - 1;
    return cv::Point2f(centre.x + static_cast<float>((found.at.x - middle) / factor),
                       centre.y + static_cast<float>((found.at.y - middle) / factor));
}

TEST(StapleStep, InitTrackAndUpdateGiveTheModelsThePeakAndTheBox) {
    const cv::Mat frame0 = firstFrame();
    const cv::Mat frame1 = changedFrame(frame0, {3, -2}, 43, 0.3);
    const cv::Mat frame2 = changedFrame(frame0, {-4, 5}, 44, 0.6);
    ExpectedStaple expected(frame0, kBox);

    // init: every model is the first frame's.
    StapleProbe tracker;
    initQuietly(tracker, frame0, kBox);
    ASSERT_EQ(tracker.m_norm_delta_area, cv::Size(75, 75));
    const Models first = expected.sample(frame0, kStart, kInitAreas);
    EXPECT_EQ(tracker.m_pos, kStart);
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);
    expectModels(tracker, first, "after init");

    // The tracked frame: the search at the old centre with the first models.
    const Detection found = expected.detect(frame1, kStart, kInitAreas, first);
    // The fixture tells the merge apart: one clear peak, where the two responses differ.
    ASSERT_GT(found.peak - found.runnerUp, 1e-4);
    ASSERT_GT(std::abs(found.filterAtPeak - found.colourAtPeak), 0.05);
    const cv::Point2f moved = movedCentre(kStart, found, kInitAreas.factor);
    ASSERT_NE(moved, kStart);
    // The scale filter keeps the size on this frame...
    ASSERT_EQ(expected.bestScale(frame1, moved, first), kScales / 2);
    // ... but the step measures the areas anew without halving: a = 40, background 80 x 80,
    // foreground 40 - 0.2 x 40 = 32, 1.875 normalised pixels per image pixel.
    const Areas trackedAreas{{80, 80}, {32, 32}, {40, 40}, std::sqrt(22500.0 / 6400.0)};

    cv::Rect box;
    const float peak = tracker.processFrame(frame1, box);
    EXPECT_NEAR(peak, found.peak, 1e-6);
    EXPECT_EQ(tracker.getPeakVal(), peak);
    EXPECT_NEAR(tracker.m_pos.x, moved.x, 1e-4);
    EXPECT_NEAR(tracker.m_pos.y, moved.y, 1e-4);
    EXPECT_EQ(box, nearestEvenBox(cv::Rect2d(moved.x - 20.0, moved.y - 20.0, 40, 40)));
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.m_target_sz, trackedAreas.target);
    EXPECT_EQ(tracker.m_bg_area, trackedAreas.bg);
    EXPECT_EQ(tracker.m_fg_area, trackedAreas.fg);
    EXPECT_FLOAT_EQ(tracker.m_area_resize_factor, static_cast<float>(trackedAreas.factor));
    const Models second = blended(first, expected.sample(frame1, moved, trackedAreas));
    expectModels(tracker, second, "after a tracked frame");

    // update: one more training at the stored centre; the box passed is not read.
    const cv::Point2f centre = tracker.m_pos;
    const cv::Rect2f reported = tracker.m_box;
    tracker.update(frame2, cv::Rect(5, 5, 90, 20));
    EXPECT_EQ(tracker.m_pos, centre);
    EXPECT_EQ(tracker.m_box, reported);
    EXPECT_EQ(tracker.getPeakVal(), peak);
    EXPECT_EQ(tracker.getScale(), 1.0f);
    expectModels(tracker, blended(second, expected.sample(frame2, centre, trackedAreas)), "after an update");
}

// The scene zoomed about the target's centre: the scale filter asks for a larger or a smaller
// factor than the bounds of the case allow, and the step sets the bound exactly.
TEST(StapleStep, TheScaleStepClampsTheFactorToItsBounds) {
    struct Case {
        const char* name;
        double zoom;
        float lowest, highest;
    };
    const Case cases[] = {
        {"growing past the largest factor", 1.12, 0.5f, 1.01f},
        {"shrinking past the smallest factor", 0.88, 0.99f, 2.0f},
    };
    const cv::Mat frame0 = firstFrame();
    ExpectedStaple expected(frame0, kBox);
    const Models first = expected.sample(frame0, kStart, kInitAreas);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat zoom =
            (cv::Mat_<double>(2, 3) << c.zoom, 0, (1 - c.zoom) * kStart.x, 0, c.zoom, (1 - c.zoom) * kStart.y);
        cv::Mat frame1;
        cv::warpAffine(frame0, frame1, zoom, frame0.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        // Unclamped, the best of the 33 scales (1.02^16 down to 1.02^-16) passes the bound.
        const cv::Point2f moved =
            movedCentre(kStart, expected.detect(frame1, kStart, kInitAreas, first), kInitAreas.factor);
        const double unclamped = std::pow(kScaleStep, kScales / 2 - expected.bestScale(frame1, moved, first));
        ASSERT_TRUE(unclamped > c.highest || unclamped < c.lowest) << unclamped;

        StapleProbe tracker;
        initQuietly(tracker, frame0, kBox);
        tracker.m_min_scale_factor = c.lowest;
        tracker.m_max_scale_factor = c.highest;
        cv::Rect box;
        tracker.processFrame(frame1, box);
        EXPECT_EQ(tracker.getScale(), unclamped > c.highest ? c.highest : c.lowest);
    }
}

// A centre far off the frame is pulled back until one column and one row of the box stay on it:
// the centre ends half a target side past the first or the last pixel.
TEST(StapleStep, TheStepKeepsTheBoxOnTheFrame) {
    struct Case {
        cv::Point2f from, to;
    };
    const Case cases[] = {
        {{-100.0f, -100.0f}, {1.0f - 20.0f, 1.0f - 20.0f}},
        {{500.0f, 400.0f}, {159.0f + 20.0f, 119.0f + 20.0f}},
    };
    const cv::Mat frame = firstFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from);
        StapleProbe tracker;
        initQuietly(tracker, frame, kBox);
        tracker.m_pos = c.from;
        cv::Rect box;
        tracker.processFrame(frame, box);
        EXPECT_EQ(tracker.m_pos, c.to);
        EXPECT_EQ((box & cv::Rect(cv::Point(), kFrame)).area(), 1) << box;
    }
}

// The bounds of the scale factor: 1.02^ceil(log(max(5 / background height, 5 / background
// width)) / log 1.02) and 1.02^floor(log(min(rows / target height, columns / target width)) /
// log 1.02). The exponents' fractions tell floor, ceil and rounding apart, and the unequal
// sides tell the minimum from the maximum and the rows from the columns.
TEST(StapleStep, ScaleBoundsFollowTheBackgroundAndTheFrame) {
    struct Case {
        cv::Size box;
        int lowestPower, highestPower;
    };
    const Case cases[] = {
        {{100, 60}, -151, 93},  // background 140 x 100: -151.28; min(480 / 60, 640 / 100): 93.74
        {{60, 100}, -151, 79},  // 100 x 140: -151.28; min(480 / 100, 640 / 60): 79.21
        {{110, 70}, -157, 88},  // 154 x 114: -157.90; min(480 / 70, 640 / 110): 88.93
    };
    const cv::Size vga(640, 480);
    const cv::Mat frame = texturedFrame(vga, 45);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box);
        StapleProbe tracker;
        initQuietly(tracker, frame, cv::Rect(cv::Point(270, 200), c.box));
        // The step is a float; a neighbouring power is 2 % away.
        const double step = static_cast<double>(static_cast<float>(kScaleStep));
        EXPECT_NEAR(tracker.m_min_scale_factor / std::pow(step, c.lowestPower), 1.0, 1e-5);
        EXPECT_NEAR(tracker.m_max_scale_factor / std::pow(step, c.highestPower), 1.0, 1e-5);
    }
}

// The normalised target is (|0.75 Nw - 0.25 Nh|, |0.75 Nh - 0.25 Nw|) of the normalised
// background, each rounded half up: the quarters .25, .5 (on an even and an odd whole part)
// and .75 tell rounding half up from half to even, from the floor and from the ceiling.
TEST(StapleStep, TheNormalisedTargetRoundsHalfUp) {
    struct Case {
        cv::Size box, normBg, normTarget;
    };
    const Case cases[] = {
        {{20, 27}, {136, 166}, {61, 91}},  // 60.5, 90.5
        {{22, 29}, {137, 165}, {62, 90}},  // 61.5, 89.5
        {{30, 28}, {154, 147}, {79, 72}},  // 78.75, 71.75
        {{29, 20}, {170, 133}, {94, 57}},  // 94.25, 57.25
    };
    const cv::Size vga(640, 480);
    const cv::Mat frame = texturedFrame(vga, 46);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box);
        StapleProbe tracker;
        initQuietly(tracker, frame, cv::Rect(cv::Point(300, 220), c.box));
        EXPECT_EQ(tracker.m_norm_bg_area, c.normBg);
        EXPECT_EQ(tracker.m_norm_target_sz, c.normTarget);
    }
}

}  // namespace
