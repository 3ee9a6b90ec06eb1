// The tracking step. While the target is held, the current model and the long-term template
// both detect on the frame, the box moves and rescales by the three-scale search, and confident
// frames teach the colour-cell model and the sample sums. A peak at or below lostThreshold
// declares a loss: the box then stays where it was last held, and only the long-term model
// searches there until its peak reaches redetectThreshold.
#include "staple/EnSCF.h"

#include "toolkit/recttools.h"

#include <algorithm>
#include <cmath>

namespace {

// Boxes are written as ints; a coordinate is first held well inside the int range.
constexpr float kLargestCoordinate = 1 << 30;

int roundHalfToEven(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::nearbyint(std::min(kLargestCoordinate, std::max(-kLargestCoordinate, v))));
}

}  // namespace

float CEnSCF::processFrame(const cv::Mat& frame, cv::Rect& box) {
    if (!hasModel()) {
        box = cv::Rect(0, 0, 0, 0);
        return 0.0f;
    }
    cv::Mat image;
    if (!prepareFrame(frame, m_frameChannels, image)) {
        // Nothing to track in: every model, sum, counter and the status stay as they were.
        box = reportedBox();
        return 0.0f;
    }

    m_lastFrameSize = image.size();
    if (m_correlationStatus) {
        m_savedRect = roundedRoi();
    } else {
        m_roi = cv::Rect_<float>(m_savedRect);
    }
    RectTools::clampBeforeDetection(m_roi, image.size());
    std::vector<cv::Mat> z = windowed(get_Img_Features(image, 1.0f, false));
    const MemberSpectra samples = spectraOf(z);

    if (!m_correlationStatus) {
        float peak = 0.0f;
        detectWithSpectra(m_tmplLtSpectra, samples, z, m_alphafLt, true, peak);
        if (!(std::isfinite(peak) && peak >= m_stTrackParam.redetectThreshold)) {
            box = roundedRoi();
            return std::isfinite(peak) ? peak : 0.0f;
        }
        // Found again: the current model restarts from the long-term one.
        m_tmpl.clear();
        m_alphaf.clear();
        for (const cv::Mat& t : m_tmplLt) m_tmpl.push_back(t.clone());
        for (const cv::Mat& a : m_alphafLt) m_alphaf.push_back(a.clone());
        refreshTemplateSpectra();
    }

    // The long-term template, detected with the current filters, wins when it is trusted and
    // beats the current template even after the penalty.
    float longTermPeak = 0.0f;
    float peak = 0.0f;
    const cv::Point_<float> longTermPos =
        detectWithSpectra(m_tmplLtSpectra, samples, z, m_alphaf, true, longTermPeak);
    cv::Point_<float> pos = detectWithSpectra(m_tmplSpectra, samples, z, m_alphaf, true, peak);
    if (m_scalePenalty * longTermPeak > peak && longTermPeak > m_stTrackParam.refPeakThreshold) {
        pos = longTermPos;
        peak = longTermPeak;
    }
    if (!std::isfinite(peak)) peak = 0.0f;

    if (peak > m_stTrackParam.lostThreshold) {
        m_roi = ComputeScale_Default(image, pos, m_tmpl, peak);
        RectTools::clampAfterMove(m_roi, image.size());
        z = windowed(get_Img_Features(image, 1.0f, false));
        learnFrame(z, peak);
        if (m_stCfg.useScaleFilter) train_scale_filter(image, false);
        m_correlationStatus = true;
    } else {
        multisample_reset();
        m_correlationStatus = false;
    }
    multisample_updating(m_learningRates, m_learningRatesLt);
    box = reportedBox();
    return peak;
}

void CEnSCF::learnFrame(const std::vector<cv::Mat>& z, float peak) {
    if (m_featureFuncs.size() >= 2 && z.size() >= 2) {
        const float rate = peak > m_fgBgHistThreshold ? m_stCfg.fgBgHistRate : 0.05f;
        UpdateFgBgHistModel(z[1], false, rate, rate);
    }
    const bool shortTerm = peak > m_stTrackParam.updateThreshold;
    const bool longTerm = peak > m_stTrackParam.refUpdateThreshold;
    if (!shortTerm && !longTerm) return;
    // One auto-correlation serves both sums.
    const std::vector<cv::Mat> kf = AutoCorrelation(z);
    if (shortTerm) addSample(z, kf, false);
    if (longTerm) addSample(z, kf, true);
}

// A held target is reported on the frame; a lost one keeps the box it was lost at.
cv::Rect CEnSCF::reportedBox() const {
    const cv::Rect box = roundedRoi();
    return m_correlationStatus ? RectTools::touchingFrame(box, m_lastFrameSize) : box;
}

cv::Rect CEnSCF::roundedRoi() const {
    return cv::Rect(roundHalfToEven(m_roi.x), roundHalfToEven(m_roi.y), roundHalfToEven(m_roi.width),
                    roundHalfToEven(m_roi.height));
}
