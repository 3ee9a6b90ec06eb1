// Construction, init, update and the tracking step with its decisions and its scale sections.
// The filter is in CorrelationTracker_core.cpp, the features in CorrelationTracker_features.cpp.
#include "kcf/CorrelationTracker.h"

#include "toolkit/frameinput.h"
#include "toolkit/labdata.h"
#include "toolkit/recttools.h"
#include "toolkit/sections.h"

#include <cmath>
#include <cstdio>

namespace {

// Peaks of the step.
constexpr float kRecoveryPeak = 0.2f;    // first-frame peak that ends a loss; below it loss test A may fire
constexpr float kPeakLead = 0.5f;        // loss test A: the current peak leads the first-frame one by more
constexpr float kWeakPeak = 0.08f;       // loss test B, and the least peak the step goes on with
constexpr float kPullRate = 0.1f;        // rate of the pull toward the first-frame model
constexpr float kSmallestScaleRatio = 0.55f;  // m_scale / m_initScale bounds, both exclusive
constexpr float kLargestScaleRatio = 1.85f;
constexpr float kCurrentTrainingPeak = 0.15f;
constexpr float kFirstFrameTrainingPeak = 0.3f;
constexpr float kUpdateRate = 0.01f;  // both models' rate in update

}  // namespace

CCorrelationTracker::CCorrelationTracker()
    : m_colourIdTable(g_rgb2id),
      m_featureFunc(&CCorrelationTracker::get_HoG_CN_Features),
      m_windowFunc(&KCFTracker::createHammingMats) {
    m_learningRate = 0.015f;
    m_kernelSigma = 0.4f;
    m_useLab = true;
    m_cellArea = m_cellSize * m_cellSize;
    // Only the row count is read: the number of colour-id rows.
    m_labCentroids = cv::Mat(16, 3, CV_32F, &g_data[0][0]);
}

CCorrelationTracker::~CCorrelationTracker() { OnRelease(); }

bool CCorrelationTracker::getCorrelationStatus() const { return m_correlationStatus; }

// ---------------------------------------------------------------------------------------------
// Decisions

bool CCorrelationTracker::staysLost(float firstFramePeak) { return !(firstFramePeak >= kRecoveryPeak); }

bool CCorrelationTracker::isLoss(float peak, float firstFramePeak) {
    const bool testA = peak - firstFramePeak > kPeakLead && firstFramePeak < kRecoveryPeak;
    const bool testB = peak < kWeakPeak && firstFramePeak < kWeakPeak;
    return testA || testB;
}

bool CCorrelationTracker::pullsToFirstFrame(float peak, float firstFramePeak) const {
    return m_scaleWeight * firstFramePeak > peak && firstFramePeak > kRecoveryPeak;
}

// A peak that is not finite would move the box by a displacement that is not a number.
bool CCorrelationTracker::holdsTarget(float peak) { return peak > kWeakPeak && std::isfinite(peak); }

// Both candidates are weighed against the same peak; the smaller scale is looked at first.
int CCorrelationTracker::chooseScale(float peak, float smallerPeak, float largerPeak, float ratio) const {
    if (m_scaleWeight * smallerPeak > peak && ratio > kSmallestScaleRatio) return -1;
    if (m_scaleWeight * largerPeak > peak && ratio < kLargestScaleRatio) return 1;
    return 0;
}

bool CCorrelationTracker::trainsCurrentModel(float peak) { return peak > kCurrentTrainingPeak; }

bool CCorrelationTracker::trainsFirstFrameModel(float peak) { return peak > kFirstFrameTrainingPeak; }

// ---------------------------------------------------------------------------------------------
// Input checks and the model

// Set last by init, so that an init that failed midway leaves no model.
bool CCorrelationTracker::hasFirstFrameModel() const { return !m_alphaSpectrumT0.empty(); }

void CCorrelationTracker::dropModel() {
    KCFTracker::dropModel();
    m_currentSpectra = HalfSpectra();
    m_templateT0.release();
    m_firstFrameSpectra = HalfSpectra();
    m_alphaSpectrumT0.release();
    m_correlationStatus = false;
}

// ---------------------------------------------------------------------------------------------
// init and update

void CCorrelationTracker::init(cv::Mat frame, cv::Rect& box) {
    dropModel();
    if (!isReadableFrame(frame) || !boxMeetsFrame(box, frame.size())) return;
    m_roi = cv::Rect_<float>(box);
    // Empty when the geometry refuses the box (a grid of too few cells).
    const cv::Mat features = (this->*m_featureFunc)(frame, true, 1.0f);
    if (features.empty()) return;

    m_template = features;
    m_labelSpectrum = createGaussianPeak(m_patchSize.rows, m_patchSize.cols);
    m_alphaSpectrum = cv::Mat::zeros(m_patchSize.rows, m_patchSize.cols, CV_32FC2);
    // Rate 1 replaces the model; the spectra it blends from must have the template's layout.
    m_currentSpectra = spectraOf(m_template);
    train(m_template, 1.0f);
    m_templateT0 = m_template.clone();
    m_firstFrameSpectra = m_currentSpectra;
    m_alphaSpectrumT0 = m_alphaSpectrum.clone();
    m_initScale = m_scale;
    m_correlationStatus = true;
}

void CCorrelationTracker::update(cv::Mat frame, cv::Rect& box) {
    if (!hasFirstFrameModel() || !isReadableFrame(frame) || !boxMeetsFrame(box, frame.size())) return;
    // A loss zeroed the box; the size to keep is the one last held.
    if (!m_correlationStatus) m_roi = cv::Rect_<float>(m_lastRect);
    if (m_roi.width == static_cast<float>(box.width) && m_roi.height == static_cast<float>(box.height)) {
        m_roi = cv::Rect_<float>(box);
    } else {
        m_roi.x = std::trunc(box.x + box.width * 0.5f - (m_roi.width + 1) * 0.5f);
        m_roi.y = std::trunc(box.y + box.height * 0.5f - (m_roi.height + 1) * 0.5f);
    }
    const cv::Mat x = (this->*m_featureFunc)(frame, false, 1.0f);
    // Through the virtual train, so that a derived tracker's training takes part; the
    // first-frame model solves the same regression again.
    train(x, kUpdateRate);
    update_tmpl_t0(x, kUpdateRate);
    m_correlationStatus = true;
}

// ---------------------------------------------------------------------------------------------
// The tracking step

float CCorrelationTracker::declareLoss(cv::Rect& box, float peak) {
    m_correlationStatus = false;
    m_roi = cv::Rect_<float>(0, 0, 0, 0);
    box = cv::Rect(0, 0, 0, 0);
    return std::isfinite(peak) ? peak : 0.0f;
}

CCorrelationTracker::ScaleCandidate CCorrelationTracker::detectAtScale(const cv::Mat& frame, float factor) {
    const cv::Mat x = (this->*m_featureFunc)(frame, false, factor);
    // A transform of its own: the tracker's keeps working memory that the other section would share.
    HalfSpectraTransform transform;
    HalfSpectra spectra;
    featureSpectra(x, transform, spectra);
    ScaleCandidate candidate;
    candidate.displacement = detectSpectra(m_currentSpectra, spectra, m_alphaSpectrum, candidate.peak);
    return candidate;
}

// The sections only read the tracker; each writes its own candidate.
void CCorrelationTracker::searchScales(const cv::Mat& frame, ScaleCandidate& smaller, ScaleCandidate& larger) {
    const float smallerFactor = 1.0f / m_scaleStep;
    const float largerFactor = m_scaleStep;
    m_inScaleSections = true;
    try {
        SectionTools::runTwoSections([&] { smaller = detectAtScale(frame, smallerFactor); },
                                     [&] { larger = detectAtScale(frame, largerFactor); });
    } catch (...) {
        m_inScaleSections = false;
        throw;
    }
    m_inScaleSections = false;
}

float CCorrelationTracker::processFrame(cv::Mat frame, cv::Rect& box) {
    if (!hasFirstFrameModel() || !isReadableFrame(frame)) {
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    if (m_correlationStatus) {
        writeBox(m_lastRect);
    } else {
        m_roi = cv::Rect_<float>(m_lastRect);
    }
    RectTools::clampBeforeDetection(m_roi, frame.size());

    // One extraction serves the first-frame and the current detection.
    const HalfSpectra xSpectra = spectraOf((this->*m_featureFunc)(frame, false, 1.0f));
    float p0 = 0.0f;
    cv::Point2f d0;
    if (!m_correlationStatus) {
        d0 = detectSpectra(m_firstFrameSpectra, xSpectra, m_alphaSpectrumT0, p0);
        if (staysLost(p0)) {
            std::printf("Peak Value(t0) = %f\n", p0);
            return declareLoss(box, p0);
        }
        // Recovery: the current model starts again from the first-frame model.
        m_template = m_templateT0.clone();
        m_currentSpectra = m_firstFrameSpectra;
        m_alphaSpectrum = m_alphaSpectrumT0.clone();
    } else {
        // The first-frame template under the current coefficients.
        d0 = detectSpectra(m_firstFrameSpectra, xSpectra, m_alphaSpectrum, p0);
    }
    float p = 0.0f;
    cv::Point2f d = detectSpectra(m_currentSpectra, xSpectra, m_alphaSpectrum, p);

    if (isLoss(p, p0)) return declareLoss(box, p0);
    if (pullsToFirstFrame(p, p0)) {
        trainByt0(kPullRate);
        p = p0;
        d = d0;
        std::printf("Updated Peak Value = %f, Peak Value(t0) = %f\n", p, p0);
    }
    if (!holdsTarget(p)) return declareLoss(box, p);

    const float cx = m_roi.x + m_roi.width * 0.5f;
    const float cy = m_roi.y + m_roi.height * 0.5f;
    if (m_scaleStep != 1.0f) {
        const float ratio = m_scale / m_initScale;
        ScaleCandidate smaller, larger;
        searchScales(frame, smaller, larger);
        const int step = chooseScale(p, smaller.peak, larger.peak, ratio);
        if (step < 0) {
            m_scale /= m_scaleStep;
            m_roi.width /= m_scaleStep;
            m_roi.height /= m_scaleStep;
            d = smaller.displacement;
            p = smaller.peak;
        } else if (step > 0) {
            m_scale *= m_scaleStep;
            m_roi.width *= m_scaleStep;
            m_roi.height *= m_scaleStep;
            d = larger.displacement;
            p = larger.peak;
        }
    }
    m_roi.x = cx - m_roi.width * 0.5f + d.x * m_cellSize * m_scale;
    m_roi.y = cy - m_roi.height * 0.5f + d.y * m_cellSize * m_scale;
    RectTools::clampAfterMove(m_roi, frame.size());

    if (trainsCurrentModel(p)) {
        learn((this->*m_featureFunc)(frame, false, 1.0f), m_learningRate,
              trainsFirstFrameModel(p) ? kFirstFrameLearningRate : 0.0f);
    }
    m_correlationStatus = true;
    writeBox(box);
    box = RectTools::touchingFrame(box, frame.size());
    return p;
}
