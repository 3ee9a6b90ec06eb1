// One-dimensional scale filter: the first member's features of the target at numScales sizes
// around the current one form one sample, one column per size; a filter over the sizes learns
// which column is the current size, and a new sample's response tells which size fits best.
// The tracking step only trains it; ComputeScale_DSST asks it for a size.
#include "staple/EnSCF.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Coordinates and sizes from float arithmetic become ints only within this range, so that no
// conversion overflows whatever the box; a value that is not a number counts as 0.
constexpr double kLargestCoordinate = 1 << 30;

double heldInRange(double v) {
    if (std::isnan(v)) return 0.0;
    return std::min(kLargestCoordinate, std::max(-kLargestCoordinate, v));
}

// First pixel of a window of extent w placed at pos: trunc(1 + pos) - trunc(0.5 w), held so that
// the window keeps at least one pixel inside an image of extent imageExtent.
int windowStart(float pos, int w, int imageExtent) {
    const long long start = static_cast<long long>(heldInRange(std::trunc(1.0 + pos))) - w / 2;
    return static_cast<int>(std::min<long long>(std::max<long long>(start, 1LL - w), imageExtent - 1LL));
}

int floorToSize(float v) { return static_cast<int>(heldInRange(std::floor(static_cast<double>(v)))); }

}  // namespace

bool CEnSCF::hasScaleFilter() const {
    return m_stCfg.useScaleFilter && hasModel() && !m_featureFuncs.empty() && m_scaleFactors.cols >= 2 &&
           m_scaleWindow.cols == m_scaleFactors.cols && m_ysf.cols == m_scaleFactors.cols;
}

void CEnSCF::initScaleFilter(const cv::Mat& frame) {
    const int n = m_stCfg.numScales;
    const int centre = (n + 1) / 2;  // the column of factor 1, counting from 1
    const float step = m_stCfg.scaleFilterStep;
    const float sigma = std::sqrt(static_cast<float>(n)) * m_stCfg.scaleSigmaFactor;
    m_currentScaleFactor = 1.0f;
    m_scaleFactors.create(1, n, CV_32F);
    m_scaleWindow.create(1, n, CV_32F);
    cv::Mat label(1, n, CV_32FC2);
    for (int k = 1; k <= n; ++k) {
        const int i = k - 1;
        m_scaleFactors.at<float>(i) = static_cast<float>(std::pow(static_cast<double>(step), centre - k));
        const float offset = static_cast<float>(k - centre);
        label.at<cv::Vec2f>(i) = cv::Vec2f(std::exp(-0.5f * offset * offset / (sigma * sigma)), 0.0f);
        const float angle = n % 2 == 1 ? i * m_twoPi / (n - 1) : (i + 1) * m_twoPi / n;
        m_scaleWindow.at<float>(i) = 0.5f * (1.0f - std::cos(angle));
    }
    cv::dft(label, m_ysf, cv::DFT_ROWS);
    m_baseTargetSize = cv::Size(static_cast<int>(m_roi.width), static_cast<int>(m_roi.height));
    m_minScaleFactor = m_stCfg.minScaleRatio;
    m_maxScaleFactor = m_stCfg.maxScaleRatio;
    m_sfNum.release();
    m_sfDen.release();
    train_scale_filter(frame, true);
}

void CEnSCF::getSubwindowFloor(const cv::Mat& frame, cv::Point_<float> pos, cv::Size_<int> modelSize,
                               cv::Size_<int> size, cv::Mat& out) {
    if (frame.empty() || modelSize.width < 1 || modelSize.height < 1) {
        out = cv::Mat();
        return;
    }
    const int w = std::max(size.width, 2);
    const int h = std::max(size.height, 2);
    const int left = windowStart(pos.x, w, frame.cols);
    const int top = windowStart(pos.y, h, frame.rows);
    // Cut at the frame's edges, not filled: near the border the rest is stretched to modelSize.
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(left) + w - 1, frame.cols - 1));
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(top) + h - 1, frame.rows - 1));
    const cv::Mat region = frame(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
    mexResize(region, out, modelSize, "auto");
}

void CEnSCF::getScaleSubwindow(const cv::Mat& frame, cv::Point_<float> pos, cv::Mat& out) {
    if (!hasScaleFilter() || frame.empty()) return;
    const int n = m_scaleFactors.cols;
    const float f = m_currentScaleFactor;
    const float baseWidth = static_cast<float>(m_baseTargetSize.width);
    const float baseHeight = static_cast<float>(m_baseTargetSize.height);
    const FeatureFunc firstMember = m_featureFuncs[0];
    const float* window = m_scaleWindow.ptr<float>();
    std::vector<cv::Mat> maps(n);
    cv::Mat patch;
    for (int k = 0; k < n; ++k) {
        // The window's zero ends give zero columns whatever the features: their maps are not
        // computed (the features are finite, so the products would be 0 exactly).
        if (window[k] == 0.0f) continue;
        const float factor = m_scaleFactors.at<float>(k);
        const cv::Size size(floorToSize(baseWidth * f * factor), floorToSize(f * baseHeight * factor));
        getSubwindowFloor(frame, pos, m_templSize, size, patch);
        maps[k] = (this->*firstMember)(patch);
    }
    const cv::Mat* grid = nullptr;
    for (const cv::Mat& map : maps) {
        if (!map.empty()) {
            grid = &map;
            break;
        }
    }
    if (grid == nullptr) return;

    // Kept from call to call: with the defaults the sample is about 21,000 x 33 complex. Its
    // rows are written one after the other, each from all the scales' maps at once, so that
    // the 5.5 MB are passed once.
    const int channels = grid->rows;
    const int cells = grid->cols;
    out.create(channels * cells, n, CV_32FC2);
    std::vector<const float*> planes(n, nullptr);  // a map not computed or of another grid: 0
    for (int k = 0; k < n; ++k) {
        if (maps[k].rows == channels && maps[k].cols == cells && maps[k].isContinuous()) {
            planes[k] = maps[k].ptr<float>();
        }
    }
    // Cells first, the channel fastest: value e = cell * channels + channel.
    for (int c = 0; c < cells; ++c) {
        for (int r = 0; r < channels; ++r) {
            cv::Vec2f* row = out.ptr<cv::Vec2f>(c * channels + r);
            const size_t at = static_cast<size_t>(r) * cells + c;
            for (int k = 0; k < n; ++k) row[k] = cv::Vec2f(planes[k] ? planes[k][at] * window[k] : 0.0f, 0.0f);
        }
    }
}

void CEnSCF::scaleSampleSpectrum(const cv::Mat& frame, cv::Point_<float> pos) {
    getScaleSubwindow(frame, pos, m_scaleSample);
    if (!m_scaleSample.empty()) cv::dft(m_scaleSample, m_scaleSample, cv::DFT_ROWS);
}

void CEnSCF::train_scale_filter(const cv::Mat& frame, bool init) {
    cv::Mat image;
    if (!hasScaleFilter() || !prepareFrame(frame, m_frameChannels, image)) return;
    if (!init && (m_sfNum.empty() || m_sfDen.empty())) return;
    m_pos = cv::Point_<float>(m_roi.x + 0.5f * m_roi.width, m_roi.y + 0.5f * m_roi.height);
    scaleSampleSpectrum(image, m_pos);
    const cv::Mat& x = m_scaleSample;
    if (x.empty() || (!init && x.size() != m_sfNum.size())) return;

    const int values = x.rows;
    const int n = x.cols;
    const float rate = m_stCfg.scaleLearningRate;
    const float keep = 1.0f - rate;
    if (init) m_sfNum.create(values, n, CV_32FC2);
    std::vector<double> energy(n, 0.0);
    const cv::Vec2f* label = m_ysf.ptr<cv::Vec2f>();
    for (int i = 0; i < values; ++i) {
        const cv::Vec2f* sample = x.ptr<cv::Vec2f>(i);
        cv::Vec2f* numerator = m_sfNum.ptr<cv::Vec2f>(i);
        for (int k = 0; k < n; ++k) {
            const float re = sample[k][0];
            const float im = sample[k][1];
            // sample * conj(label)
            const cv::Vec2f product(re * label[k][0] + im * label[k][1], im * label[k][0] - re * label[k][1]);
            numerator[k] = init ? product : cv::Vec2f(keep * numerator[k][0] + rate * product[0],
                                                      keep * numerator[k][1] + rate * product[1]);
            energy[k] += static_cast<double>(re * re + im * im);
        }
    }
    cv::Mat denominator(1, n, CV_32F);
    for (int k = 0; k < n; ++k) denominator.at<float>(k) = static_cast<float>(energy[k]);
    if (init) {
        m_sfDen = denominator;
    } else {
        cv::addWeighted(m_sfDen, keep, denominator, rate, 0.0, m_sfDen);
    }
}

cv::Rect_<float> CEnSCF::ComputeScale_DSST(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                           const std::vector<cv::Mat>& templates, float peak) {
    if (!m_stCfg.useScaleFilter) return ComputeScale_R1(frame, displacement, templates, peak);
    cv::Mat image;
    if (!hasScaleFilter() || m_sfNum.empty() || !prepareFrame(frame, m_frameChannels, image)) return m_roi;

    m_currentScaleFactor = m_scale / m_initScale;
    m_pos = cv::Point_<float>(m_roi.x + 0.5f * m_roi.width, m_roi.y + 0.5f * m_roi.height);
    float w = m_roi.width;
    float h = m_roi.height;
    scaleSampleSpectrum(image, m_pos);
    const cv::Mat& x = m_scaleSample;
    if (x.size() != m_sfNum.size()) return m_roi;

    // Y(k) = sum over the values of conj(numerator) * sample / (denominator + lambda).
    const int n = x.cols;
    std::vector<double> sumRe(n, 0.0), sumIm(n, 0.0);
    for (int i = 0; i < x.rows; ++i) {
        const cv::Vec2f* sample = x.ptr<cv::Vec2f>(i);
        const cv::Vec2f* numerator = m_sfNum.ptr<cv::Vec2f>(i);
        for (int k = 0; k < n; ++k) {
            sumRe[k] += numerator[k][0] * sample[k][0] + numerator[k][1] * sample[k][1];
            sumIm[k] += numerator[k][0] * sample[k][1] - numerator[k][1] * sample[k][0];
        }
    }
    cv::Mat spectrum(1, n, CV_32FC2);
    for (int k = 0; k < n; ++k) {
        const double divisor = static_cast<double>(m_sfDen.at<float>(k)) + m_lambda;
        spectrum.at<cv::Vec2f>(k) =
            cv::Vec2f(static_cast<float>(sumRe[k] / divisor), static_cast<float>(sumIm[k] / divisor));
    }
    cv::Mat response;
    cv::dft(spectrum, response, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    cv::Point best;
    cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);

    const float factor = m_scaleFactors.at<float>(best.x);
    std::printf("DSST scale_step = %f \n", factor);
    // The bounds are tested on the size before the change, so one call may step past them.
    if (m_minScaleFactor < m_currentScaleFactor && m_currentScaleFactor < m_maxScaleFactor) {
        m_scale *= factor;
        w *= factor;
        h *= factor;
    }
    const float cell = static_cast<float>(m_cellSize);
    return cv::Rect_<float>(m_pos.x - 0.5f * w + displacement.x * cell * m_scale,
                            m_pos.y - 0.5f * h + displacement.y * cell * m_scale, w, h);
}
