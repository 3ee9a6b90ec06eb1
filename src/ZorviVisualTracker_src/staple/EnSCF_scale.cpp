// Three-scale search: after the displacement at the current scale is known, the patch one
// scale step smaller and the one a step larger are detected with the current filters, and a
// side scale is taken only when its peak, damped by the scale penalty, beats the current peak.
// The tracking step runs ComputeScale_Default, which detects both sides at once; ComputeScale_R1
// is the sequential search that may take a second step.
#include "staple/EnSCF.h"

#include "toolkit/sections.h"

namespace {

cv::Point2f centreOf(const cv::Rect_<float>& box) {
    return cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
}

// Both searches end with the box of the chosen size around the old centre plus the
// displacement, which is in cells of the scale just chosen.
void placeAroundDisplacedCentre(cv::Rect_<float>& box, const cv::Point2f& centre,
                                const cv::Point_<float>& displacement, float cell, float scale) {
    box.x = centre.x - 0.5f * box.width + displacement.x * cell * scale;
    box.y = centre.y - 0.5f * box.height + displacement.y * cell * scale;
}

}  // namespace

int CEnSCF::chooseScaleStep(float peak, float shrinkPeak, float growPeak, float ratio) const {
    // Only the side with the higher peak is tried, growth on equal peaks and whenever a peak
    // is not a number; a failed shrink does not try growth. Every comparison is strict.
    if (shrinkPeak > growPeak) {
        return (m_scalePenalty * shrinkPeak > peak && ratio > m_stCfg.minScaleRatio) ? -1 : 0;
    }
    return (m_scalePenalty * growPeak > peak && ratio < m_stCfg.maxScaleRatio) ? 1 : 0;
}

bool CEnSCF::secondStepPays(float stepPeak, float secondStepPeak) const {
    return m_scalePenalty * secondStepPeak > stepPeak;
}

float CEnSCF::sideScalePeak(const cv::Mat& frame, float scaleFactor, const std::vector<cv::Mat>& templates) {
    float peak = 0.0f;
    detectCellStaple(templates, windowed(get_Img_Features(frame, scaleFactor, false)), m_alphaf, peak);
    return peak;
}

void CEnSCF::applyScaleSteps(int steps, double factor, cv::Rect_<float>& box) {
    if (steps == 0) return;
    const double change = steps == 2 || steps == -2 ? factor * factor : factor;
    if (steps < 0) {
        m_scale = static_cast<float>(m_scale / change);
        box.width = static_cast<float>(box.width / change);
        box.height = static_cast<float>(box.height / change);
    } else {
        m_scale = static_cast<float>(m_scale * change);
        box.width = static_cast<float>(box.width * change);
        box.height = static_cast<float>(box.height * change);
    }
}

cv::Rect_<float> CEnSCF::ComputeScale_Default(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                              const std::vector<cv::Mat>& templates, float peak) {
    if (!hasModel()) return m_roi;
    cv::Rect_<float> result = m_roi;
    const cv::Point2f centre = centreOf(m_roi);
    const float ratio = m_scale / m_initScale;
    const float cell = static_cast<float>(m_cellSize);

    // The side scales are sampled around the box moved by the displacement.
    m_roi.x += displacement.x * cell * m_scale;
    m_roi.y += displacement.y * cell * m_scale;
    float shrinkPeak = 0.0f;
    float growPeak = 0.0f;
    SectionTools::runTwoSections([&] { shrinkPeak = sideScalePeak(frame, 1.0f / m_scaleStep, templates); },
                                 [&] { growPeak = sideScalePeak(frame, m_scaleStep, templates); });

    applyScaleSteps(chooseScaleStep(peak, shrinkPeak, growPeak, ratio), m_scaleStep, result);
    placeAroundDisplacedCentre(result, centre, displacement, cell, m_scale);
    return result;
}

cv::Rect_<float> CEnSCF::ComputeScale_R1(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                         const std::vector<cv::Mat>& templates, float peak) {
    if (!hasModel()) return m_roi;
    cv::Rect_<float> result = m_roi;
    const cv::Point2f centre = centreOf(m_roi);
    const float ratio = m_scale / m_initScale;
    const float cell = static_cast<float>(m_cellSize);
    const double doubleStep = static_cast<double>(m_scaleStep) * m_scaleStep;

    // Every sample is cut around the box before the displacement.
    const float shrinkPeak = sideScalePeak(frame, 1.0f / m_scaleStep, templates);
    const float growPeak = sideScalePeak(frame, m_scaleStep, templates);
    int steps = chooseScaleStep(peak, shrinkPeak, growPeak, ratio);
    if (steps < 0) {
        const float secondPeak = sideScalePeak(frame, static_cast<float>(1.0 / doubleStep), templates);
        if (secondStepPays(shrinkPeak, secondPeak)) steps = -2;
    } else if (steps > 0) {
        const float secondPeak = sideScalePeak(frame, static_cast<float>(doubleStep), templates);
        if (secondStepPays(growPeak, secondPeak)) steps = 2;
    }
    applyScaleSteps(steps, m_scaleStep, result);
    placeAroundDisplacedCentre(result, centre, displacement, cell, m_scale);
    return result;
}
