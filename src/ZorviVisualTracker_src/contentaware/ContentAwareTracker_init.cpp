// The first frame (both models and the re-detection windows) and the caller's box correction.
#include "contentaware/ContentAwareTracker.h"

#include "toolkit/frameinput.h"

#include <opencv2/core.hpp>

void CContentAwareTracker::init(const cv::Mat& frame, const cv::Rect& box) {
    const int channels = frame.channels();
    // The previous model is given up first: a frame or box it cannot use leaves no model.
    dropModel();
    m_frameChannels = 0;
    cv::Mat image;
    if (!prepareFrame(frame, image) || !boxMeetsFrame(box, image.size())) return;
    m_frameChannels = channels == 1 ? 1 : 3;

    // The layout follows the map and this frame alone, not what an earlier frame made of it.
    m_useHog = true;
    m_roi = cv::Rect_<float>(static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                             static_cast<float>(box.height));
    m_template = (this->*m_getImgFeatures)(image, true, 1.0f, true);
    if (m_template.empty() || m_patchSize.rows < 2 || m_patchSize.cols < 2) return;
    m_modelGrid = m_patchSize;
    m_modelMapFunc = m_featureMapFunc;
    m_modelCellLayout = m_useHog;

    m_labelSpectrum = createGaussianPeak(m_patchSize.rows, m_patchSize.cols);
    m_alphaSpectrum = cv::Mat::zeros(m_patchSize.rows, m_patchSize.cols, CV_32FC2);
    m_hasModel = true;
    train(m_template, 1.0f);
    m_templateT0 = m_template.clone();
    m_alphaSpectrumT0 = m_alphaSpectrum.clone();
    m_initScale = m_scale;
    m_correlationStatus = true;
    BuildRedetectGrids(image, box);
}

// Four windows of the box's size, centred on the middles of the frame's vertical quarters and
// on its middle row. Only the frame's size and the box's size are read: a frame that is not
// one, or a size beyond the pixel geometry the tracker keeps, places nothing.
void CContentAwareTracker::BuildRedetectGrids(const cv::Mat& frame, const cv::Rect& box) {
    if (!isReadableFrame(frame) || !boxMeetsFrame(cv::Rect(0, 0, box.width, box.height), frame.size())) return;
    const int quarter = static_cast<int>(static_cast<unsigned>(frame.cols) / 4);
    int y = (frame.rows >> 1) - (box.height >> 1);
    if (y < 0) y = 0;
    if (y >= frame.rows) y = frame.rows - 1;
    for (int k = 0; k < 4; ++k) {
        int x = (quarter >> 1) + k * quarter - (box.width >> 1);
        if (x < 0) x = 0;
        if (x >= frame.cols) x = frame.cols - 1;
        m_redetectGrids[k] = cv::Rect(x, y, box.width, box.height);
    }
    m_gridFrameSize = frame.size();
}

// A frame of another size than the windows were placed for gets them placed again, so that a
// window never lies outside it.
void CContentAwareTracker::placeRedetectGridsFor(const cv::Mat& frame) {
    if (frame.size() == m_gridFrameSize) return;
    BuildRedetectGrids(frame, cv::Rect(0, 0, m_redetectGrids[0].width, m_redetectGrids[0].height));
}

void CContentAwareTracker::update(const cv::Mat& frame, const cv::Rect& box) {
    cv::Mat image;
    if (!m_hasModel || !prepareFrame(frame, image) || !boxMeetsFrame(box, image.size())) return;
    if (m_roi.width == 0 || m_roi.height == 0) {
        m_roi = cv::Rect_<float>(static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                                 static_cast<float>(box.height));
    } else if (m_roi.width == static_cast<float>(box.width) && m_roi.height == static_cast<float>(box.height)) {
        m_roi.x = static_cast<float>(box.x);
        m_roi.y = static_cast<float>(box.y);
    } else {
        // Keeps the tracked size and takes the caller's centre.
        m_roi.x = static_cast<float>(static_cast<int>(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width) -
                                                      0.5f * (m_roi.width + 1.0f)));
        m_roi.y = static_cast<float>(static_cast<int>(static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height) -
                                                      0.5f * (m_roi.height + 1.0f)));
    }
    const cv::Mat x = (this->*m_getImgFeatures)(image, false, 1.0f, true);
    train(x, 0.01f);
    update_tmpl_t0(x, 0.01f);
    m_correlationStatus = true;
}
