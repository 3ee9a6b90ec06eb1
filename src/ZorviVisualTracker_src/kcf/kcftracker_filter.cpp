// The correlation filter: the Gaussian regression target, the Gaussian kernel correlation,
// the ridge-regression training with its linear model update, and the detection of the
// response peak with its sub-cell refinement.
#include "kcf/kcftracker.h"

#include "toolkit/ffttools.h"
#include "toolkit/responsepeak.h"

#include <cmath>
#include <cstring>
#include <vector>

cv::Mat KCFTracker::createGaussianPeak(int rows, int cols) {
    cv::Mat target(rows, cols, CV_32F);
    const int rowCentre = rows / 2;
    const int colCentre = cols / 2;
    const float sigma = std::sqrt(static_cast<float>(rows) * static_cast<float>(cols)) / m_padding * m_outputSigmaFactor;
    const float mult = -0.5f / (sigma * sigma);
    for (int i = 0; i < rows; ++i) {
        float* row = target.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
            // In 64 bits: on a grid of a hundred thousand cells a side the squares overflow an int.
            const long long di = i - rowCentre, dj = j - colCentre;
            const long long q = di * di + dj * dj;
            row[j] = std::exp(mult * static_cast<float>(q));
        }
    }
    return FFTTools::fftd(target);
}

namespace {

// The kernel from the channel-summed circular correlation c (zero shift at the centre) and
// the squared norms of the two feature matrices: exp(-max(0, (norms - 2c) / count) / sigma^2).
cv::Mat gaussianKernel(const cv::Mat& correlation, double norms, double count, float sigma) {
    cv::Mat distance = (norms - 2.0 * correlation) / count;
    distance = cv::max(distance, 0.0);
    cv::Mat kernel;
    cv::exp(-distance / (sigma * sigma), kernel);
    return kernel;
}

}  // namespace

// The channels' correlations are summed in the Fourier domain and brought back with one
// inverse transform: the same sum as one inverse per channel, to rounding, at a fraction of
// the cost. The template's spectra are kept from training, so detection transforms only the new
// features.
cv::Mat KCFTracker::gaussianCorrelation(const cv::Mat& a, const cv::Mat& b) {
    const int rows = m_patchSize.rows;
    const int cols = m_patchSize.cols;
    cv::Mat spectrum;
    if (m_useHog) {
        m_featureSpectraOf = nullptr;
        channelSpectra(a, m_featureSpectra);
        m_featureSpectraOf = a.data;
        const HalfSpectra* second = &m_featureSpectra;
        if (b.data != a.data || b.size() != a.size()) {
            if (isKeptTemplate(b)) {
                second = &m_templateSpectra;
            } else {
                channelSpectra(b, m_secondSpectra);
                second = &m_secondSpectra;
            }
        }
        spectrum = correlateHalfSpectra(m_featureSpectra, *second);
    } else {
        cv::mulSpectrums(FFTTools::fftd(a), FFTTools::fftd(b), spectrum, 0, true);
    }
    cv::Mat correlation = FFTTools::real(FFTTools::fftd(spectrum, true));
    FFTTools::rearrange(correlation);

    const double norms = a.dot(a) + b.dot(b);
    const double count = static_cast<double>(rows) * cols * m_patchSize.channels;
    return gaussianKernel(correlation, norms, count, m_kernelSigma);
}

void KCFTracker::channelSpectra(const cv::Mat& features, HalfSpectra& out) {
    CV_Assert(features.type() == CV_32F && features.rows == m_patchSize.channels &&
              features.cols == m_patchSize.rows * m_patchSize.cols);
    std::vector<cv::Mat> planes;
    planes.reserve(features.rows);
    for (int i = 0; i < features.rows; ++i) planes.push_back(features.row(i).reshape(1, m_patchSize.rows));
    m_spectraTransform.transform(planes, out);
}

// Compared by value rather than by buffer: a template written in place, or a new matrix at the
// old one's address, is never mistaken for the one the spectra were made from.
bool KCFTracker::isKeptTemplate(const cv::Mat& features) const {
    const cv::Mat& kept = m_templateSpectraSource;
    if (kept.empty() || features.size() != kept.size() || features.type() != kept.type() || !features.isContinuous()) {
        return false;
    }
    return std::memcmp(features.data, kept.data, kept.total() * kept.elemSize()) == 0;
}

// The transform is linear, so the blended template's spectra are the blend of the two spectra.
void KCFTracker::keepTemplateSpectra(const cv::Mat& x, float rate, bool templateWasKept) {
    const bool haveX = x.data != nullptr && m_featureSpectraOf == x.data && m_featureSpectra.rows == m_patchSize.rows &&
                       m_featureSpectra.cols == m_patchSize.cols;
    if (haveX && rate == 1.0f) {
        m_templateSpectra = m_featureSpectra;
    } else if (haveX && templateWasKept && m_templateSpectra.re.size() == m_featureSpectra.re.size()) {
        const float keep = 1.0f - rate;
        for (size_t i = 0; i < m_templateSpectra.re.size(); ++i) {
            m_templateSpectra.re[i] = keep * m_templateSpectra.re[i] + rate * m_featureSpectra.re[i];
            m_templateSpectra.im[i] = keep * m_templateSpectra.im[i] + rate * m_featureSpectra.im[i];
        }
    } else {
        channelSpectra(m_template, m_templateSpectra);
    }
    m_template.copyTo(m_templateSpectraSource);
}

// Channel by channel: each spectrum times its own conjugate, brought back on its own.
cv::Mat KCFTracker::gaussianAutoCorrelation(const cv::Mat& x) {
    const int rows = m_patchSize.rows;
    const int cols = m_patchSize.cols;
    cv::Mat correlation = cv::Mat::zeros(rows, cols, CV_32F);
    const int channels = m_useHog ? m_patchSize.channels : 1;
    for (int i = 0; i < channels; ++i) {
        const cv::Mat plane = m_useHog ? x.row(i).reshape(1, rows) : x;
        const cv::Mat spectrum = FFTTools::fftd(plane);
        cv::Mat product;
        cv::mulSpectrums(spectrum, spectrum, product, 0, true);
        product = FFTTools::fftd(product, true);
        FFTTools::rearrange(product);
        correlation += FFTTools::real(product);
    }
    const double norm = x.dot(x);
    const double count = static_cast<double>(rows) * cols * m_patchSize.channels;
    return gaussianKernel(correlation, 2.0 * norm, count, m_kernelSigma);
}

void KCFTracker::train(const cv::Mat& x, float rate) {
    m_featureSpectraOf = nullptr;
    const bool templateWasKept = m_useHog && isKeptTemplate(m_template);
    const cv::Mat kernel = gaussianCorrelation(x, x);
    cv::Mat kernelSpectrum = FFTTools::fftd(kernel);
    kernelSpectrum += cv::Scalar(m_lambda, 0.0);
    const cv::Mat alpha = FFTTools::complexDivision(m_labelSpectrum, kernelSpectrum);

    const float keep = 1.0f - rate;
    m_template = keep * m_template + rate * x;
    m_alphaSpectrum = keep * m_alphaSpectrum + rate * alpha;
    if (m_useHog) keepTemplateSpectra(x, rate, templateWasKept);
}

cv::Point2f KCFTracker::detect(const cv::Mat& tmpl, const cv::Mat& features, float& peak) {
    const cv::Mat kernel = gaussianCorrelation(features, tmpl);
    const cv::Mat response =
        FFTTools::real(FFTTools::fftd(FFTTools::complexMultiplication(m_alphaSpectrum, FFTTools::fftd(kernel)), true));
    return parabolicPeakDisplacement(response, peak);
}

float KCFTracker::subPixelPeak(float left, float centre, float right) {
    return parabolicPeakOffset(left, centre, right);
}
