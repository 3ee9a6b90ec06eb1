// The tracking step (processFrame), the training (staple_train, update) and the translation
// filter: one numerator and denominator per HOG channel, learned per frequency.
#include "staple/StapleTracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The side of the grid of filter displacements resized onto the merged response: the cells
// that the displacement area spans, made odd so that the zero displacement is its centre, and
// at least one cell.
int cropSide(int deltaSide, int cellSize) {
    int side = deltaSide / cellSize;
    if (side % 2 == 0) --side;
    return std::max(side, 1);
}

// Each of x, y, width and height rounded to the nearest integer, halves to even.
cv::Rect rounded(const cv::Rect2f& box) {
    return cv::Rect(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height));
}

}  // namespace

void CStapleTracker::update(const cv::Mat& frame, const cv::Rect&) {
    cv::Mat image;
    if (!m_initialized || !prepareFrame(frame, image)) return;
    staple_train(image, false);
}

float CStapleTracker::processFrame(const cv::Mat& frame, cv::Rect& box) {
    if (!m_initialized) {
        box = cv::Rect();
        return 0.0f;
    }
    cv::Mat image;
    if (!prepareFrame(frame, image)) {
        box = rounded(m_box);
        return 0.0f;
    }

    const cv::Mat merged = mergedResponse(image);
    double peak = 0.0;
    cv::Point best;
    cv::minMaxLoc(merged, nullptr, &peak, nullptr, &best);
    m_pos.x += (best.x - ((m_norm_delta_area.width + 1) / 2 - 1)) / m_area_resize_factor;
    m_pos.y += (best.y - ((m_norm_delta_area.height + 1) / 2 - 1)) / m_area_resize_factor;
    keepBoxOnFrame(image.size());
    m_box = cv::Rect2f(static_cast<float>(m_pos.x - 0.5 * m_target_sz.width),
                       static_cast<float>(m_pos.y - 0.5 * m_target_sz.height), static_cast<float>(m_target_sz.width),
                       static_cast<float>(m_target_sz.height));
    m_peak_value = static_cast<float>(peak);

    // The size found here shows in the next frame's box; this frame's box keeps the old size.
    if (m_scale_adaptation) estimateScale(image);
    box = rounded(m_box);
    staple_train(image, false);
    return m_peak_value;
}

// A box that would leave the frame (its target left it, a featureless frame's flat response put
// the peak on its first cell frame after frame, or the frame shrank) is pulled back until one
// column and one row of it stay on the frame, so that the box never runs away from the frame.
void CStapleTracker::keepBoxOnFrame(const cv::Size& frameSize) {
    const float halfWidth = 0.5f * static_cast<float>(m_target_sz.width);
    const float halfHeight = 0.5f * static_cast<float>(m_target_sz.height);
    m_pos.x = std::min(std::max(m_pos.x, 1.0f - halfWidth), static_cast<float>(frameSize.width - 1) + halfWidth);
    m_pos.y = std::min(std::max(m_pos.y, 1.0f - halfHeight), static_cast<float>(frameSize.height - 1) + halfHeight);
}

// The filter and the colour responses over the displacements around the previous centre,
// merged; its centre is the zero displacement.
cv::Mat CStapleTracker::mergedResponse(const cv::Mat& frame) {
    cv::Mat patch;
    getSubwindow(frame, m_pos, m_norm_bg_area, m_bg_area, patch);
    const cv::Size colourArea(static_cast<int>(std::round(m_norm_pwp_search_area.width / m_area_resize_factor)),
                              static_cast<int>(std::round(m_norm_pwp_search_area.height / m_area_resize_factor)));
    getSubwindow(frame, m_pos, m_norm_pwp_search_area, colourArea, m_pwp_patch);

    std::vector<cv::Mat> spectra;
    channelSpectra(patch, spectra);
    cv::Mat response = translationResponse(spectra);
    const cv::Size crop(cropSide(m_norm_delta_area.width, m_cell_size),
                        cropSide(m_norm_delta_area.height, m_cell_size));
    cropFilterResponse(response, crop, response);
    if (m_cell_size > 1) mexResize(response, response, m_norm_delta_area, "auto");

    cv::Mat likelihood, colourResponse, merged;
    getColourMap(m_pwp_patch, likelihood);
    getCenterLikelihood(likelihood, m_norm_target_sz, colourResponse);
    mergeResponses(response, colourResponse, merged);
    return merged;
}

void CStapleTracker::staple_train(const cv::Mat& given, bool first) {
    if (m_cf_window.empty()) return;  // no areas and labels: init has not set them up
    // A frame of another layout than the models' would leave the filter without channels.
    cv::Mat frame;
    if (!prepareFrame(given, frame)) return;
    // Taken at once, so that no later training can use spectra of another frame.
    const bool scaleSpectraCurrent = m_scale_spectra_current;
    m_scale_spectra_current = false;

    cv::Mat patch;
    getSubwindow(frame, m_pos, m_norm_bg_area, m_bg_area, patch);
    std::vector<cv::Mat> spectra;
    channelSpectra(patch, spectra);
    trainTranslationFilter(spectra, first);
    if (!first) updateHistModel(false, patch, m_pwp_learning_rate);

    if (m_scale_adaptation) {
        if (!scaleSpectraCurrent) computeScaleSampleSpectra(frame);
        trainScaleFilter(first);
    }
}

// One complex spectrum per channel of the windowed HOG map of a translation patch.
void CStapleTracker::channelSpectra(const cv::Mat& patch, std::vector<cv::Mat>& spectra) {
    cv::Mat features;
    get_CHoG_FeatureMap(patch, m_feature_type, features);
    std::vector<cv::Mat> planes;
    matsplit(features, planes);
    spectra.resize(planes.size());
    for (size_t c = 0; c < planes.size(); ++c) cv::dft(planes[c], spectra[c]);
}

// The filter response in the circular layout: the real part of the inverse transform of
// sum_c conj(H_c) X_c, H_c the numerator over the denominator of channel c (or over the summed
// denominators, plus lambda once).
cv::Mat CStapleTracker::translationResponse(const std::vector<cv::Mat>& spectra) {
    const size_t channels = std::min(spectra.size(), m_cf_num.size());
    cv::Mat shared;
    if (!m_den_per_channel && channels > 0) {
        shared = m_cf_den[0].clone();
        for (size_t c = 1; c < channels; ++c) shared += m_cf_den[c];
        shared += m_lambda;
    }
    cv::Mat sum = cv::Mat::zeros(m_cf_response_size, CV_32FC2);
    const size_t cells = sum.total();
    float* R = sum.ptr<float>();
    for (size_t c = 0; c < channels; ++c) {
        const float* num = m_cf_num[c].ptr<float>();
        const float* X = spectra[c].ptr<float>();
        const float* den = m_den_per_channel ? m_cf_den[c].ptr<float>() : shared.ptr<float>();
        const float lambda = m_den_per_channel ? m_lambda : 0.0f;
        for (size_t i = 0; i < cells; ++i) {
            const float d = m_den_per_channel ? den[i] + lambda : den[i];
            const float hr = num[2 * i] / d;
            const float hi = num[2 * i + 1] / d;
            const float xr = X[2 * i];
            const float xi = X[2 * i + 1];
            R[2 * i] += hr * xr + hi * xi;
            R[2 * i + 1] += hr * xi - hi * xr;
        }
    }
    cv::Mat response;
    cv::dft(sum, response, cv::DFT_INVERSE | cv::DFT_SCALE);
    return ensure_real(response);
}

// New numerator conj(Y) X_c / N and denominator |X_c|^2 / N of every channel; the first frame
// replaces the filter, every later one blends into it at m_cf_learning_rate.
void CStapleTracker::trainTranslationFilter(const std::vector<cv::Mat>& spectra, bool first) {
    const float N = static_cast<float>(m_cf_response_size.width * m_cf_response_size.height);
    const float eta = m_cf_learning_rate;
    if (first) {
        m_cf_num.assign(spectra.size(), cv::Mat());
        m_cf_den.assign(spectra.size(), cv::Mat());
    }
    const float* Y = m_label_spectrum.ptr<float>();
    for (size_t c = 0; c < spectra.size() && c < m_cf_num.size(); ++c) {
        const cv::Mat& Xc = spectra[c];
        if (first) {
            m_cf_num[c].create(Xc.size(), CV_32FC2);
            m_cf_den[c].create(Xc.size(), CV_32F);
        }
        const float* X = Xc.ptr<float>();
        float* num = m_cf_num[c].ptr<float>();
        float* den = m_cf_den[c].ptr<float>();
        const size_t cells = Xc.total();
        for (size_t i = 0; i < cells; ++i) {
            const float xr = X[2 * i];
            const float xi = X[2 * i + 1];
            const float yr = Y[2 * i];
            const float yi = Y[2 * i + 1];
            const float newRe = (yr * xr + yi * xi) / N;
            const float newIm = (yr * xi - yi * xr) / N;
            const float newDen = (xr * xr + xi * xi) / N;
            if (first) {
                num[2 * i] = newRe;
                num[2 * i + 1] = newIm;
                den[i] = newDen;
            } else {
                num[2 * i] = (1.0f - eta) * num[2 * i] + eta * newRe;
                num[2 * i + 1] = (1.0f - eta) * num[2 * i + 1] + eta * newIm;
                den[i] = (1.0f - eta) * den[i] + eta * newDen;
            }
        }
    }
}
