// The linear-kernel filter: correlations in the Fourier domain, training of the two models,
// the pull of the current model toward the first-frame one, and detection.
//
// A linear kernel's spectrum is the channel sum of products of channel spectra, so it never
// leaves the Fourier domain. Because the transform is linear, the spectra of a blended template
// are the same blend of the templates' spectra: the tracker keeps both templates' spectra
// beside them and transforms only the new features of a frame.
#include "kcf/CorrelationTracker.h"

#include "toolkit/ffttools.h"
#include "toolkit/halfspectra.h"
#include "toolkit/responsepeak.h"

#include <opencv2/core.hpp>

#include <vector>

// One plane per feature row, read as a grid of m_patchSize (a gray map is its own plane).
void CCorrelationTracker::featureSpectra(const cv::Mat& x, HalfSpectraTransform& transform, HalfSpectra& out) const {
    std::vector<cv::Mat> planes;
    if (m_useHog) {
        planes.reserve(x.rows);
        for (int c = 0; c < x.rows; ++c) planes.push_back(x.row(c).reshape(1, m_patchSize.rows));
    } else {
        planes.push_back(x);
    }
    transform.transform(planes, out);
}

HalfSpectra CCorrelationTracker::spectraOf(const cv::Mat& x) {
    HalfSpectra spectra;
    featureSpectra(x, m_spectraTransform, spectra);
    return spectra;
}

cv::Mat CCorrelationTracker::AutoCorrelation(const cv::Mat& x) {
    const HalfSpectra spectra = spectraOf(x);
    return correlateHalfSpectra(spectra, spectra);
}

cv::Mat CCorrelationTracker::CrossCorrelation(const cv::Mat& a, const cv::Mat& b) {
    return correlateHalfSpectra(spectraOf(a), spectraOf(b));
}

// The regularisation keeps the divisor's real part at m_lambda or more.
cv::Mat CCorrelationTracker::solveCoefficients(const HalfSpectra& spectra) const {
    cv::Mat kernel = correlateHalfSpectra(spectra, spectra);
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
void blendModel(cv::Mat& tmpl, HalfSpectra& tmplSpectra, cv::Mat& alpha, const cv::Mat& sample,
                const HalfSpectra& sampleSpectra, const cv::Mat& sampleAlpha, float rate) {
    CV_Assert(tmplSpectra.re.size() == sampleSpectra.re.size());
    const double keep = 1.0f - rate;
    tmpl = keep * tmpl + rate * sample;
    for (size_t i = 0; i < tmplSpectra.re.size(); ++i) {
        tmplSpectra.re[i] = static_cast<float>(keep * tmplSpectra.re[i] + rate * sampleSpectra.re[i]);
        tmplSpectra.im[i] = static_cast<float>(keep * tmplSpectra.im[i] + rate * sampleSpectra.im[i]);
    }
    alpha = keep * alpha + rate * sampleAlpha;
}

}  // namespace

void CCorrelationTracker::train(const cv::Mat& x, float rate) {
    const HalfSpectra spectra = spectraOf(x);
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, x, spectra, solveCoefficients(spectra), rate);
}

void CCorrelationTracker::update_tmpl_t0(const cv::Mat& x, float rate) {
    const HalfSpectra spectra = spectraOf(x);
    blendModel(m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0, x, spectra, solveCoefficients(spectra), rate);
}

void CCorrelationTracker::trainByt0(float rate) {
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0,
               rate);
}

// train and update_tmpl_t0 on the same features solve the same regression: one solution
// serves both models.
void CCorrelationTracker::learn(const cv::Mat& x, float currentRate, float firstFrameRate) {
    const HalfSpectra spectra = spectraOf(x);
    const cv::Mat alpha = solveCoefficients(spectra);
    blendModel(m_template, m_currentSpectra, m_alphaSpectrum, x, spectra, alpha, currentRate);
    if (firstFrameRate > 0.0f) {
        blendModel(m_templateT0, m_firstFrameSpectra, m_alphaSpectrumT0, x, spectra, alpha, firstFrameRate);
    }
}

cv::Mat CCorrelationTracker::responseOf(const cv::Mat& coefficients, const cv::Mat& kernelSpectrum) const {
    return FFTTools::real(FFTTools::fftd(FFTTools::complexMultiplication(coefficients, kernelSpectrum), true));
}

cv::Point2f CCorrelationTracker::detectSpectra(const HalfSpectra& templateSpectra, const HalfSpectra& xSpectra,
                                               const cv::Mat& coefficients, float& peak) {
    return parabolicPeakDisplacement(responseOf(coefficients, correlateHalfSpectra(xSpectra, templateSpectra)), peak);
}

cv::Point2f CCorrelationTracker::detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& coefficients,
                                        float& peak) {
    return parabolicPeakDisplacement(responseOf(coefficients, CrossCorrelation(x, z)), peak);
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
    return parabolicPeakDisplacement(response, peak);
}

cv::Mat CCorrelationTracker::createGaussianPeak(int rows, int cols) { return KCFTracker::createGaussianPeak(rows, cols); }

cv::Mat CCorrelationTracker::gaussianCorrelation(const cv::Mat& x1, const cv::Mat& x2) {
    return KCFTracker::gaussianCorrelation(x1, x2);
}
