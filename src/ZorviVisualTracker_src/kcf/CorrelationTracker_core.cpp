// The linear-kernel filter: correlations in the Fourier domain, training of the two models,
// the pull of the current model toward the first-frame one, and detection.
//
// A linear kernel's spectrum is the channel sum of products of channel spectra, so it never
// leaves the Fourier domain. Because the transform is linear, the spectra of a blended template
// are the same blend of the templates' spectra: the tracker keeps both templates' spectra
// beside them and transforms only the new features of a frame.
#include "kcf/CorrelationTracker.h"

#include "toolkit/ffttools.h"

#include <opencv2/core.hpp>

cv::Mat CCorrelationTracker::channelSpectra(const cv::Mat& x) const {
    if (!m_useHog) {
        cv::Mat spectrum;
        cv::dft(x, spectrum, cv::DFT_COMPLEX_OUTPUT);
        return spectrum;
    }
    const int rows = m_patchSize.rows;
    const int cols = m_patchSize.cols;
    cv::Mat spectra(m_patchSize.channels * rows, cols, CV_32FC2);
    for (int c = 0; c < m_patchSize.channels; ++c) {
        cv::Mat channel = spectra.rowRange(c * rows, (c + 1) * rows);
        cv::dft(x.row(c).reshape(1, rows), channel, cv::DFT_COMPLEX_OUTPUT);
    }
    return spectra;
}

// Each product as cv::mulSpectrums with the second operand conjugated: real a0 b0 + a1 b1,
// imaginary a1 b0 - a0 b1, so that a spectrum times its own conjugate has an imaginary part
// of exactly 0.
cv::Mat CCorrelationTracker::correlateSpectra(const cv::Mat& a, const cv::Mat& b) const {
    const int rows = m_useHog ? m_patchSize.rows : a.rows;
    const int channels = a.rows / rows;
    const int values = 2 * rows * a.cols;
    cv::Mat sum(rows, a.cols, CV_32FC2);
    float* out = sum.ptr<float>();
    const float* pa = a.ptr<float>();
    const float* pb = b.ptr<float>();
    for (int i = 0; i < values; i += 2) {
        out[i] = pa[i] * pb[i] + pa[i + 1] * pb[i + 1];
        out[i + 1] = pa[i + 1] * pb[i] - pa[i] * pb[i + 1];
    }
    for (int c = 1; c < channels; ++c) {
        pa += values;
        pb += values;
        for (int i = 0; i < values; i += 2) {
            out[i] += pa[i] * pb[i] + pa[i + 1] * pb[i + 1];
            out[i + 1] += pa[i + 1] * pb[i] - pa[i] * pb[i + 1];
        }
    }
    return sum;
}

cv::Mat CCorrelationTracker::AutoCorrelation(const cv::Mat& x) {
    const cv::Mat spectra = channelSpectra(x);
    return correlateSpectra(spectra, spectra);
}

cv::Mat CCorrelationTracker::CrossCorrelation(const cv::Mat& a, const cv::Mat& b) {
    return correlateSpectra(channelSpectra(a), channelSpectra(b));
}

// The regularisation keeps the divisor's real part at m_lambda or more.
cv::Mat CCorrelationTracker::solveCoefficients(const cv::Mat& spectra) const {
    cv::Mat kernel = correlateSpectra(spectra, spectra);
    cv::Mat planes[2];
    cv::split(kernel, planes);
    planes[0] += m_lambda;
    cv::merge(planes, 2, kernel);
    return FFTTools::complexDivision(m_labelSpectrum, kernel);
}

namespace {

// model = (1 - rate) model + rate sample for a template, its channel spectra and its
// coefficients; 1 - rate in single precision, the blends with double factors. The matrix
// expressions write into the model's own buffers, which is why the two models never share one.
void blendModel(cv::Mat& tmpl, cv::Mat& tmplSpectra, cv::Mat& alpha, const cv::Mat& sample,
                const cv::Mat& sampleSpectra, const cv::Mat& sampleAlpha, float rate) {
    const double keep = 1.0f - rate;
    tmpl = keep * tmpl + rate * sample;
    tmplSpectra = keep * tmplSpectra + rate * sampleSpectra;
    alpha = keep * alpha + rate * sampleAlpha;
}

}  // namespace

void CCorrelationTracker::train(const cv::Mat& x, float rate) {
    const cv::Mat spectra = channelSpectra(x);
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, x, spectra, solveCoefficients(spectra), rate);
}

void CCorrelationTracker::update_tmpl_t0(const cv::Mat& x, float rate) {
    const cv::Mat spectra = channelSpectra(x);
    blendModel(m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0, x, spectra, solveCoefficients(spectra), rate);
}

void CCorrelationTracker::trainByt0(float rate) {
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0,
               rate);
}

// train and update_tmpl_t0 on the same features solve the same regression: one solution
// serves both models.
void CCorrelationTracker::learnFrame(const cv::Mat& x, float peak) {
    const cv::Mat spectra = channelSpectra(x);
    const cv::Mat alpha = solveCoefficients(spectra);
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, x, spectra, alpha, m_learningRate);
    if (trainsFirstFrameModel(peak)) {
        blendModel(m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0, x, spectra, alpha, kFirstFrameLearningRate);
    }
}

cv::Mat CCorrelationTracker::responseOf(const cv::Mat& coefficients, const cv::Mat& kernelSpectrum) const {
    return FFTTools::real(FFTTools::fftd(FFTTools::complexMultiplication(coefficients, kernelSpectrum), true));
}

// The response is not rearranged: a target that did not move peaks at (cols / 2, rows / 2),
// where the regression target is centred.
cv::Point2f CCorrelationTracker::peakDisplacement(const cv::Mat& response, float& peak) {
    double maxValue = 0.0;
    cv::Point maxAt;
    cv::minMaxLoc(response, nullptr, &maxValue, nullptr, &maxAt);
    peak = static_cast<float>(maxValue);
    cv::Point2f p(static_cast<float>(maxAt.x), static_cast<float>(maxAt.y));
    const int px = maxAt.x;
    const int py = maxAt.y;
    if (px > 0 && px < response.cols - 1) {
        p.x += subPixelPeak(response.at<float>(py, px - 1), peak, response.at<float>(py, px + 1));
    }
    if (py > 0 && py < response.rows - 1) {
        p.y += subPixelPeak(response.at<float>(py - 1, px), peak, response.at<float>(py + 1, px));
    }
    p.x -= static_cast<float>(response.cols / 2);
    p.y -= static_cast<float>(response.rows / 2);
    return p;
}

cv::Point2f CCorrelationTracker::detectSpectra(const cv::Mat& templateSpectra, const cv::Mat& xSpectra,
                                               const cv::Mat& coefficients, float& peak) {
    return peakDisplacement(responseOf(coefficients, correlateSpectra(xSpectra, templateSpectra)), peak);
}

cv::Point2f CCorrelationTracker::detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& coefficients,
                                        float& peak) {
    return peakDisplacement(responseOf(coefficients, CrossCorrelation(x, z)), peak);
}

cv::Point2f CCorrelationTracker::detect(const cv::Mat& z, const cv::Mat& x, float& peak, float& psr) {
    const cv::Mat response = responseOf(m_alphaSpectrum, CrossCorrelation(x, z));
    double minValue = 0.0;
    double maxValue = 0.0;
    cv::Point maxAt;
    cv::minMaxLoc(response, &minValue, &maxValue, nullptr, &maxAt);

    // The sidelobe is the response without the 3 x 3 block around the peak, which takes the
    // minimum; only the block's cells inside the map are replaced.
    cv::Mat sidelobe = response.clone();
    const cv::Rect block = cv::Rect(maxAt.x - 1, maxAt.y - 1, 3, 3) & cv::Rect(0, 0, response.cols, response.rows);
    sidelobe(block).setTo(minValue);
    cv::Scalar mean, stdDev;
    cv::meanStdDev(sidelobe, mean, stdDev);
    psr = static_cast<float>((maxValue - mean[0]) / (stdDev[0] + 1e-7));
    return peakDisplacement(response, peak);
}

cv::Mat CCorrelationTracker::createGaussianPeak(int rows, int cols) { return KCFTracker::createGaussianPeak(rows, cols); }

cv::Mat CCorrelationTracker::gaussianCorrelation(const cv::Mat& x1, const cv::Mat& x2) {
    return KCFTracker::gaussianCorrelation(x1, x2);
}
