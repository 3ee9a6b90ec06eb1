// The correlation core: the search patch and its windowed features, the cosine windows, the
// Gaussian label, the linear-kernel correlations in the Fourier domain, training and
// detection with the sub-cell peak.
#include "contentaware/ContentAwareTracker.h"

#include "toolkit/display.h"
#include "toolkit/ffttools.h"
#include "toolkit/recttools.h"
#include "toolkit/responsepeak.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool isPositiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }

float hann(float i, float n, float twoPi) { return 0.5f * (1.0f - cosf(i * twoPi / n)); }

float hamming(float i, float n, float twoPi) { return 0.53836f - 0.46164f * cosf(i * twoPi / n); }

// Element first + i of v takes curve(i, last - first) where that index lies inside v; a range
// of one index has the curve's value 1. In 64 bits: a client's range may span the whole int.
template <typename Curve>
void writeRange(cv::Mat& v, const int* range, Curve curve) {
    if (range == nullptr || range[1] < range[0]) return;
    const long long first = range[0];
    const long long n = static_cast<long long>(range[1]) - first;
    float* out = v.ptr<float>();
    const long long size = static_cast<long long>(v.total());
    for (long long i = std::max(0LL, -first); i <= n && first + i < size; ++i) {
        out[first + i] = n == 0 ? 1.0f : curve(static_cast<float>(i), static_cast<float>(n));
    }
}

bool sameContents(const cv::Mat& a, const cv::Mat& b) {
    return a.size == b.size && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

}  // namespace

// Callers ask displayAvailable() first, so that an image for a window is only made where a
// window can be seen. OpenCV refuses to show an empty image, such as the window of a tracker
// that has no model yet.
void CContentAwareTracker::show(const char* title, const cv::Mat& image) const {
    if (image.empty()) return;
    cv::namedWindow(title, 0);
    cv::imshow(title, image);
}

// ---------------------------------------------------------------------------------------------
// Search patch

// The search side is m_padding times the larger side of the box, at most 480 pixels; it is
// resized to about m_templateSide pixels, rounded to whole double cells for the cell layout.
void CContentAwareTracker::fixTemplateGeometry() {
    int side = static_cast<int>(static_cast<float>(static_cast<int>(std::max(m_roi.width, m_roi.height))) * m_padding);
    side = std::min(side, 480);
    int t = side;
    m_scale = 1.0f;
    if (m_templateSide > 1) {
        m_scale = static_cast<float>(side) / static_cast<float>(m_templateSide);
        t = static_cast<int>(static_cast<float>(side) / m_scale);
    }
    t = m_useHog ? (t / m_templateAlign + 1) * m_templateAlign : (t / 2) * 2;
    m_templateSize = cv::Size(t, t);
}

// The frame window around the centre of m_roi, factor * m_scale frame pixels per template
// pixel; empty for a window without area or beyond any search window.
cv::Rect CContentAwareTracker::searchWindow(float factor) const {
    const float cx = m_roi.x + m_roi.width * 0.5f;
    const float cy = m_roi.y + m_roi.height * 0.5f;
    const float s = factor * m_scale;
    const float width = static_cast<float>(m_templateSize.width) * s;
    const float height = s * static_cast<float>(m_templateSize.height);
    if (!(width >= 1.0f && height >= 1.0f && width <= kMaxWindowSide && height <= kMaxWindowSide)) return cv::Rect();
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    return cv::Rect(static_cast<int>(cx - static_cast<float>(w / 2)), static_cast<int>(cy - static_cast<float>(h / 2)),
                    w, h);
}

// The search window cut from the frame (replicating its edges where the window leaves it) and
// resized to the template.
cv::Mat CContentAwareTracker::searchPatch(const cv::Mat& frame, float factor) const {
    const cv::Rect window = searchWindow(factor);
    if (window.empty()) return cv::Mat();
    cv::Mat patch = RectTools::subwindow(frame, window, cv::BORDER_REPLICATE);
    if (patch.size() != m_templateSize) cv::resize(patch, patch, m_templateSize, 0, 0, cv::INTER_LINEAR);
    return patch;
}

// Once a model exists, features are always made as init made them: the frame converted to the
// init frame's channels and the model's map, so that they fit the window, the grid and the
// coefficients; a map chosen since then waits for the next init.
cv::Mat CContentAwareTracker::get_Img_Features(const cv::Mat& frame, bool newTemplate, float factor, bool /*flag*/) {
    cv::Mat image;
    if (!isPositiveFinite(factor) || !prepareFrame(frame, image)) return cv::Mat();
    if (!newTemplate && !m_hasModel) return cv::Mat();
    // A box under one pixel (none before init or after a loss) has no search side to scale.
    if (newTemplate && !(std::max(m_roi.width, m_roi.height) >= 1.0f)) return cv::Mat();
    if (newTemplate) fixTemplateGeometry();
    const cv::Mat patch = searchPatch(image, factor);
    if (patch.empty()) return cv::Mat();
    if (displayAvailable()) show("extracted_templ_resized", patch);

    const FeatureMapFunc map = newTemplate ? m_featureMapFunc : m_modelMapFunc;
    const cv::Mat features = (this->*map)(patch);
    if (newTemplate) createHanningMats();
    if (features.empty() || features.size() != m_window.size()) return cv::Mat();
    return m_window.mul(features);
}

// ---------------------------------------------------------------------------------------------
// Windows

// The two-dimensional window column x row, one copy per channel row in the cell layout.
cv::Mat CContentAwareTracker::windowOver(const cv::Mat& column, const cv::Mat& row) const {
    return windowOver(column, row, m_useHog, m_patchSize.channels);
}

// A grid without cells (that of a tracker before its first feature map) has no window; OpenCV
// refuses the product of empty vectors.
cv::Mat CContentAwareTracker::windowOver(const cv::Mat& column, const cv::Mat& row, bool cellLayout,
                                         int channels) const {
    if (column.empty() || row.empty()) return cv::Mat();
    const cv::Mat window = column * row;
    if (!cellLayout) return window;
    return cv::repeat(window.reshape(1, 1), channels, 1);
}

void CContentAwareTracker::createHanningMats() {
    const int rows = std::max(0, m_patchSize.rows);
    const int cols = std::max(0, m_patchSize.cols);
    cv::Mat row(1, cols, CV_32F, cv::Scalar(1.0f));
    cv::Mat column(rows, 1, CV_32F, cv::Scalar(1.0f));
    // A grid of one row or column has the window's value 1 there.
    for (int i = 0; cols > 1 && i < cols; ++i) row.at<float>(0, i) = hann(i, cols - 1, m_twoPi);
    for (int i = 0; rows > 1 && i < rows; ++i) column.at<float>(i, 0) = hann(i, rows - 1, m_twoPi);
    m_window = windowOver(column, row);
    if (displayAvailable()) {
        cv::Mat shown;
        m_window.convertTo(shown, CV_8U, 255.0);
        show("HanningWin", shown);
    }
}

void CContentAwareTracker::buildRangedWindow(cv::Mat& out, const int* rowRange, const int* colRange, float fill,
                                             bool hamming) {
    cv::Mat row(1, std::max(0, m_patchSize.cols), CV_32F, cv::Scalar(fill));
    cv::Mat column(std::max(0, m_patchSize.rows), 1, CV_32F, cv::Scalar(fill));
    const float twoPi = m_twoPi;
    auto curve = [hamming, twoPi](float i, float n) { return hamming ? ::hamming(i, n, twoPi) : hann(i, n, twoPi); };
    writeRange(row, colRange, curve);
    writeRange(column, rowRange, curve);
    out = windowOver(column, row);
}

void CContentAwareTracker::createHanningMats(cv::Mat& out, const int* rowRange, const int* colRange, float fill) {
    buildRangedWindow(out, rowRange, colRange, fill, false);
}

void CContentAwareTracker::createHammingMats(cv::Mat& out, const int* rowRange, const int* colRange, float fill) {
    buildRangedWindow(out, rowRange, colRange, fill, true);
}

// ---------------------------------------------------------------------------------------------
// Label and correlations

cv::Mat CContentAwareTracker::createGaussianPeak(int rows, int cols) {
    // OpenCV's transform of an empty matrix of a huge side asks for a buffer of a negative size.
    if (rows <= 0 || cols <= 0) return cv::Mat();
    cv::Mat label(rows, cols, CV_32F);
    const int r2 = rows / 2;
    const int c2 = cols / 2;
    // Areas and squared distances in 64 bits: a grid of one long row or column overflows an int.
    const float sigma = sqrtf(static_cast<float>(static_cast<long long>(rows) * cols)) * m_outputSigmaFactor / m_padding;
    const float k = static_cast<float>(-0.5 / (sigma * sigma));
    for (int i = 0; i < rows; ++i) {
        float* out = label.ptr<float>(i);
        const long long di = i - r2;
        for (int j = 0; j < cols; ++j) {
            const long long dj = j - c2;
            out[j] = expf(k * static_cast<float>(di * di + dj * dj));
        }
    }
    if (displayAvailable()) {
        cv::Mat shown;
        label.convertTo(shown, CV_8U, 255.0);
        show("GaussianPeak", shown);
    }
    return FFTTools::fftd(label);
}

// One spectrum per channel: in the cell layout every row is one channel's grid; in the raw
// layout the matrix is the one channel.
CContentAwareTracker::ChannelSpectra CContentAwareTracker::spectraOf(const cv::Mat& x, const stPatchSize& grid) const {
    ChannelSpectra spectra;
    if (grid.channels < 2) {
        spectra.push_back(FFTTools::fftd(x));
        return spectra;
    }
    // Each channel is made complex in its own block of one buffer and transformed there: the
    // transform of FFTTools::fftd, without a buffer per channel.
    CV_Assert(x.type() == CV_32F && x.rows >= grid.channels && x.cols == grid.rows * grid.cols);
    cv::Mat blocks(grid.channels * grid.rows, grid.cols, CV_32FC2);
    spectra.reserve(grid.channels);
    for (int c = 0; c < grid.channels; ++c) {
        const float* real = x.ptr<float>(c);
        cv::Mat block = blocks.rowRange(c * grid.rows, (c + 1) * grid.rows);
        float* complex = block.ptr<float>();
        for (int i = 0; i < x.cols; ++i) {
            complex[2 * i] = real[i];
            complex[2 * i + 1] = 0.0f;
        }
        cv::dft(block, block, 0);
        spectra.push_back(block);
    }
    return spectra;
}

// A template's spectra are transformed once and kept while the template does not change.
const CContentAwareTracker::ChannelSpectra& CContentAwareTracker::spectraOf(TemplateSpectra& cache,
                                                                             const cv::Mat& tmpl) const {
    if (cache.spectra.empty() || !sameContents(cache.source, tmpl)) {
        cache.spectra = spectraOf(tmpl, m_modelGrid);
        cache.source = tmpl.clone();
    }
    return cache.spectra;
}

// The sum over the channels, in channel order, of a_c times the conjugate of b_c.
cv::Mat CContentAwareTracker::correlateSpectra(const ChannelSpectra& a, const ChannelSpectra& b) {
    CV_Assert(!a.empty() && a.size() == b.size());
    cv::Mat sum;
    cv::mulSpectrums(a[0], b[0], sum, 0, true);
    cv::Mat product;
    for (size_t c = 1; c < a.size(); ++c) {
        cv::mulSpectrums(a[c], b[c], product, 0, true);
        sum += product;
    }
    return sum;
}

cv::Mat CContentAwareTracker::AutoCorrelation(const cv::Mat& x) {
    const ChannelSpectra spectra = spectraOf(x, m_patchSize);
    return correlateSpectra(spectra, spectra);
}

cv::Mat CContentAwareTracker::CrossCorrelation(const cv::Mat& x1, const cv::Mat& x2) {
    return correlateSpectra(spectraOf(x1, m_patchSize), spectraOf(x2, m_patchSize));
}

// ---------------------------------------------------------------------------------------------
// Training

// Dual coefficients of features x: the label spectrum over the regularised autocorrelation.
cv::Mat CContentAwareTracker::solveCoefficients(const ChannelSpectra& x) const {
    cv::Mat kf = correlateSpectra(x, x);
    kf += cv::Scalar(m_lambda, 0.0);
    return FFTTools::complexDivision(m_labelSpectrum, kf);
}

void CContentAwareTracker::blendModel(cv::Mat& tmpl, cv::Mat& alpha, const cv::Mat& x, const cv::Mat& freshAlpha,
                                      float rate) {
    const float keep = 1.0f - rate;
    tmpl = keep * tmpl + rate * x;
    alpha = keep * alpha + rate * freshAlpha;
}

// Features that are not of the model's grid cannot be trained.
bool CContentAwareTracker::fitsModel(const cv::Mat& x) const {
    if (!m_hasModel || x.type() != CV_32F) return false;
    if (m_modelGrid.channels < 2) return x.rows == m_modelGrid.rows && x.cols == m_modelGrid.cols;
    return x.rows == m_modelGrid.channels && x.cols == m_modelGrid.rows * m_modelGrid.cols;
}

void CContentAwareTracker::train(const cv::Mat& x, float rate) {
    if (!fitsModel(x)) return;
    blendModel(m_template, m_alphaSpectrum, x, solveCoefficients(spectraOf(x, m_modelGrid)), rate);
}

void CContentAwareTracker::update_tmpl_t0(const cv::Mat& x, float rate) {
    if (!fitsModel(x)) return;
    blendModel(m_templateT0, m_alphaSpectrumT0, x, solveCoefficients(spectraOf(x, m_modelGrid)), rate);
}

void CContentAwareTracker::trainByt0(float rate) {
    if (!m_hasModel) return;
    const float keep = 1.0f - rate;
    m_template = keep * m_template + rate * m_templateT0;
    m_alphaSpectrum = keep * m_alphaSpectrum + rate * m_alphaSpectrumT0;
}

// ---------------------------------------------------------------------------------------------
// Detection

// The response map of features x to template z under alpha, not quadrant-swapped.
cv::Mat CContentAwareTracker::responseOf(const ChannelSpectra& z, const ChannelSpectra& x, const cv::Mat& alpha) const {
    const cv::Mat k = correlateSpectra(x, z);
    return FFTTools::real(FFTTools::fftd(FFTTools::complexMultiplication(alpha, k), true));
}

CContentAwareTracker::Detection CContentAwareTracker::detectWith(const ChannelSpectra& z, const ChannelSpectra& x,
                                                                 const cv::Mat& alpha) {
    const cv::Mat response = responseOf(z, x, alpha);
    if (displayAvailable()) show("Response map", response);
    return locatePeak(response);
}

// The maximum of a response (the first in row-major order) and its sub-cell offset from the
// map's centre; the sub-cell step is skipped on an axis where the maximum lies on the border.
CContentAwareTracker::Detection CContentAwareTracker::locatePeak(const cv::Mat& response) {
    Detection d;
    d.offset = parabolicPeakDisplacement(response, d.peak);
    return d;
}

CContentAwareTracker::Detection CContentAwareTracker::detectWith(TemplateSpectra& z, const cv::Mat& tmpl,
                                                                 const ChannelSpectra& x, const cv::Mat& alpha) {
    return detectWith(spectraOf(z, tmpl), x, alpha);
}

cv::Point2f CContentAwareTracker::detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& alpha, float& peak) {
    const Detection d = detectWith(spectraOf(z, m_patchSize), spectraOf(x, m_patchSize), alpha);
    peak = d.peak;
    return d.offset;
}

float CContentAwareTracker::subPixelPeak(float left, float centre, float right) {
    return parabolicPeakOffset(left, centre, right);
}
