// Feature extraction: the template geometry, the search patch, HOG with the optional Lab
// centroid histograms or gray pixels, and the cosine windows multiplied into every feature
// matrix.
#include "kcf/kcftracker.h"

#include "toolkit/hann.h"
#include "toolkit/hog_rows.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// The grid of a template side must keep three cells: two cells give a Hann window that is
// zero everywhere, so that every feature and the whole response would be zero.
constexpr int kFewestGridCells = 3;

// A template with a longer side than this is refused: the transform's tables grow with the
// square of a side, and the feature matrices with the template's area (gigabytes for a box of
// a hundred thousand pixels kept unscaled).
constexpr int kLargestTemplateSide = 4096;

// Truncated toward zero to an int, saturated at the ends of the int range.
int truncatedInt(double v) {
    if (!(v > INT_MIN)) return INT_MIN;
    if (!(v < INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// A window of more pixels than this is not cut out: beyond the frame it would be a vast
// replicated border, held in memory (gigabytes for a box far larger than the frame, or after a
// long run of larger scales) only to be resized away.
constexpr double kLargestCutPixels = 1 << 24;

// The window resized to size, read from the frame at the positions a bilinear resize of the cut
// window reads, with the same replicated border. Positions beyond the frame are brought to just
// outside it, where the replicated border gives the same value, so that they stay small numbers.
cv::Mat sampleWindow(const cv::Mat& frame, const cv::Rect& window, const cv::Size& size) {
    const double stepX = static_cast<double>(window.width) / size.width;
    const double stepY = static_cast<double>(window.height) / size.height;
    cv::Mat mapX(size, CV_32F), mapY(size, CV_32F);
    for (int i = 0; i < size.height; ++i) {
        const double y = std::min(std::max(window.y + (i + 0.5) * stepY - 0.5, -1.0), static_cast<double>(frame.rows));
        float* rowX = mapX.ptr<float>(i);
        float* rowY = mapY.ptr<float>(i);
        for (int j = 0; j < size.width; ++j) {
            const double x = window.x + (j + 0.5) * stepX - 0.5;
            rowX[j] = static_cast<float>(std::min(std::max(x, -1.0), static_cast<double>(frame.cols)));
            rowY[j] = static_cast<float>(y);
        }
    }
    cv::Mat patch;
    cv::remap(frame, patch, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return patch;
}

double hammingValue(int i, int n) { return 0.53836 - 0.46164 * std::cos(2.0 * CV_PI * i / (n - 1)); }

}  // namespace

bool KCFTracker::fixTemplateGeometry(const cv::Size& paddedLimit) {
    // A cell or an alignment below one pixel gives no grid (and zero would divide by zero).
    if (m_useHog && (m_cellSize < 1 || m_templateAlign < 1)) return false;
    const float pw = m_roi.width * m_padding;
    const float ph = m_padding * m_roi.height;
    // A padded window below one pixel (a padding near zero, or a box init never had) has no
    // longer side to scale from.
    if (!(pw >= 1.0f && pw < static_cast<float>(INT_MAX)) || !(ph >= 1.0f && ph < static_cast<float>(INT_MAX))) {
        return false;
    }
    const int paddedWidth = std::min(static_cast<int>(pw), paddedLimit.width);
    const int paddedHeight = std::min(static_cast<int>(ph), paddedLimit.height);
    if (paddedWidth < 1 || paddedHeight < 1) return false;

    float width = static_cast<float>(paddedWidth);
    float height = static_cast<float>(paddedHeight);
    float scale = 1.0f;
    if (m_templateSide >= 2) {
        // The longer side is scaled to the template side; a tie takes the width.
        scale = static_cast<float>(paddedWidth >= paddedHeight ? paddedWidth : paddedHeight) / m_templateSide;
        width = paddedWidth / scale;
        height = paddedHeight / scale;
    }
    // Checked before the conversion to int, and again after the alignment, which may add a step.
    if (!(width <= kLargestTemplateSide) || !(height <= kLargestTemplateSide)) return false;
    long long alignedWidth = static_cast<int>(width);
    long long alignedHeight = static_cast<int>(height);
    if (m_useHog) {
        alignedWidth = m_templateAlign * (alignedWidth / m_templateAlign + 1);
        alignedHeight = m_templateAlign * (alignedHeight / m_templateAlign + 1);
    } else {
        alignedWidth = alignedWidth / 2 * 2;
        alignedHeight = alignedHeight / 2 * 2;
    }
    if (alignedWidth > kLargestTemplateSide || alignedHeight > kLargestTemplateSide) return false;
    const cv::Size size(static_cast<int>(alignedWidth), static_cast<int>(alignedHeight));

    const int cellsAcross = m_useHog ? size.width / m_cellSize - 2 : size.width;
    const int cellsDown = m_useHog ? size.height / m_cellSize - 2 : size.height;
    if (cellsAcross < kFewestGridCells || cellsDown < kFewestGridCells) return false;
    // The windows of the larger scale must fit an int as well.
    const double largest = static_cast<double>(std::max(size.width, size.height)) * scale * std::max(1.0f, m_scaleStep);
    if (!(largest < INT_MAX)) return false;

    m_templateSize = size;
    m_scale = scale;
    return true;
}

cv::Mat KCFTracker::templatePatch(const cv::Mat& frame, float factor) const {
    const float cx = m_roi.x + m_roi.width * 0.5f;
    const float cy = m_roi.y + m_roi.height * 0.5f;
    const float s = m_scale * factor;
    // A long run of smaller scales must not shrink the window to nothing.
    const int width = std::max(1, truncatedInt(m_templateSize.width * s));
    const int height = std::max(1, truncatedInt(m_templateSize.height * s));
    const cv::Rect window(truncatedInt(cx - static_cast<float>(width / 2)), truncatedInt(cy - static_cast<float>(height / 2)),
                          width, height);

    cv::Mat patch;
    if (static_cast<double>(width) * height > kLargestCutPixels) {
        patch = sampleWindow(frame, window, m_templateSize);
    } else {
        patch = RectTools::subwindow(frame, window, cv::BORDER_REPLICATE);
        if (patch.size() != m_templateSize) cv::resize(patch, patch, m_templateSize, 0, 0, cv::INTER_LINEAR);
    }
    // Converted after the resize, on the template's pixels rather than the window's.
    if (patch.channels() == 4) cv::cvtColor(patch, patch, cv::COLOR_BGRA2BGR);
    return patch;
}

cv::Mat KCFTracker::getFeatures(const cv::Mat& frame, bool newTemplate, float factor) {
    if (newTemplate && !fixTemplateGeometry()) return cv::Mat();
    const cv::Mat patch = templatePatch(frame, factor);

    cv::Mat features;
    if (m_useHog) {
        features = hogFeatureRows(patch, m_cellSize, m_patchSize);
        if (m_useLab) {
            const cv::Mat histograms = labHistograms(patch);
            m_patchSize.channels += histograms.rows;
            features.push_back(histograms);
        }
    } else {
        // A one-channel patch is its own gray image.
        features = RectTools::getGrayImage(patch) - 0.5f;
        m_patchSize = {patch.rows, patch.cols, 1};
    }

    if (newTemplate) createHanningMats();
    return m_window.mul(features);
}

cv::Mat KCFTracker::labHistograms(const cv::Mat& patch) const {
    cv::Mat bgr = patch;
    if (patch.channels() == 1) cv::cvtColor(patch, bgr, cv::COLOR_GRAY2BGR);
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);

    // Centroids other than rows of three floats (L, a, b) cannot be read: they get no votes.
    const bool readable = m_labCentroids.depth() == CV_32F && m_labCentroids.cols * m_labCentroids.channels() == 3;
    const int centroids = readable ? m_labCentroids.rows : 0;
    cv::Mat histograms = cv::Mat::zeros(m_labCentroids.rows, m_patchSize.rows * m_patchSize.cols, CV_32F);
    const double vote = 1.0 / m_cellArea;
    const int k = m_cellSize;
    int cell = 0;
    // The outer ring of cells is skipped, as the HOG grid skips it.
    for (int top = k; top < lab.rows - k; top += k) {
        for (int left = k; left < lab.cols - k && cell < histograms.cols; left += k, ++cell) {
            for (int y = top; y < top + k; ++y) {
                const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
                for (int x = left; x < left + k; ++x) {
                    const float l = row[x][0], a = row[x][1], b = row[x][2];
                    // Only a strictly nearer centroid replaces the best, so a tie keeps the lower one.
                    float nearest = FLT_MAX;
                    int best = 0;
                    for (int j = 0; j < centroids; ++j) {
                        const float* c = m_labCentroids.ptr<float>(j);
                        const float distance = ((l - c[0]) * (l - c[0]) + (a - c[1]) * (a - c[1])) + (b - c[2]) * (b - c[2]);
                        if (distance < nearest) {
                            nearest = distance;
                            best = j;
                        }
                    }
                    if (centroids > 0) histograms.at<float>(best, cell) += vote;
                }
            }
        }
    }
    return histograms;
}

void KCFTracker::buildWindow(double (*profile)(int i, int n)) {
    cv::Mat across(1, m_patchSize.cols, CV_32F);
    cv::Mat down(m_patchSize.rows, 1, CV_32F);
    for (int i = 0; i < across.cols; ++i) across.at<float>(0, i) = static_cast<float>(profile(i, across.cols));
    for (int i = 0; i < down.rows; ++i) down.at<float>(i, 0) = static_cast<float>(profile(i, down.rows));
    const cv::Mat window = down * across;
    if (m_useHog) {
        m_window = cv::repeat(window.reshape(1, 1), m_patchSize.channels, 1);
    } else {
        m_window = window;
    }
}

void KCFTracker::createHanningMats() { buildWindow(hannValue); }

void KCFTracker::createHammingMats() { buildWindow(hammingValue); }
