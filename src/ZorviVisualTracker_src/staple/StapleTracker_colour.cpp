// The colour model: foreground and background histograms of the translation patch, the
// per-pixel likelihood of the colour search patch, its window means and the merge with the
// filter response.
#include "staple/StapleTracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// A mask of the background area's size with `inside` in the rectangle of the given margins,
// clipped to the mask: small or negative areas leave it empty rather than outside the mask.
cv::Mat areaMask(const cv::Size& area, int marginX, int marginY, uchar outside, uchar inside) {
    cv::Mat mask(area, CV_8U, cv::Scalar(outside));
    const cv::Rect inner(marginX, marginY, area.width - 2 * marginX, area.height - 2 * marginY);
    mask(inner & cv::Rect(cv::Point(0, 0), area)).setTo(inside);
    return mask;
}

// model = (1 - rate) * model + rate * sample, in the model's own buffer.
void blendInto(cv::Mat& model, const cv::Mat& sample, float rate) {
    CV_Assert(model.isContinuous() && sample.isContinuous() && model.total() == sample.total() &&
              model.type() == CV_32F && sample.type() == CV_32F);
    float* m = model.ptr<float>();
    const float* s = sample.ptr<float>();
    const size_t count = model.total();
    for (size_t i = 0; i < count; ++i) m[i] = (1.0f - rate) * m[i] + rate * s[i];
}

}  // namespace

void CStapleTracker::updateHistModel(bool new_model, cv::Mat& patch, float rate) {
    // Only a translation patch of the histograms' layout matches the masks.
    const int patchChannels = m_gray_input ? 1 : 3;
    if (patch.empty() || patch.size() != m_norm_bg_area || patch.depth() != CV_8U ||
        patch.channels() != patchChannels || m_bg_area.width <= 0 || m_bg_area.height <= 0) {
        return;
    }
    // Before init, or after an init that built no model, there is nothing to blend into.
    if (!new_model && (m_bg_hist.empty() || m_fg_hist.empty())) return;
    const cv::Size& B = m_bg_area;
    const cv::Size& T = m_target_sz;
    const cv::Size& F = m_fg_area;
    cv::Mat bgMask = areaMask(B, std::max((B.width - T.width) / 2, 1), std::max((B.height - T.height) / 2, 1), 1, 0);
    cv::Mat fgMask = areaMask(B, std::max((B.width - F.width) / 2, 1), std::max((B.height - F.height) / 2, 1), 0, 1);
    mexResize(fgMask, fgMask, m_norm_bg_area, "auto");
    mexResize(bgMask, bgMask, m_norm_bg_area, "auto");

    const int channels[] = {0, 1, 2};
    const int bins[] = {m_hist_bins, m_hist_bins, m_hist_bins};
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range, range, range};
    const int dims = m_gray_input ? 1 : 3;
    cv::Mat bgHist, fgHist;
    cv::calcHist(&patch, 1, channels, bgMask, bgHist, dims, bins, ranges, true, false);
    cv::calcHist(&patch, 1, channels, fgMask, fgHist, dims, bins, ranges, true, false);
    bgHist /= std::max(cv::countNonZero(bgMask), 1);
    fgHist /= std::max(cv::countNonZero(fgMask), 1);

    if (new_model) {
        m_bg_hist = bgHist;
        m_fg_hist = fgHist;
    } else {
        blendInto(m_bg_hist, bgHist, rate);
        blendInto(m_fg_hist, fgHist, rate);
    }
}

void CStapleTracker::getColourMap(const cv::Mat& patch, cv::Mat& likelihood) {
    const int channels = m_gray_input ? 1 : 3;
    const size_t binCount =
        m_gray_input ? static_cast<size_t>(m_hist_bins) : static_cast<size_t>(m_hist_bins) * m_hist_bins * m_hist_bins;
    if (patch.empty() || patch.depth() != CV_8U || patch.channels() != channels || m_fg_hist.total() != binCount ||
        m_bg_hist.total() != binCount || !m_fg_hist.isContinuous() || !m_bg_hist.isContinuous()) {
        likelihood = cv::Mat();
        return;
    }
    // The bin of every byte value, looked up rather than divided per pixel.
    const int width = 256 / m_hist_bins;
    int binOf[256];
    for (int v = 0; v < 256; ++v) binOf[v] = v / width;
    const int n = m_hist_bins;
    const float* fgBins = m_fg_hist.ptr<float>();
    const float* bgBins = m_bg_hist.ptr<float>();
    cv::Mat out(patch.size(), CV_32F);
    for (int i = 0; i < patch.rows; ++i) {
        const uchar* pixel = patch.ptr<uchar>(i);
        float* dst = out.ptr<float>(i);
        for (int j = 0; j < patch.cols; ++j, pixel += channels) {
            const int bin =
                m_gray_input ? binOf[pixel[0]] : (binOf[pixel[0]] * n + binOf[pixel[1]]) * n + binOf[pixel[2]];
            const float fg = fgBins[bin];
            const float bg = bgBins[bin];
            // Tested before the division: a bin neither histogram has seen is 0, not 0 / 0.
            dst[j] = fg + bg > 0.0f ? fg / (bg + fg) : 0.0f;
        }
    }
    likelihood = out;
}

void CStapleTracker::getCenterLikelihood(const cv::Mat& likelihood, cv::Size window, cv::Mat& response) {
    const int w = window.width;
    const int h = window.height;
    if (likelihood.type() != CV_32F || w <= 0 || h <= 0 || w > likelihood.cols || h > likelihood.rows) {
        response = cv::Mat();
        return;
    }
    cv::Mat S;
    cv::integral(likelihood, S, CV_32F);
    const float area = static_cast<float>(w * h);
    cv::Mat means(likelihood.rows - h + 1, likelihood.cols - w + 1, CV_32F);
    for (int i = 0; i < means.rows; ++i) {
        const float* top = S.ptr<float>(i);
        const float* bottom = S.ptr<float>(i + h);
        float* dst = means.ptr<float>(i);
        for (int j = 0; j < means.cols; ++j) dst[j] = (bottom[j + w] + top[j] - top[j + w] - bottom[j]) / area;
    }
    response = means;
}

void CStapleTracker::mergeResponses(const cv::Mat& filterResponse, const cv::Mat& colourResponse, cv::Mat& merged) {
    merged = (1.0f - m_merge_factor) * filterResponse + m_merge_factor * colourResponse;
}
