// Scale search: the target keeps its size or changes it by one scale step per frame, when the
// peak at the side scale, damped by the scale penalty, beats the peak at the current scale.
// ComputeScale_HogCN is the one processFrame runs; the other searches are kept for clients.
#include "QuorTracker_CFCT.h"

#include "toolkit/ffttools.h"
#include "toolkit/sections.h"

cv::Point2f CQuorTracker_CFCT::ScaleDetect(const std::vector<cv::Mat>& models, const std::vector<cv::Mat>& samples,
                                           const std::vector<cv::Mat>& filters, float& peak) {
    return scaleDetectWith(spectraOf(models, layoutFor(samples)), samples, filters, peak);
}

// Weighted response without the colour likelihood.
cv::Point2f CQuorTracker_CFCT::scaleDetectWith(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                                               const std::vector<cv::Mat>& filters, float& peak) {
    const cv::Mat weighted = weightedResponse(models, samples, filters);
    if (weighted.empty()) {
        peak = 0.0f;
        return cv::Point2f(0.0f, 0.0f);
    }
    return peakDisplacement(weighted, peak);
}

cv::Point2f CQuorTracker_CFCT::detect(const std::vector<cv::Mat>& models, const std::vector<cv::Mat>& samples,
                                      const std::vector<cv::Mat>& filters, float& peak) {
    return ScaleDetect(models, samples, filters, peak);
}

// Always read with the HOG member's grid.
cv::Mat CQuorTracker_CFCT::ScaleCrossCorrelation(const cv::Mat& a, const cv::Mat& b, int member) {
    const std::vector<cv::Mat> first{a};
    const PlaneLayout layout = layoutFor(first);
    return correlateHalfSpectra(planeSpectra(channelPlanes(a, member, layout)), planeSpectra(channelPlanes(b, member, layout)));
}

cv::Point2f CQuorTracker_CFCT::ScaleDetect(const cv::Mat& model, const cv::Mat& sample, const cv::Mat& filter,
                                           float& peak) {
    const cv::Mat correlation = ScaleCrossCorrelation(sample, model, m_nHogIndex);
    return peakDisplacement(FFTTools::filterResponse(filter, correlation), peak);
}

// Peak of the windowed samples of every member, all from one sub-pixel patch at factor times
// the scale.
float CQuorTracker_CFCT::scaleSamplePeak(const cv::Mat& frame, float factor,
                                         const std::vector<GridFeatureFunc>& extractors, const MemberSpectra& models) {
    const cv::Mat patch = scalePatch(frame, factor);
    std::vector<cv::Mat> samples;
    samples.reserve(m_featureFuncs.size());
    for (size_t m = 0; m < m_featureFuncs.size(); ++m) {
        stPatchSize grid;
        samples.push_back((this->*extractors[m])(patch, grid));
        // In place: the feature matrix is fresh, and still in the cache.
        cv::multiply(samples.back(), m_windows[m], samples.back());
    }
    float peak = 0.0f;
    scaleDetectWith(models, samples, m_modelAlphaf, peak);
    return peak;
}

// The candidates are independent of one another: where the OpenMP team has threads to spare
// they are cut, described and correlated side by side. Each writes nothing but its own peak
// (grids are kept per candidate, transforms per thread), so the peaks are the same whatever
// the number of threads.
void CQuorTracker_CFCT::scaleSamplePeaks(const cv::Mat& frame, const float* factors, int count,
                                         const MemberSpectra& models, float* peaks) {
    std::vector<GridFeatureFunc> extractors;
    for (FeatureFunc extract : m_featureFuncs) {
        extractors.push_back(gridVersionOf(extract));
        CV_Assert(extractors.back() != nullptr);
    }
    SectionTools::runSideBySide(
        count, [&](int i) { peaks[i] = scaleSamplePeak(frame, factors[i], extractors, models); });
}

// -1 to shrink, +1 to grow, 0 to keep the scale. Only the side with the higher peak is tried
// (equal peaks try growth), and only while the ratio to the first scale is strictly inside the
// bounds. A peak that is not a number fails every comparison.
int CQuorTracker_CFCT::chooseScaleStep(float peak, float shrinkPeak, float growPeak) const {
    const float ratio = m_scale / m_initScale;
    if (shrinkPeak > growPeak) {
        return (shrinkPeak * m_scalePenalty > peak && ratio > m_stCfg.minScaleRatio) ? -1 : 0;
    }
    return (growPeak * m_scalePenalty > peak && m_stCfg.maxScaleRatio > ratio) ? 1 : 0;
}

void CQuorTracker_CFCT::applyScaleStep(int step, float factor, cv::Rect_<float>& result) {
    if (step < 0) {
        m_scale = m_scale / factor;
        result.width = result.width / factor;
        result.height = result.height / factor;
    } else if (step > 0) {
        m_scale = m_scale * factor;
        result.width = result.width * factor;
        result.height = result.height * factor;
    }
}

// Centres the sampling box on the detected position, at the current scale.
void CQuorTracker_CFCT::moveSamplingBox(const cv::Point2f& pos, bool floatHalves) {
    const float shiftX = pos.x * m_cellSize * m_scale;
    const float shiftY = pos.y * m_cellSize * m_scale;
    if (floatHalves) {
        m_roi.x = m_targetCentre.x - m_targetSize.width * 0.5f + shiftX;
        m_roi.y = m_targetCentre.y - m_targetSize.height * 0.5f + shiftY;
    } else {
        m_roi.x = static_cast<float>(m_targetCentre.x - m_targetSize.width * 0.5 + shiftX);
        m_roi.y = static_cast<float>(m_targetCentre.y - m_targetSize.height * 0.5 + shiftY);
    }
}

// Moves the centre by the displacement at the scale just chosen. The box is placed with the
// truncated size while the returned width and height keep their fractions.
cv::Rect_<float> CQuorTracker_CFCT::finishScaleSearch(cv::Rect_<float> result, const cv::Point2f& pos,
                                                      bool floatHalves) {
    m_targetSize = cv::Size(static_cast<int>(result.width), static_cast<int>(result.height));
    m_targetCentre.x += pos.x * m_cellSize * m_scale;
    m_targetCentre.y += pos.y * m_cellSize * m_scale;
    if (floatHalves) {
        result.x = m_targetCentre.x - m_targetSize.width * 0.5f;
        result.y = m_targetCentre.y - m_targetSize.height * 0.5f;
    } else {
        result.x = static_cast<float>(m_targetCentre.x - m_targetSize.width * 0.5);
        result.y = static_cast<float>(m_targetCentre.y - m_targetSize.height * 0.5);
    }
    return result;
}

cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_HogCN(const cv::Mat& frame, const cv::Point2f& pos,
                                                       const std::vector<cv::Mat>& models) {
    return scaleSearchHogCN(frame, pos, spectraOf(models, PlaneLayout::FeatureRows), false);
}

cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_MultiScales_HogCN(const cv::Mat& frame, const cv::Point2f& pos,
                                                                   const std::vector<cv::Mat>& models) {
    return scaleSearchHogCN(frame, pos, spectraOf(models, PlaneLayout::FeatureRows), true);
}

// Peaks at 1, 1 / step and step, each correlated afresh against the models with every member;
// the position comes from pos alone. With the far step, a side scale that passed is tried
// once more at step + 0.0125 and that factor is taken when its peak, damped by 0.995, is
// higher still.
cv::Rect_<float> CQuorTracker_CFCT::scaleSearchHogCN(const cv::Mat& frame, const cv::Point2f& pos,
                                                     const MemberSpectra& models, bool tryFarStep) {
    cv::Rect_<float> result = m_roi;
    const bool floatHalves = tryFarStep;  // the far-step variant places its boxes in single precision
    moveSamplingBox(pos, floatHalves);
    const float factors[3] = {1.0f, 1.0f / m_scaleStep, m_scaleStep};
    float peaks[3] = {0.0f, 0.0f, 0.0f};
    scaleSamplePeaks(frame, factors, 3, models, peaks);
    const float shrinkPeak = peaks[1];
    const float growPeak = peaks[2];
    const int step = chooseScaleStep(peaks[0], shrinkPeak, growPeak);

    float factor = m_scaleStep;
    if (step != 0 && tryFarStep) {
        const float far = m_scaleStep + 0.0125f;
        const float farFactor = step < 0 ? 1.0f / far : far;
        float farPeak = 0.0f;
        scaleSamplePeaks(frame, &farFactor, 1, models, &farPeak);
        if (0.995f * farPeak > (step < 0 ? shrinkPeak : growPeak)) factor = far;
    }
    applyScaleStep(step, factor, result);
    return finishScaleSearch(result, pos, floatHalves);
}

// HOG member alone, through the single-matrix detection.
cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_Hog(const cv::Mat& frame, const cv::Point2f& pos,
                                                     const std::vector<cv::Mat>& models) {
    cv::Rect_<float> result = m_roi;
    moveSamplingBox(pos, true);
    const int hog = m_nHogIndex;
    if (hasMember(hog) && hog < static_cast<int>(models.size()) && hog < static_cast<int>(m_modelAlphaf.size())) {
        float peaks[3] = {0.0f, 0.0f, 0.0f};
        const float factors[3] = {1.0f, 1.0f / m_scaleStep, m_scaleStep};
        for (int i = 0; i < 3; ++i) {
            const cv::Mat sample = m_windows[hog].mul(get_ScaleFeatures(frame, factors[i], hog));
            ScaleDetect(models[hog], sample, m_modelAlphaf[hog], peaks[i]);
        }
        applyScaleStep(chooseScaleStep(peaks[0], peaks[1], peaks[2]), m_scaleStep, result);
    }
    return finishScaleSearch(result, pos, true);
}

cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_Default(const cv::Mat& frame, const cv::Point2f& pos,
                                                         const std::vector<cv::Mat>& models, float& peak) {
    return scaleSearchByDetection(frame, pos, models, peak, false, false);
}

cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_Finetune(const cv::Mat& frame, const cv::Point2f& pos,
                                                          const std::vector<cv::Mat>& models, float& peak) {
    return scaleSearchByDetection(frame, pos, models, peak, true, false);
}

cv::Rect_<float> CQuorTracker_CFCT::ComputeScale_MultiScales(const cv::Mat& frame, const cv::Point2f& pos,
                                                             const std::vector<cv::Mat>& models, float& peak) {
    return scaleSearchByDetection(frame, pos, models, peak, true, true);
}

// The side scales only, each through the whole detection with the colour merge; the current
// peak is the caller's. A taken side writes its peak into peak. With fineTune the box is also
// moved by the winning detection's own displacement (brought back to the new scale) and the
// target centre and size are left alone; with the far step, a side that passed is tried once
// more at step + 0.0125 and taken when its damped peak is higher still.
cv::Rect_<float> CQuorTracker_CFCT::scaleSearchByDetection(const cv::Mat& frame, const cv::Point2f& pos,
                                                           const std::vector<cv::Mat>& models, float& peak,
                                                           bool fineTune, bool tryFarStep) {
    cv::Rect_<float> result = m_roi;
    const cv::Point2f entryCentre(m_roi.x + m_roi.width * 0.5f, m_roi.y + m_roi.height * 0.5f);
    m_roi.x += pos.x * m_cellSize * m_scale;
    m_roi.y += pos.y * m_cellSize * m_scale;

    const MemberSpectra spectra = spectraOf(models, PlaneLayout::FeatureRows);
    float shrinkPeak = 0.0f;
    float growPeak = 0.0f;
    const cv::Point2f shrinkShift =
        detectWith(spectra, windowedFeatures(frame, 1.0f / m_scaleStep), m_modelAlphaf, shrinkPeak);
    const cv::Point2f growShift = detectWith(spectra, windowedFeatures(frame, m_scaleStep), m_modelAlphaf, growPeak);
    const int step = chooseScaleStep(peak, shrinkPeak, growPeak);

    cv::Point2f extra(0.0f, 0.0f);
    if (step != 0) {
        float factor = m_scaleStep;
        float sidePeak = step < 0 ? shrinkPeak : growPeak;
        extra = step < 0 ? shrinkShift : growShift;
        if (tryFarStep) {
            const float far = m_scaleStep + 0.0125f;
            float farPeak = 0.0f;
            const cv::Point2f farShift =
                detectWith(spectra, windowedFeatures(frame, step < 0 ? 1.0f / far : far), m_modelAlphaf, farPeak);
            if (farPeak * m_scalePenalty > sidePeak) {
                factor = far;
                sidePeak = farPeak;
                extra = farShift;
            }
        }
        peak = sidePeak;
        applyScaleStep(step, factor, result);
        extra = step < 0 ? extra / m_scaleStep : extra * m_scaleStep;
    }
    if (!fineTune) return finishScaleSearch(result, pos, true);

    const float cell = static_cast<float>(m_cellSize);
    result.x = (pos.x + extra.x) * cell * m_scale + entryCentre.x - 0.5f * result.width;
    result.y = (pos.y + extra.y) * cell * m_scale + entryCentre.y - 0.5f * result.height;
    return result;
}
