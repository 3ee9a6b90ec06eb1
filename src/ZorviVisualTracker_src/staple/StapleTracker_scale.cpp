// The scale filter: a one-dimensional correlation filter across m_num_scales scales whose
// samples are the HOG maps of the target cut at every scale and resized to one sample size.
#include "staple/StapleTracker.h"

#include "toolkit/fhog.h"
#include "toolkit/hann.h"

#include <algorithm>
#include <cmath>

void CStapleTracker::initScaleModel(const cv::Mat& frame) {
    initScaleSeries();
    initScaleSampleSize();
    initScaleBounds(frame);
    printScaleModel();
}

// The label spectrum, the window and the multipliers over the scales.
void CStapleTracker::initScaleSeries() {
    const int n = m_num_scales;
    const float sigma = static_cast<float>(std::sqrt(static_cast<double>(n)) * m_scale_sigma_factor);
    const int middle = static_cast<int>(std::ceil(n * 0.5));
    cv::Mat label(1, n, CV_32FC2);
    for (int k = 1; k <= n; ++k) {
        const float s = static_cast<float>(k - middle);
        const float value = static_cast<float>(std::exp(-0.5 * (s * s) / (sigma * sigma)));
        label.at<cv::Vec2f>(k - 1) = cv::Vec2f(value, 0.0f);
    }
    cv::dft(label, m_scale_label_spectrum, cv::DFT_ROWS);

    // An even count takes a window of one point more without its first point.
    m_scale_window.create(1, n, CV_32F);
    for (int k = 0; k < n; ++k) {
        m_scale_window.at<float>(k) = static_cast<float>(n % 2 == 1 ? hannValue(k, n) : hannValue(k + 1, n + 1));
    }
    m_scale_factors.create(1, n, CV_32F);
    for (int k = 1; k <= n; ++k) {
        m_scale_factors.at<float>(k - 1) = static_cast<float>(std::pow(static_cast<double>(m_scale_step), middle - k));
    }
}

void CStapleTracker::initScaleSampleSize() {
    // Every init starts from whole-size samples, so that the sample size depends on this box
    // alone. Samples under two cells a side would give no HOG cells, a zero response and a
    // factor that runs away: each side is at least two cells.
    m_scale_model_factor = 1.0f;
    const float targetArea = static_cast<float>(m_norm_target_sz.width * m_norm_target_sz.height);
    if (m_scale_model_max_area < m_scale_model_factor * m_scale_model_factor * targetArea) {
        m_scale_model_factor = std::sqrt(m_scale_model_max_area / targetArea);
    }
    const int smallest = 2 * m_cell_size;
    m_scale_model_sz =
        cv::Size(std::max(smallest, static_cast<int>(std::floor(m_norm_target_sz.width * m_scale_model_factor))),
                 std::max(smallest, static_cast<int>(std::floor(m_norm_target_sz.height * m_scale_model_factor))));
}

// The factor keeps the background at 5 pixels a side or more and the target within the frame.
void CStapleTracker::initScaleBounds(const cv::Mat& frame) {
    const float logStep = std::log(m_scale_step);
    const double smallestRatio = std::max(5.0 / m_bg_area.height, 5.0 / m_bg_area.width);
    m_min_scale_factor =
        static_cast<float>(std::pow(static_cast<double>(m_scale_step), std::ceil(std::log(smallestRatio) / logStep)));
    const float largestRatio = std::min(static_cast<float>(frame.rows) / static_cast<float>(m_target_sz.height),
                                        static_cast<float>(frame.cols) / static_cast<float>(m_target_sz.width));
    m_max_scale_factor = std::pow(m_scale_step, std::floor(std::log(largestRatio) / logStep));
}

void CStapleTracker::getScaleSubwindow(const cv::Mat& frame, cv::Point2f centre, cv::Mat& out) {
    cv::Mat image, samples;
    if (prepareFrame(frame, image)) fillScaleSamples(image, centre, samples);
    out = samples;
}

// The sample matrix written into the samples' own buffer when it has the size already.
void CStapleTracker::fillScaleSamples(const cv::Mat& frame, cv::Point2f centre, cv::Mat& samples) {
    const int n = m_num_scales;
    if (static_cast<int>(m_scale_factors.total()) != n || static_cast<int>(m_scale_window.total()) != n ||
        m_scale_model_sz.width < 2 * m_cell_size || m_scale_model_sz.height < 2 * m_cell_size) {
        samples.release();
        return;
    }
    cv::Mat patch, cells;
    for (int k = 0; k < n; ++k) {
        const float step = m_scale_factors.at<float>(k);
        const cv::Size scaled(static_cast<int>(std::floor(m_base_target_sz.width * m_scale_factor * step)),
                              static_cast<int>(std::floor(m_scale_factor * m_base_target_sz.height * step)));
        getSubwindowFloor(frame, centre, m_scale_model_sz, scaled, patch);
        fhog31(cells, patch, m_cell_size, 9, 0.2f, false);
        const int channels = cells.channels();
        if (k == 0) samples.create(static_cast<int>(cells.total()) * channels, n, CV_32FC2);

        // Cells run down the columns of the grid, the features of a cell side by side.
        const float weight = m_scale_window.at<float>(k);
        for (int m = 0; m < cells.rows; ++m) {
            const float* cell = cells.ptr<float>(m);
            for (int c = 0; c < cells.cols; ++c, cell += channels) {
                const int row = (c * cells.rows + m) * channels;
                for (int f = 0; f < channels; ++f)
                    samples.at<cv::Vec2f>(row + f, k) = cv::Vec2f(cell[f] * weight, 0.0f);
            }
        }
    }
}

// The samples at the current centre and factor, each feature row transformed across the scales.
void CStapleTracker::computeScaleSampleSpectra(const cv::Mat& frame) {
    fillScaleSamples(frame, m_pos, m_scale_samples);
    cv::dft(m_scale_samples, m_scale_sample_spectra, cv::DFT_ROWS);
}

void CStapleTracker::estimateScale(const cv::Mat& frame) {
    computeScaleSampleSpectra(frame);
    const cv::Mat& spectra = m_scale_sample_spectra;
    const int n = m_num_scales;
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    for (int row = 0; row < spectra.rows; ++row) {
        const cv::Vec2f* x = spectra.ptr<cv::Vec2f>(row);
        const cv::Vec2f* h = m_scale_num.ptr<cv::Vec2f>(row);
        for (int j = 0; j < n; ++j) {
            re[j] += h[j][0] * x[j][0] - h[j][1] * x[j][1];
            im[j] += h[j][0] * x[j][1] + h[j][1] * x[j][0];
        }
    }
    cv::Mat sum(1, n, CV_32FC2);
    const float* den = m_scale_den.ptr<float>();
    for (int j = 0; j < n; ++j) {
        const float d = den[j] + m_lambda;
        sum.at<cv::Vec2f>(j) = cv::Vec2f(re[j] / d, im[j] / d);
    }
    cv::Mat response;
    cv::dft(sum, response, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    cv::Point best;
    cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);

    const float before = m_scale_factor;
    m_scale_factor *= m_scale_factors.at<float>(best.x);
    if (m_scale_factor < m_min_scale_factor) {
        m_scale_factor = m_min_scale_factor;
    } else if (m_scale_factor > m_max_scale_factor) {
        m_scale_factor = m_max_scale_factor;
    }
    m_scale_spectra_current = m_scale_factor == before;
    resizeAreasToTarget(frame.size());
}

// The target, background and foreground for the new factor. Every side stays at least 1 pixel,
// so that the patches and masks of the next frames have pixels even after the frame shrank.
void CStapleTracker::resizeAreasToTarget(const cv::Size& frameSize) {
    m_target_sz = cv::Size(std::max(1, static_cast<int>(std::round(m_base_target_sz.width * m_scale_factor))),
                           std::max(1, static_cast<int>(std::round(m_base_target_sz.height * m_scale_factor))));
    const int tw = m_target_sz.width;
    const int th = m_target_sz.height;
    const float a = static_cast<float>(static_cast<double>(tw + th) * 0.5);

    cv::Size bg(static_cast<int>(std::round(tw + a)), static_cast<int>(std::round(th + a)));
    if (bg.width > frameSize.width) bg.width = frameSize.width - 1;
    if (bg.height > frameSize.height) bg.height = frameSize.height - 1;
    bg.width -= (bg.width - tw) % 2;
    bg.height -= (bg.height - th) % 2;
    m_bg_area = cv::Size(std::max(1, bg.width), std::max(1, bg.height));

    const float q = a * m_inner_padding;
    cv::Size fg(static_cast<int>(std::round(tw - q)), static_cast<int>(std::round(th - q)));
    fg.width += (m_bg_area.width - fg.width) % 2;
    fg.height += (m_bg_area.height - fg.height) % 2;
    m_fg_area = cv::Size(std::max(1, fg.width), std::max(1, fg.height));

    m_area_resize_factor =
        std::sqrt(static_cast<float>(m_fixed_area) / static_cast<float>(m_bg_area.width * m_bg_area.height));
}

// New numerator Y conj(X) and denominator sum |X|^2 per scale of the current sample spectra;
// the first frame replaces the filter, every later one blends into it at m_scale_learning_rate.
void CStapleTracker::trainScaleFilter(bool first) {
    const cv::Mat& spectra = m_scale_sample_spectra;
    const int n = m_num_scales;
    const float eta = m_scale_learning_rate;
    if (first) {
        m_scale_num.create(spectra.size(), CV_32FC2);
        m_scale_den.create(1, n, CV_32F);
    }
    std::vector<float> den(n, 0.0f);
    const cv::Vec2f* y = m_scale_label_spectrum.ptr<cv::Vec2f>();
    for (int row = 0; row < spectra.rows; ++row) {
        const cv::Vec2f* x = spectra.ptr<cv::Vec2f>(row);
        cv::Vec2f* h = m_scale_num.ptr<cv::Vec2f>(row);
        for (int j = 0; j < n; ++j) {
            const cv::Vec2f fresh(y[j][0] * x[j][0] + y[j][1] * x[j][1], y[j][1] * x[j][0] - y[j][0] * x[j][1]);
            h[j] = first ? fresh
                         : cv::Vec2f((1.0f - eta) * h[j][0] + eta * fresh[0], (1.0f - eta) * h[j][1] + eta * fresh[1]);
            den[j] += x[j][0] * x[j][0] + x[j][1] * x[j][1];
        }
    }
    float* d = m_scale_den.ptr<float>();
    for (int j = 0; j < n; ++j) d[j] = first ? den[j] : (1.0f - eta) * d[j] + eta * den[j];
}
