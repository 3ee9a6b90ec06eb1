// Context-aware training: the target cut alone, background patches beside it, and a filter
// trained to answer weakly on them. Also the running sample sums of both models.
#include "contentaware/ContentAwareTracker.h"
#include "toolkit/display.h"
#include "toolkit/ffttools.h"
#include "toolkit/recttools.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

// The linear-kernel autocorrelation spectrum over the model's grid, whatever a map called since
// init recorded.
cv::Mat CContentAwareTracker::modelAutoCorrelation(const cv::Mat& x) const {
    const ChannelSpectra spectra = spectraOf(x, m_modelGrid);
    return correlateSpectra(spectra, spectra);
}

// The model's map and window on an 8-bit patch of the template size.
cv::Mat CContentAwareTracker::windowedModelFeatures(const cv::Mat& patch) {
    const cv::Mat features = (this->*m_modelMapFunc)(patch);
    return m_window.mul(features);
}

cv::Mat CContentAwareTracker::get_Target_Features(const cv::Mat& frame, float factor) {
    cv::Mat prepared;
    if (!m_hasModel || !prepareFrame(frame, prepared)) return cv::Mat();
    // The canvas is the search window at this factor; there is none for a factor that is not
    // positive and finite.
    const cv::Size canvasSize = searchWindow(factor).size();
    if (canvasSize.empty()) return cv::Mat();

    // The box centred in the canvas; of a box larger than the canvas only the centred part
    // that fits is cut, however large the box.
    cv::Mat canvas = cv::Mat::zeros(canvasSize, prepared.type());
    const cv::Rect box(cvRound(m_roi.x), cvRound(m_roi.y), cvRound(m_roi.width), cvRound(m_roi.height));
    if (!box.empty()) {
        const cv::Point corner(canvasSize.width / 2 - box.width / 2, canvasSize.height / 2 - box.height / 2);
        const cv::Rect pasted = cv::Rect(corner, box.size()) & cv::Rect(cv::Point(0, 0), canvasSize);
        const cv::Rect part(box.tl() + (pasted.tl() - corner), pasted.size());
        if (!pasted.empty()) RectTools::subwindow(prepared, part, cv::BORDER_REPLICATE).copyTo(canvas(pasted));
    }

    if (canvas.size() != m_templateSize) cv::resize(canvas, canvas, m_templateSize, 0, 0, cv::INTER_LINEAR);
    if (displayAvailable()) show("target_templ_resized", canvas);
    return windowedModelFeatures(canvas);
}

void CContentAwareTracker::get_BG_Features(const cv::Mat& frame, cv::Rect& box) {
    cv::Mat prepared;
    if (!m_hasModel || !prepareFrame(frame, prepared)) return;
    m_bgFeatures.clear();
    if (box.width <= 0 || box.height <= 0 || box.width > kMaxWindowSide || box.height > kMaxWindowSide) return;

    const int hw = box.width / 2;
    const int hh = box.height / 2;
    const float cx = static_cast<float>(static_cast<long long>(box.x) + hw);
    const float cy = static_cast<float>(static_cast<long long>(box.y) + hh);
    // Centre distances at which a patch of the box's size lies edge to edge with the tracked
    // box, truncated as whole pixels.
    const float dx = std::trunc((static_cast<float>(box.width) + m_roi.width) * 0.5f);
    const float dy = std::trunc((static_cast<float>(box.height) + m_roi.height) * 0.5f);
    const struct {
        const char* title;
        cv::Point2f centre;
    } candidates[] = {{"Bg_right_resized", {cx + dx, cy}},
                      {"Bg_left_resized", {cx - dx, cy}},
                      {"Bg_up_resized", {cx, cy - dy}},
                      {"Bg_down_resized", {cx, cy + dy}}};

    for (const auto& candidate : candidates) {
        const cv::Point2f& centre = candidate.centre;
        if (!(centre.x > 0.0f && centre.x < static_cast<float>(prepared.cols) && centre.y > 0.0f &&
              centre.y < static_cast<float>(prepared.rows))) {
            continue;
        }
        const cv::Rect window(static_cast<int>(centre.x - static_cast<float>(hw)),
                              static_cast<int>(centre.y - static_cast<float>(hh)), box.width, box.height);
        cv::Mat cut = RectTools::subwindow(prepared, window, cv::BORDER_REPLICATE);
        if (cut.size() != m_templateSize) cv::resize(cut, cut, m_templateSize, 0, 0, cv::INTER_LINEAR);
        if (displayAvailable()) {
            cv::namedWindow(candidate.title, cv::WINDOW_AUTOSIZE);
            cv::imshow(candidate.title, cut);
        }
        m_bgFeatures.push_back(windowedModelFeatures(cut));
    }
}

void CContentAwareTracker::contentaware_train(const cv::Mat& x, float rate) {
    if (!m_hasModel) return;
    if (m_bgFeatures.empty() || !fitsModel(x)) {
        CContentAwareTracker::train(x, rate);
        return;
    }

    // Each background entry leaves the list once its spectrum is in the sum; one from another
    // grid stops the sum with OpenCV's size error, before the model changes.
    cv::Mat context = modelAutoCorrelation(m_bgFeatures.front());
    m_bgFeatures.erase(m_bgFeatures.begin());
    while (!m_bgFeatures.empty()) {
        context = context + modelAutoCorrelation(m_bgFeatures.front());
        m_bgFeatures.erase(m_bgFeatures.begin());
    }
    const cv::Mat kernel = modelAutoCorrelation(x) + cv::Scalar(m_lambda, 0.0);
    const cv::Mat denominator = kernel + m_contextWeight * context;
    const cv::Mat alpha = FFTTools::complexDivision(m_labelSpectrum, denominator);
    blendModel(m_template, m_alphaSpectrum, x, alpha, rate);
}

void CContentAwareTracker::multisample_init() {
    if (!m_hasModel) return;
    m_sampleSum.create(m_template.size(), m_template.type());
    m_sampleSum.setTo(0);
    m_kernelSum.create(m_labelSpectrum.size(), m_labelSpectrum.type());
    m_kernelSum.setTo(0);
    m_hasSamples = false;
    m_sampleSumT0 = m_sampleSum.clone();
    m_kernelSumT0 = m_kernelSum.clone();
    m_hasSamplesT0 = false;
    m_sampleCount = 0;
    m_sampleCountT0 = 0;
}

void CContentAwareTracker::multisample_reset() {
    if (!m_hasModel) return;
    for (cv::Mat* sum : {&m_sampleSum, &m_kernelSum, &m_sampleSumT0, &m_kernelSumT0}) sum->setTo(0);
    m_hasSamples = false;
    m_hasSamplesT0 = false;
    m_sampleCount = 0;
    m_sampleCountT0 = 0;
}

void CContentAwareTracker::multisample_training(const cv::Mat& x) {
    if (m_hasModel) addSample(x, m_sampleSum, m_kernelSum, m_hasSamples);
}

void CContentAwareTracker::multisample_training_t0(const cv::Mat& x) {
    if (m_hasModel) addSample(x, m_sampleSumT0, m_kernelSumT0, m_hasSamplesT0);
}

// Both sums change or neither: sums that multisample_init has not sized (or sized for another
// grid) stop the addition with OpenCV's size error.
void CContentAwareTracker::addSample(const cv::Mat& x, cv::Mat& sampleSum, cv::Mat& kernelSum, bool& hasSamples) {
    const cv::Mat samples = sampleSum + x;
    const cv::Mat kernels = kernelSum + modelAutoCorrelation(x);
    sampleSum = samples;
    kernelSum = kernels;
    hasSamples = true;
}

void CContentAwareTracker::multisample_updating(float, float) {}
