// Gaussian-kernel correlations of feature matrices, and the Hamming, Nuttall and
// Blackman-Nuttall windows of the model's grid.
#include "contentaware/ContentAwareTracker.h"
#include "toolkit/ffttools.h"

#include <cmath>

namespace {

// Coefficients a0 .. a3 of the cosine sums a0 - a1 cos t1 + a2 cos t2 - a3 cos t3.
constexpr float kHamming[] = {0.53836f, 0.46164f};
constexpr float kNuttall[] = {0.355768f, 0.487396f, 0.144232f, 0.012604f};
constexpr float kBlackmanNuttall[] = {0.3635819f, 0.4891775f, 0.1365995f, 0.0106411f};

// The cosine sum of the coefficients along n values, t_k(i) = i * k * 2 pi / (n - 1),
// summed left to right; a single value (no span to divide) is 1.
cv::Mat cosineSum(int n, const float* a, int terms, float twoPi, bool asRow) {
    cv::Mat v(asRow ? 1 : n, asRow ? n : 1, CV_32F, cv::Scalar(1.0f));
    if (n < 2) return v;
    const float multiples[] = {twoPi, twoPi + twoPi, twoPi * 3};
    const float span = static_cast<float>(n - 1);
    float* out = v.ptr<float>();
    for (int i = 0; i < n; ++i) {
        const float index = static_cast<float>(i);
        float w = a[0];
        for (int k = 1; k < terms; ++k) {
            const float term = a[k] * cosf((index * multiples[k - 1]) / span);
            w = (k % 2 == 1) ? w - term : w + term;
        }
        out[i] = w;
    }
    return v;
}

}  // namespace

void CContentAwareTracker::createHammingMats() { buildCosineSumWindow(kHamming, 2); }

void CContentAwareTracker::createNuttallMats() { buildCosineSumWindow(kNuttall, 4); }

void CContentAwareTracker::createBlackmanNuttallMats() { buildCosineSumWindow(kBlackmanNuttall, 4); }

// The window of the model's grid and layout, so that it fits the features every later step
// extracts, whatever map a client called since init.
void CContentAwareTracker::buildCosineSumWindow(const float* coefficients, int terms) {
    if (!m_hasModel) return;
    const cv::Mat row = cosineSum(m_modelGrid.cols, coefficients, terms, m_twoPi, true);
    const cv::Mat column = cosineSum(m_modelGrid.rows, coefficients, terms, m_twoPi, false);
    m_window = windowOver(column, row, m_modelCellLayout, m_modelGrid.channels);
}

cv::Mat CContentAwareTracker::GaussCrossCorrelation(const cv::Mat& x1, const cv::Mat& x2) {
    return gaussianCorrelation(x1, x2, false);
}

cv::Mat CContentAwareTracker::GaussAutoCorrelation(const cv::Mat& x) { return gaussianCorrelation(x, x, true); }

// exp(-max(|x1|^2 + |x2|^2 - 2 x1 * x2 shifted, 0) / (values * sigma^2)) for every cyclic
// shift of x2, with the zero shift moved to the grid's centre. same: x2 is x1, whose spectra
// are then made once.
cv::Mat CContentAwareTracker::gaussianCorrelation(const cv::Mat& x1, const cv::Mat& x2, bool same) {
    if (!m_hasModel) return cv::Mat();
    const int rows = m_modelGrid.rows;
    const int cols = m_modelGrid.cols;
    const int channels = m_modelGrid.channels;
    const int planes = channels < 2 ? 1 : channels;

    cv::Mat c = cv::Mat::zeros(rows, cols, CV_32F);
    for (int i = 0; i < planes; ++i) {
        const cv::Mat a = channels < 2 ? x1 : x1.row(i).reshape(1, rows);
        const cv::Mat spectrumA = FFTTools::fftd(a);
        const cv::Mat spectrumB = same ? spectrumA : FFTTools::fftd(channels < 2 ? x2 : x2.row(i).reshape(1, rows));
        cv::Mat product;
        cv::mulSpectrums(spectrumA, spectrumB, product, 0, true);
        product = FFTTools::fftd(product, true);
        FFTTools::rearrange(product);
        c = c + FFTTools::real(product);
    }

    const double sum1 = cv::sum(x1.mul(x1))[0];
    const double s = same ? sum1 + sum1 : sum1 + cv::sum(x2.mul(x2))[0];
    const double values = static_cast<double>(rows * cols * channels);
    const cv::Mat d = cv::max(cv::Mat((s - 2.0 * c) / values), 0.0);
    const float sigma = m_kernelSigma;
    cv::Mat k;
    cv::exp(-d / (sigma * sigma), k);
    return k;
}
