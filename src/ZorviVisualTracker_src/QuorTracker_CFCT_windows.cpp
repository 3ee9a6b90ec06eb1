// Patch geometry and the constant matrices of every feature member: cosine windows, Gaussian
// regression target, spatial regulariser; and the free window and filter-tap functions.
#include "QuorTracker_CFCT.h"

#include "toolkit/ffttools.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace {

const float kTwoPi = 6.2831855f;
const float kPi = 3.14159274f;

// Angle of index i on a window of length n; a window of one sample sits at its centre, where
// every window of the family is at its largest.
float windowAngle(int i, int n, float twoPi) {
    return n > 1 ? static_cast<float>(i) * twoPi / static_cast<float>(n - 1) : kPi;
}

float hann(int i, int n, float twoPi) { return 0.5f * (1.0f - std::cos(windowAngle(i, n, twoPi))); }

// Blackman window raised to 1 / order (order 1: the plain window).
double blackman(int i, int n, int order) {
    const float a = windowAngle(i, n, kTwoPi);
    const double value = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0f * a);
    if (order == 1) return value;
    return std::pow(value + 0.000001, static_cast<double>(1.0f / static_cast<float>(order)));
}

// +1 at even i, -1 at odd i.
double alternatingSign(int i) { return std::cos(i * CV_PI); }

enum class WindowKind { LowPass, HighPass, BandStop };

cv::Mat blackmanLine(int n, int order, WindowKind kind, bool asRow) {
    cv::Mat line = asRow ? cv::Mat(1, n, CV_32F) : cv::Mat(n, 1, CV_32F);
    float* values = line.ptr<float>();
    for (int i = 0; i < n; ++i) {
        double v = blackman(i, n, order);
        if (kind == WindowKind::HighPass) v *= alternatingSign(i);
        if (kind == WindowKind::BandStop) v *= 1.0 + alternatingSign(i);
        values[i] = static_cast<float>(v);
    }
    return line;
}

cv::Mat separableWindow(int width, int height, int order, WindowKind kind) {
    return cv::Mat(blackmanLine(height, order, kind, false) * blackmanLine(width, order, kind, true));
}

cv::Mat hannLine(int n, bool asRow, bool squared, float twoPi) {
    cv::Mat line = asRow ? cv::Mat(1, n, CV_32F) : cv::Mat(n, 1, CV_32F);
    float* values = line.ptr<float>();
    for (int i = 0; i < n; ++i) {
        const float h = hann(i, n, twoPi);
        values[i] = squared ? h * h : h;
    }
    return line;
}

float sinc(float x) { return x == 0.0f ? 1.0f : std::sin(x) / x; }

// Side of the padded window, truncated toward zero. A padding far beyond any frame would not
// fit an int; every side is capped at the patch limits afterwards, so the largest side kept
// here only has to stay above them.
int paddedSide(float side) {
    const float largest = static_cast<float>(1 << 30);
    return side < largest ? static_cast<int>(side) : static_cast<int>(largest);
}

}  // namespace

float flowpass(float n, float wc) { return static_cast<float>(wc * sinc(n * wc) / CV_PI); }

float fbandpass(float n, float w1, float w2) { return w2 * sinc(n * w2) - w1 * sinc(n * w1); }

cv::Mat flowpass_win(int width, int height, int order) {
    return separableWindow(width, height, order, WindowKind::LowPass);
}

cv::Mat fhighpass_win(int width, int height, int order) {
    return separableWindow(width, height, order, WindowKind::HighPass);
}

cv::Mat fbandstop_win(int width, int height, int order) {
    return separableWindow(width, height, order, WindowKind::BandStop);
}

// Search patch around m_roi (padding times the box, capped), its scale to the template, and
// the template sides rounded up to whole pairs of cells. Conversions truncate toward zero.
void CQuorTracker_CFCT::initWindowMats(bool squarePatch) {
    int patchWidth = 0;
    int patchHeight = 0;
    if (squarePatch) {
        const int larger = static_cast<int>(std::max(m_roi.width, m_roi.height));
        patchWidth = patchHeight =
            std::min(m_stCfg.maxPatchWidth, paddedSide(static_cast<float>(larger) * m_padding));
    } else {
        patchWidth = paddedSide(m_roi.width * m_padding);
        patchHeight = paddedSide(m_roi.height * m_padding);
        // Keep the patch from getting too thin: height at least a third of the width, width
        // at least half the height.
        if (patchWidth < patchHeight) {
            patchWidth = std::max(patchWidth, patchHeight / 2);
        } else {
            patchHeight = std::max(patchHeight, patchWidth / 3);
        }
        patchWidth = std::min(m_stCfg.maxPatchWidth, patchWidth);
        patchHeight = std::min(patchHeight, m_stCfg.maxPatchHeight);
    }
    // A side of at least one pixel keeps the scale positive for a one-pixel box.
    patchWidth = std::max(1, patchWidth);
    patchHeight = std::max(1, patchHeight);

    int templateWidth = patchWidth;
    int templateHeight = patchHeight;
    if (m_templateSize > 1) {
        const int larger = (!squarePatch && patchHeight > patchWidth) ? patchHeight : patchWidth;
        m_scale = static_cast<float>(larger) / static_cast<float>(m_templateSize);
        templateWidth = static_cast<int>(static_cast<float>(patchWidth) / m_scale);
        templateHeight = static_cast<int>(static_cast<float>(patchHeight) / m_scale);
    } else {
        m_scale = 1.0f;
    }
    m_initScale = m_scale;

    if (m_bUseHog || m_bUseCN) {
        // Even a side that already is a multiple of 2 cells grows by one step.
        templateWidth = m_cellSize2 * (templateWidth / m_cellSize2 + 1);
        templateHeight = m_cellSize2 * (templateHeight / m_cellSize2 + 1);
    } else {
        templateWidth = templateWidth / 2 * 2;
        templateHeight = templateHeight / 2 * 2;
    }
    m_tmplSize = cv::Size(templateWidth, templateHeight);
}

std::vector<cv::Mat> CQuorTracker_CFCT::createHanningMats(const std::vector<stPatchSize>& sizes) {
    std::vector<cv::Mat> windows;
    if (!m_bUseHog && !m_bUseCN) return windows;
    for (const stPatchSize& grid : sizes) {
        const cv::Mat hann2d = hannLine(grid.rows, false, false, m_twoPi) * hannLine(grid.cols, true, false, m_twoPi);
        cv::Mat window;
        cv::repeat(hann2d.reshape(1, 1), grid.channels, 1, window);
        windows.push_back(window);
    }
    return windows;
}

void CQuorTracker_CFCT::initWindowFuns(const std::vector<stPatchSize>& sizes) {
    m_windows.clear();
    m_windows = createHanningMats(sizes);
}

// Gaussian label peaking at (rows / 2, cols / 2), transformed. With a square patch the label
// narrows as the patch grows relative to the template.
cv::Mat CQuorTracker_CFCT::createGaussianPeak(int rows, int cols, bool squarePatch) {
    const float root = std::sqrt(static_cast<float>(rows * cols));
    const float sigma = squarePatch ? root * m_outputSigmaFactor / (std::sqrt(m_scale) * m_padding)
                                    : root * m_outputSigmaFactor / m_padding;
    const float mult = -0.5f / (sigma * sigma);
    cv::Mat label(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i) {
        float* row = label.ptr<float>(i);
        const int di = i - rows / 2;
        for (int j = 0; j < cols; ++j) {
            const int dj = j - cols / 2;
            row[j] = std::exp(mult * static_cast<float>(di * di + dj * dj));
        }
    }
    double largest = 0.0;
    cv::minMaxLoc(label, nullptr, &largest);
    label /= largest;
    return FFTTools::fftd(label);
}

// |F|^2 + lambda of a sign-alternating window: small at low frequencies, large at high ones,
// so that training damps the filter's high frequencies more than its low ones.
cv::Mat CQuorTracker_CFCT::CreateSRLambda(int rows, int cols) {
    const cv::Mat window = fhighpass_win(cols, rows, 4);
    const cv::Mat spectrum = FFTTools::fftd(cv::Mat(0.194 * window));
    cv::Mat power;
    cv::mulSpectrums(spectrum, spectrum, power, 0, true);
    for (int i = 0; i < power.rows; ++i) {
        cv::Vec2f* row = power.ptr<cv::Vec2f>(i);
        for (int j = 0; j < power.cols; ++j) row[j][0] += m_lambda;
    }
    return power;
}

cv::Mat CQuorTracker_CFCT::createSCProb(int rows, int cols) {
    const cv::Mat window = hannLine(rows, false, true, m_twoPi) * hannLine(cols, true, true, m_twoPi);
    return FFTTools::fftd(window);
}
