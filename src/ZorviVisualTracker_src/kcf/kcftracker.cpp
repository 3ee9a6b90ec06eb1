// Construction, release, and the tracking operations init, update and processFrame. The filter
// is in kcftracker_filter.cpp, the features and windows in kcftracker_features.cpp.
#include "kcf/kcftracker.h"

#include "toolkit/fhog_rev.h"
#include "toolkit/frameinput.h"
#include "toolkit/recttools.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The nearest int, halves to even (10.5 gives 10, 11.5 gives 12), saturated at the ends of the
// int range so that a box grown without bound still converts to a defined value.
int nearestEven(float v) {
    const double rounded = std::nearbyint(static_cast<double>(v));
    if (!(rounded > INT_MIN)) return INT_MIN;
    if (!(rounded < INT_MAX)) return INT_MAX;
    return static_cast<int>(rounded);
}

cv::Rect_<float> toFloatBox(const cv::Rect& box) {
    return cv::Rect_<float>(static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                            static_cast<float>(box.height));
}

bool isFinite(const cv::Rect_<float>& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

KCFTracker::KCFTracker()
    : m_learningRate(0.012f),
      m_kernelSigma(0.6f),
      m_lambda(0.0001f),
      m_cellSize(4),
      m_templateAlign(8),
      m_cellArea(16),
      m_padding(2.5f),
      m_outputSigmaFactor(0.125f),
      m_templateSide(96),
      m_scaleStep(1.05f),
      m_scaleWeight(0.95f),
      m_peakValue(0.0f),
      m_roi(0.0f, 0.0f, 0.0f, 0.0f),
      m_patchSize{0, 0, 0},
      m_templateSize(0, 0),
      m_scale(1.0f),
      m_useHog(true),
      m_useLab(false),
      m_holdsHogTables(false),
      m_featureSpectraOf(nullptr) {
    Init_fhog(m_cellSize);
    m_holdsHogTables = true;
}

KCFTracker::~KCFTracker() { OnRelease(); }

void KCFTracker::OnRelease() {
    if (!m_holdsHogTables) return;
    m_holdsHogTables = false;
    Release_fhog();
}

float KCFTracker::getScale() const { return m_scale; }

float KCFTracker::getPeakVal() const { return m_peakValue; }

bool KCFTracker::getCorrelationStatus() const { return true; }

bool KCFTracker::hasModel() const { return !m_alphaSpectrum.empty(); }

void KCFTracker::dropModel() {
    m_alphaSpectrum.release();
    m_labelSpectrum.release();
    m_template.release();
    m_window.release();
    m_templateSpectraSource.release();
    m_featureSpectraOf = nullptr;
    m_roi = cv::Rect_<float>(0.0f, 0.0f, 0.0f, 0.0f);
    m_patchSize = {0, 0, 0};
    m_templateSize = cv::Size(0, 0);
    m_scale = 1.0f;
}

void KCFTracker::init(cv::Mat frame, cv::Rect& box) {
    dropModel();
    if (!isReadableFrame(frame) || box.width <= 0 || box.height <= 0) return;
    m_roi = toFloatBox(box);
    m_template = getFeatures(frame, true, 1.0f);
    if (m_template.empty()) {
        dropModel();
        return;
    }
    m_labelSpectrum = createGaussianPeak(m_patchSize.rows, m_patchSize.cols);
    m_alphaSpectrum = cv::Mat::zeros(m_patchSize.rows, m_patchSize.cols, CV_32FC2);
    train(m_template, 1.0f);
}

void KCFTracker::update(cv::Mat frame, cv::Rect& box) {
    if (!hasModel() || !isReadableFrame(frame) || box.width <= 0 || box.height <= 0) return;
    m_roi = toFloatBox(box);
    const cv::Mat x = getFeatures(frame, false, 1.0f);
    train(x, m_learningRate);
}

float KCFTracker::processFrame(cv::Mat frame, cv::Rect& box) {
    if (!hasModel() || !isReadableFrame(frame)) {
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    // A peak or a box that is not finite leaves the tracker as this frame found it.
    const cv::Rect_<float> roiBefore = m_roi;
    const float scaleBefore = m_scale;

    RectTools::clampBeforeDetection(m_roi, frame.size());
    const float cx = m_roi.x + m_roi.width * 0.5f;
    const float cy = m_roi.y + m_roi.height * 0.5f;

    float peak = 0.0f;
    cv::Point2f res = detect(m_template, getFeatures(frame, false, 1.0f), peak);
    if (m_scaleStep != 1.0f) {
        // The smaller scale first; the larger one is sampled around the box that test left.
        tryScale(frame, true, res, peak);
        tryScale(frame, false, res, peak);
    }

    // The centre found before the scale search stays through a change of size.
    m_roi.x = (cx - m_roi.width * 0.5f) + res.x * m_cellSize * m_scale;
    m_roi.y = (cy - m_roi.height * 0.5f) + res.y * m_cellSize * m_scale;
    // A displacement that is not finite makes the box so too, as does a scale grown or shrunk
    // without bound.
    if (!std::isfinite(peak) || !isFinite(m_roi)) {
        m_roi = roiBefore;
        m_scale = scaleBefore;
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    RectTools::clampAfterMove(m_roi, frame.size());

    train(getFeatures(frame, false, 1.0f), m_learningRate);

    writeBox(box);
    // A box shrunk below half a pixel is still reported with a pixel a side; rounding, a frame
    // one pixel across, or a box too large for a float to hold whole pixels can leave it just
    // beside the frame after the clamps.
    box.width = std::max(box.width, 1);
    box.height = std::max(box.height, 1);
    box = RectTools::touchingFrame(box, frame.size());
    m_peakValue = peak;
    return peak;
}

void KCFTracker::writeBox(cv::Rect& box) const {
    box = cv::Rect(nearestEven(m_roi.x), nearestEven(m_roi.y), nearestEven(m_roi.width), nearestEven(m_roi.height));
}

void KCFTracker::tryScale(const cv::Mat& frame, bool smaller, cv::Point2f& res, float& peak) {
    float scaledPeak = 0.0f;
    const float factor = smaller ? 1.0f / m_scaleStep : m_scaleStep;
    const cv::Point2f scaledRes = detect(m_template, getFeatures(frame, false, factor), scaledPeak);
    if (!(m_scaleWeight * scaledPeak > peak)) return;
    res = scaledRes;
    peak = scaledPeak;
    // Divided rather than multiplied by the reciprocal, so that a shrink and a growth cancel as
    // closely as floats allow.
    if (smaller) {
        m_scale /= m_scaleStep;
        m_roi.width /= m_scaleStep;
        m_roi.height /= m_scaleStep;
    } else {
        m_scale *= m_scaleStep;
        m_roi.width *= m_scaleStep;
        m_roi.height *= m_scaleStep;
    }
}

