// The tracking step (verification against the first-frame model, loss tests, pull-back, one
// smaller and one larger scale, move and training) and the re-detection over the four windows.
#include "contentaware/ContentAwareTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The verification of the current template by the first-frame model.
constexpr float kVerificationThreshold = 0.4f;
constexpr float kPullBackRate = 0.1f;
constexpr float kFirstFrameUpdateRate = 0.01f;
constexpr float kRedetectionRate = 0.1f;
// The scale ratio bounds of the smaller and the larger candidate.
constexpr float kSmallestRatio = 0.55f;
constexpr float kLargestRatio = 1.85f;

bool isFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decisions on the peaks. A peak that is not a number passes no test: it can only mean loss.

bool CContentAwareTracker::verificationFails(float peak) const { return !(peak >= kVerificationThreshold); }

CContentAwareTracker::LossDecision CContentAwareTracker::decideLoss(float pt, float pt0) const {
    const stCFTrackParam& p = m_stTrackParam;
    if (!std::isfinite(pt) || !std::isfinite(pt0)) return {StepVerdict::Lost, 0.0f};
    if (pt - pt0 > p.driftThreshold && pt0 < p.refPeakThreshold) return {StepVerdict::Lost, pt0};
    if (pt < p.lostThreshold && pt0 < p.lostThreshold) return {StepVerdict::Lost, pt0};
    if (m_scaleWeight * pt0 > pt) {
        if (pt0 > p.refPeakThreshold) return {StepVerdict::PullBack, pt0};
        return {StepVerdict::Lost, pt};
    }
    if (!(pt0 > p.refPeakThreshold)) return {StepVerdict::Lost, pt};
    return {StepVerdict::Track, pt};
}

// Of the candidates that pass their own test, the one with the higher peak; a tie goes to the
// smaller.
int CContentAwareTracker::chooseScale(const ScaleCandidates& c, float pt0) const {
    const bool smaller = m_scaleWeight * c.smallerPeak > pt0 && c.ratio > kSmallestRatio;
    const bool larger = m_scaleWeight * c.largerPeak > pt0 && c.ratio < kLargestRatio;
    if (smaller && larger) return c.largerPeak > c.smallerPeak ? 1 : -1;
    if (smaller) return -1;
    return larger ? 1 : 0;
}

bool CContentAwareTracker::learnsCurrentModel(float pt) const { return pt > m_stTrackParam.updateThreshold; }

// Only a frame the current model learns may teach the first-frame model.
bool CContentAwareTracker::learnsFirstFrameModel(float pt) const {
    return learnsCurrentModel(pt) && pt > m_stTrackParam.refUpdateThreshold;
}

// The first window whose peak is above every earlier one and above 0; -1 when none is.
int CContentAwareTracker::bestWindow(const float peaks[4], float& best) {
    best = 0.0f;
    int index = -1;
    for (int k = 0; k < 4; ++k) {
        if (peaks[k] > best) {
            best = peaks[k];
            index = k;
        }
    }
    return index;
}

// A window must have won (a positive peak), whatever the client set the threshold to.
bool CContentAwareTracker::redetectionSucceeds(int bestIndex, float best) const {
    return bestIndex >= 0 && best >= m_stTrackParam.redetectThreshold;
}

// ---------------------------------------------------------------------------------------------
// Box helpers

void CContentAwareTracker::clampBeforeDetection(const cv::Size& frame) {
    const float cols = static_cast<float>(frame.width);
    const float rows = static_cast<float>(frame.height);
    if (m_roi.x + m_roi.width <= 0) m_roi.x = 1 - m_roi.width;
    if (m_roi.y + m_roi.height <= 0) m_roi.y = 1 - m_roi.height;
    if (m_roi.x >= cols - 1) m_roi.x = cols - 2;
    if (m_roi.y >= rows - 1) m_roi.y = rows - 2;
}

// The box written from m_roi must meet the frame: a box left or above it is judged by its
// rounded edges, as it is written, and a frame of one column or row has no room for the pull
// to 2 - width, so the box then starts on that column or row.
void CContentAwareTracker::clampAfterMove(const cv::Size& frame) {
    const float cols = static_cast<float>(frame.width);
    const float rows = static_cast<float>(frame.height);
    if (m_roi.x >= cols - 1) m_roi.x = cols - 1;
    if (m_roi.y >= rows - 1) m_roi.y = rows - 1;
    if (std::lrint(m_roi.x) + std::lrint(m_roi.width) <= 0) m_roi.x = std::min(2 - m_roi.width, cols - 1);
    if (std::lrint(m_roi.y) + std::lrint(m_roi.height) <= 0) m_roi.y = std::min(2 - m_roi.height, rows - 1);
}

// Template pixels per unit of a peak offset: a cell in the cell layout, one pixel in the raw
// layout, whose grid is the template itself.
float CContentAwareTracker::moveUnit() const { return m_modelCellLayout ? static_cast<float>(m_cellSize) : 1.0f; }

// Features of the frame with the model's window, through the selected extraction; none when
// they do not fit the model (a client rebuilt the template geometry since init).
cv::Mat CContentAwareTracker::modelFeatures(const cv::Mat& frame, float factor, bool flag) {
    const cv::Mat x = (this->*m_getImgFeatures)(frame, false, factor, flag);
    return fitsModel(x) ? x : cv::Mat();
}

// ---------------------------------------------------------------------------------------------
// The step

float CContentAwareTracker::processFrame(const cv::Mat& frame, cv::Rect& box) {
    cv::Mat image;
    if (!m_hasModel || !prepareFrame(frame, image)) {
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    placeRedetectGridsFor(image);
    if (m_correlationStatus) {
        writeBox(m_lastRect);
    } else {
        m_roi = cv::Rect_<float>(m_lastRect);
    }
    clampBeforeDetection(image.size());

    const float verification =
        detectWith(m_templateT0Spectra, m_templateT0, spectraOf(m_templateSpectra, m_template), m_alphaSpectrumT0).peak;
    std::printf("Verification Peak Value(t0) = %f\n", verification);
    if (verificationFails(verification)) m_correlationStatus = false;

    const cv::Mat x = modelFeatures(image, 1.0f, true);
    if (!m_correlationStatus || x.empty()) return ReDetecting(image, box);

    const ChannelSpectra xSpectra = spectraOf(x, m_modelGrid);
    const Detection first = detectWith(m_templateT0Spectra, m_templateT0, xSpectra, m_alphaSpectrum);
    Detection current = detectWith(m_templateSpectra, m_template, xSpectra, m_alphaSpectrum);
    LossDecision decision = decideLoss(current.peak, first.peak);
    if (!isFinite(first.offset) || !isFinite(current.offset)) decision = {StepVerdict::Lost, 0.0f};
    if (decision.verdict == StepVerdict::Lost) {
        std::printf("Peak Value(t0), Peak Value(t) = %f, %f\n", first.peak, current.peak);
        declareLoss(box);
        return decision.returned;
    }
    if (decision.verdict == StepVerdict::PullBack) {
        trainByt0(kPullBackRate);
        current = first;
        std::printf("Updated Peak Value = %f, Peak Value(t0) = %f\n", first.peak, first.peak);
    }
    const float pt = current.peak;

    const float cx = m_roi.x + 0.5f * m_roi.width;
    const float cy = m_roi.y + 0.5f * m_roi.height;
    if (m_scaleStep != 1.0f && !searchScale(image, first.peak, pt)) {
        std::printf("Peak Value(t0), Peak Value(t) = %f, %f\n", first.peak, pt);
        declareLoss(box);
        return 0.0f;
    }

    const float unit = moveUnit();
    m_roi.x = (cx - 0.5f * m_roi.width) + current.offset.x * unit * m_scale;
    m_roi.y = (cy - 0.5f * m_roi.height) + unit * current.offset.y * m_scale;
    clampAfterMove(image.size());

    // The features at the moved box serve only training, and the first-frame model learns only
    // from frames the current model learns, so a step that learns nothing extracts none.
    if (learnsCurrentModel(pt)) {
        const cv::Mat moved = modelFeatures(image, 1.0f, false);
        train(moved, m_learningRate);
        if (learnsFirstFrameModel(pt)) update_tmpl_t0(moved, kFirstFrameUpdateRate);
    }
    m_correlationStatus = true;
    writeBox(box);
    return pt;
}

// Both candidates are cut at the centre and the scale the step started with; at most one is
// applied. False when a candidate's peak is not a number.
bool CContentAwareTracker::searchScale(const cv::Mat& image, float pt0, float pt) {
    // The first-frame template seen through the current coefficients, as in the step itself.
    auto firstFramePeak = [this](const cv::Mat& x) {
        if (x.empty()) return 0.0f;
        return detectWith(m_templateT0Spectra, m_templateT0, spectraOf(x, m_modelGrid), m_alphaSpectrum).peak;
    };
    ScaleCandidates c;
    c.ratio = m_scale / m_initScale;
    const cv::Mat smaller = modelFeatures(image, 1.0f / m_scaleStep, false);
    const cv::Mat larger = modelFeatures(image, m_scaleStep, false);
    c.smallerPeak = firstFramePeak(smaller);
    c.largerPeak = firstFramePeak(larger);
    if (!std::isfinite(c.smallerPeak) || !std::isfinite(c.largerPeak)) return false;
    const int choice = chooseScale(c, pt0);
    if (choice < 0) {
        m_scale /= m_scaleStep;
        m_roi.width /= m_scaleStep;
        m_roi.height /= m_scaleStep;
    } else if (choice > 0) {
        m_scale *= m_scaleStep;
        m_roi.width *= m_scaleStep;
        m_roi.height *= m_scaleStep;
    }
    std::printf("Peak Values[s,t,t0,t1,t2] = %f, %f, %f, %f, %f \n", c.ratio, pt, pt0, c.smallerPeak, c.largerPeak);
    return true;
}

float CContentAwareTracker::ReDetecting(const cv::Mat& frame, cv::Rect& box) {
    cv::Mat image;
    if (!m_hasModel || !prepareFrame(frame, image)) {
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    placeRedetectGridsFor(image);
    std::printf("================================================\n");
    std::printf("************   Run Redetection   ***************\n");
    std::printf("================================================\n");

    float peaks[4];
    cv::Point2f offsets[4];
    cv::Rect boxes[4];
    for (int k = 0; k < 4; ++k) {
        m_roi = cv::Rect_<float>(m_redetectGrids[k]);
        const cv::Mat xk = modelFeatures(image, 1.0f, true);
        const Detection d = xk.empty() ? Detection()
                                       : detectWith(m_templateT0Spectra, m_templateT0, spectraOf(xk, m_modelGrid),
                                                    m_alphaSpectrumT0);
        peaks[k] = d.peak;
        offsets[k] = d.offset;
        writeBox(boxes[k]);
    }
    float best = 0.0f;
    const int index = bestWindow(peaks, best);
    std::printf("Opt Peak Value = %f \n", best);
    if (!redetectionSucceeds(index, best)) {
        declareLoss(box);
        return best;
    }
    if (!isFinite(offsets[index])) {
        declareLoss(box);
        return 0.0f;
    }

    const cv::Rect& found = boxes[index];
    const float unit = moveUnit();
    m_roi = cv::Rect_<float>(offsets[index].x * unit * m_scale + static_cast<float>(found.x),
                             unit * offsets[index].y * m_scale + static_cast<float>(found.y),
                             static_cast<float>(found.width), static_cast<float>(found.height));
    // A peak near the patch border moves a window at the frame's edge off the frame.
    clampAfterMove(image.size());
    train(get_Img_Features(image, false, 1.0f, true), kRedetectionRate);
    m_correlationStatus = true;
    writeBox(box);
    return best;
}
