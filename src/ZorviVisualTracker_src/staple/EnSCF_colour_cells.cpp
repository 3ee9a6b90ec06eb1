// Colour-cell model: foreground and background cells chosen from the colour member's window,
// their mean histograms learnt frame by frame, the per-cell likelihood that a sample's cell
// shows the target, its 3 x 3 smoothing and its merge into the correlation response.
#include "staple/EnSCF.h"

#include "toolkit/cellhistogram.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Window values that bound the two cell sets (strict comparisons).
constexpr float kForegroundAbove = 0.9f;
constexpr float kBackgroundAbove = 0.05f;
constexpr float kBackgroundBelow = 0.4f;

// Per cell of z: its dot products with the two histograms and its squared norm, accumulated
// channel row by channel row, so that the cells' columns are read in memory order.
struct CellSums {
    std::vector<float> fg, bg, energy;
};

CellSums cellSums(const cv::Mat& z, const cv::Mat& fgHist, const cv::Mat& bgHist, int cells) {
    CellSums sums{std::vector<float>(cells, 0.0f), std::vector<float>(cells, 0.0f), std::vector<float>(cells, 0.0f)};
    for (int k = 0; k < z.rows; ++k) {
        const float* row = z.ptr<float>(k);
        const float f = fgHist.at<float>(k, 0);
        const float b = bgHist.at<float>(k, 0);
        for (int n = 0; n < cells; ++n) {
            sums.fg[n] += f * row[n];
            sums.bg[n] += b * row[n];
            sums.energy[n] += row[n] * row[n];
        }
    }
    return sums;
}

// What both likelihood maps need of a sample: one float row per histogram channel and a column
// per cell of the colour grid. A sample of another channel count (a gray map against a colour
// model) is refused with OpenCV's error.
void checkSample(const cv::Mat& z, const cv::Mat& fgHist, const cv::Mat& bgHist, int cells) {
    CV_Assert(z.type() == CV_32FC1 && z.cols == cells && z.rows == fgHist.rows && z.rows == bgHist.rows &&
              fgHist.type() == CV_32FC1 && bgHist.type() == CV_32FC1);
}

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

void CEnSCF::InitFgBgMask(const stPatchSize& grid, bool squarePatch) {
    const int rows = std::max(0, grid.rows);
    const int cols = std::max(0, grid.cols);
    const int cells = rows * cols;
    m_fgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_bgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_fgCells.clear();
    m_bgCells.clear();
    // The colour member's window decides; without one of this grid's size there are no cells.
    if (m_windows.size() < 2 || m_windows[1].type() != CV_32FC1 || m_windows[1].cols != cells ||
        m_windows[1].rows < 1) {
        return;
    }
    const float* window = m_windows[1].ptr<float>(0);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const int n = i * cols + j;
            const float v = window[n];
            bool foreground = v > kForegroundAbove;
            if (!squarePatch) {
                // A wide window's centre may fall below the threshold: the middle of the grid is
                // always target.
                if (cols > 4) {
                    foreground = foreground || (i == rows / 2 && j == cols / 2);
                } else {
                    foreground = foreground || (i == rows / 2 && j > 0 && j < cols - 1);
                }
            }
            if (foreground) {
                m_fgMask.at<uchar>(0, n) = 255;
                m_fgCells.push_back(n);
            } else if (v > kBackgroundAbove && v < kBackgroundBelow) {
                m_bgMask.at<uchar>(0, n) = 255;
                m_bgCells.push_back(n);
            }
        }
    }
}

// An empty cell set has no mean: at init its histogram starts at zeros (a zero norm, hence a
// zero likelihood); later it keeps its value.
void CEnSCF::UpdateFgBgHistModel(const cv::Mat& x, bool init, float fgRate, float bgRate) {
    if (!CellHistogram::fits(x, m_fgCells, m_fgHist, init) || !CellHistogram::fits(x, m_bgCells, m_bgHist, init)) {
        CV_Error(cv::Error::StsBadArg, "colour-cell sample does not fit the colour-cell model");
    }
    CellHistogram::update(x, m_fgCells, init, fgRate, m_fgHist);
    CellHistogram::update(x, m_bgCells, init, bgRate, m_bgHist);
    m_fgHistNorm = CellHistogram::norm(m_fgHist);
    m_bgHistNorm = CellHistogram::norm(m_bgHist);
}

void CEnSCF::getColourCellMap_NCC(const cv::Mat& z, cv::Mat& out) const {
    if (!m_useCN || m_patchSizes.size() < 2) return;
    const stPatchSize& grid = m_patchSizes[1];
    out = cv::Mat::zeros(grid.rows, grid.cols, CV_32F);
    if (m_fgHistNorm == 0.0f || m_bgHistNorm == 0.0f) return;
    const int cells = grid.rows * grid.cols;
    checkSample(z, m_fgHist, m_bgHist, cells);
    const CellSums sums = cellSums(z, m_fgHist, m_bgHist, cells);
    float* likelihood = out.ptr<float>();
    for (int n = 0; n < cells; ++n) {
        float f = sums.fg[n];
        float b = sums.bg[n];
        if (sums.energy[n] > 0.0f) {
            const float length = std::sqrt(sums.energy[n]);
            f = f / (m_fgHistNorm * length);
            b = b / (length * m_bgHistNorm);
        }
        likelihood[n] = finiteOrZero(f / (b + f));
    }
}

void CEnSCF::getColourCellMap(const cv::Mat& z, cv::Mat& out) const {
    if (!m_useCN || m_patchSizes.size() < 2) return;
    const stPatchSize& grid = m_patchSizes[1];
    out = cv::Mat::zeros(grid.rows, grid.cols, CV_32F);
    const int cells = grid.rows * grid.cols;
    if (m_fgHist.empty() || m_bgHist.empty()) return;
    checkSample(z, m_fgHist, m_bgHist, cells);
    const CellSums sums = cellSums(z, m_fgHist, m_bgHist, cells);
    float* likelihood = out.ptr<float>();
    for (int n = 0; n < cells; ++n) likelihood[n] = finiteOrZero(sums.fg[n] / (sums.bg[n] + sums.fg[n]));
}

// Reflection without repeating the edge cell, so that a corner is averaged with its mirrored
// inner neighbours.
void CEnSCF::getCenterCellLikelihoodByFilter(const cv::Mat& in, const cv::Size& ksize, cv::Mat& out) const {
    cv::blur(in, out, ksize, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

void CEnSCF::mergeResponses(const cv::Mat& response, const cv::Mat& likelihood, cv::Mat& out) const {
    CellHistogram::merge(response, likelihood, m_mergeFactor, out);
}
