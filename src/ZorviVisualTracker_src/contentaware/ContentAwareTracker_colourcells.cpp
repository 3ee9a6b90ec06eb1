// The colour-cell model: foreground and background cells of the feature grid, their mean
// histograms, the object likelihood of every cell, and a detection that merges it into the
// correlation response.
#include "contentaware/ContentAwareTracker.h"
#include "toolkit/cellhistogram.h"
#include "toolkit/display.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// (int) of v clamped to [-limit, limit], NaN as 0: cell counts far outside the grid mark the
// same cells as counts just outside it, and the conversion stays defined.
int clampedInt(float v, int limit) {
    if (std::isnan(v)) return 0;
    const float bound = static_cast<float>(limit);
    return static_cast<int>(std::max(-bound, std::min(v, bound)));
}

}  // namespace

// A model grid has a few hundred cells. Bounding the count far above that keeps the masks'
// memory and the cell arithmetic (a side plus the other plus a margin) within an int.
bool CContentAwareTracker::maskGridUsable(const stPatchSize& ps) {
    const long long kMostCells = 1LL << 24;
    return ps.rows > 0 && ps.cols > 0 && static_cast<long long>(ps.rows) * ps.cols <= kMostCells;
}

// Empty masks and index lists for the grid, which the likelihood map takes as its size.
void CContentAwareTracker::resetMasks(const stPatchSize& ps) {
    const int cells = ps.rows * ps.cols;
    m_fgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_bgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_fgIndices.clear();
    m_bgIndices.clear();
    m_cellMapRows = ps.rows;
    m_cellMapCols = ps.cols;
}

void CContentAwareTracker::markCell(cv::Mat& mask, std::vector<int>& indices, int cell) {
    mask.at<uchar>(0, cell) = 255;
    indices.push_back(cell);
}

// 255 on the foreground, 128 on the background, 0 elsewhere.
void CContentAwareTracker::showMasks(const stPatchSize& ps) const {
    if (!displayAvailable()) return;
    cv::Mat image(ps.rows, ps.cols, CV_8U);
    const uchar* fg = m_fgMask.ptr<uchar>();
    const uchar* bg = m_bgMask.ptr<uchar>();
    uchar* out = image.ptr<uchar>();
    for (int k = 0; k < ps.rows * ps.cols; ++k) out[k] = fg[k] ? 255 : (bg[k] ? 128 : 0);
    show("FgBg_Mask", image);
}

// Foreground where the window is high (the target's middle), background on a ring where it
// is low but not yet near zero.
void CContentAwareTracker::initializeFgBgMask(const cv::Rect& /*box*/, const stPatchSize& ps) {
    if (!m_hasModel || !maskGridUsable(ps) || !m_window.isContinuous()) return;
    // The window's values of one grid: its first row in the cell layout, all of it in the raw one.
    const long long windowValues = m_modelCellLayout ? m_window.cols : static_cast<long long>(m_window.total());
    if (m_window.type() != CV_32F || static_cast<long long>(ps.rows) * ps.cols > windowValues) return;

    resetMasks(ps);
    const float* window = m_window.ptr<float>(0);
    for (int k = 0; k < ps.rows * ps.cols; ++k) {
        const float v = window[k];
        if (v > 0.9f) {
            markCell(m_fgMask, m_fgIndices, k);
        } else if (v > 0.1f && v < 0.5f) {
            markCell(m_bgMask, m_bgIndices, k);
        }
    }
    showMasks(ps);
}

// Foreground: a rectangle of the box's size less a margin, in cells around the grid's
// centre. Background: everything beyond the margin around it. The outer two rings of cells
// stay unmarked.
void CContentAwareTracker::initializeFgBgMask_R1(const cv::Rect& box, const stPatchSize& ps, float marginFactor) {
    if (!m_hasModel || !maskGridUsable(ps)) return;
    resetMasks(ps);

    const int limit = ps.rows + ps.cols + 8;  // cell counts beyond mark what counts at it mark
    const float s = m_scale;
    const float bw = static_cast<float>(box.width) / s;
    const float bh = static_cast<float>(box.height) / s;
    const float inv = 1.0f / (static_cast<float>(m_cellSize) * s);
    const float m = (bw + bh) * 0.5f * marginFactor;
    const int fgW = clampedInt(std::trunc(bw - m + 0.5f) * inv, limit);
    const int fgH = clampedInt(std::trunc(bh - m + 0.5f) * inv, limit);

    const float halfW = fgW > 0 ? static_cast<float>(fgW) * 0.5f : 0.5f;
    const float halfH = static_cast<float>(fgH) * 0.5f;
    const float midX = static_cast<float>(ps.cols) * 0.5f;
    const float midY = static_cast<float>(ps.rows) * 0.5f;
    const int x0 = static_cast<int>(midX - halfW), x1 = static_cast<int>(halfW + midX);
    const int y0 = static_cast<int>(midY - halfH), y1 = static_cast<int>(halfH + midY);

    long long d = clampedInt(m * inv, limit) + 1;
    if (s > 2.0f) {
        d *= 4;
    } else if (s > 1.0f) {
        d *= 2;
    }
    const long long bx0 = std::max(x0 - d, 0LL), bx1 = std::min(x1 + d, ps.cols - 1LL);
    const long long by0 = std::max(y0 - d, 0LL), by1 = std::min(y1 + d, ps.rows - 1LL);

    if (ps.rows > 4 && ps.cols > 4) {
        for (int r = 2; r <= ps.rows - 3; ++r) {
            for (int c = 2; c <= ps.cols - 3; ++c) {
                const int k = r * ps.cols + c;
                if (r >= y0 && r <= y1 && c >= x0 && c <= x1) {
                    markCell(m_fgMask, m_fgIndices, k);
                } else if (r < by0 || r > by1 || c < bx0 || c > bx1) {
                    markCell(m_bgMask, m_bgIndices, k);
                }
            }
        }
    }
    showMasks(ps);
}

void CContentAwareTracker::UpdateFgBgHistModel(const cv::Mat& cells, bool first, float fgRate, float bgRate) {
    if (!CellHistogram::fits(cells, m_fgIndices, m_fgHistModel, first) ||
        !CellHistogram::fits(cells, m_bgIndices, m_bgHistModel, first)) {
        return;
    }
    CellHistogram::update(cells, m_fgIndices, first, fgRate, m_fgHistModel);
    CellHistogram::update(cells, m_bgIndices, first, bgRate, m_bgHistModel);
    m_fgHistNorm = CellHistogram::norm(m_fgHistModel);
    m_bgHistNorm = CellHistogram::norm(m_bgHistModel);
}

// One-channel float cells with a row per histogram entry and a column for every cell of the
// likelihood map.
bool CContentAwareTracker::likelihoodInputsFit(const cv::Mat& cells) const {
    return !cells.empty() && cells.type() == CV_32FC1 && !m_fgHistModel.empty() && !m_bgHistModel.empty() &&
           cells.rows == m_fgHistModel.rows && cells.rows == m_bgHistModel.rows && m_cellMapRows > 0 &&
           m_cellMapCols > 0 && static_cast<long long>(m_cellMapRows) * m_cellMapCols <= cells.cols;
}

void CContentAwareTracker::getColourCellMap(const cv::Mat& cells, cv::Mat& map) { likelihoodMap(cells, map, false); }

void CContentAwareTracker::getColourCellMap_NCC(const cv::Mat& cells, cv::Mat& map) {
    likelihoodMap(cells, map, true);
}

// f / (b + f) of each cell's scores against the two histograms, normalised by the norms of the
// cell and the histograms; cells without feature mass (0 / 0) and any other non-finite value
// give 0.
void CContentAwareTracker::likelihoodMap(const cv::Mat& cells, cv::Mat& map, bool normalised) {
    if (!m_useCN) return;
    if (!likelihoodInputsFit(cells)) {
        map = cv::Mat();
        return;
    }
    cv::Mat fg, bg, energy;
    CellHistogram::scores(cells, m_fgHistModel, m_bgHistModel, fg, bg, energy);
    map = cv::Mat::zeros(m_cellMapRows, m_cellMapCols, CV_32F);
    float* out = map.ptr<float>();
    for (int k = 0; k < m_cellMapRows * m_cellMapCols; ++k) {
        float f = fg.at<float>(0, k);
        float b = bg.at<float>(0, k);
        if (normalised) {
            const float n = std::sqrt(energy.at<float>(0, k));
            f = f / (m_fgHistNorm * n);
            b = b / (n * m_bgHistNorm);
        }
        const float v = f / (b + f);
        out[k] = std::isfinite(v) ? v : 0.0f;
    }
    if (displayAvailable()) show("Object-likelihood Cellmap", map);
}

void CContentAwareTracker::getCenterCellLikelihoodByFilter(const cv::Mat& map, const cv::Size& ksize, cv::Mat& out) {
    if (map.empty()) {
        out = cv::Mat();
        return;
    }
    cv::boxFilter(map, out, -1, ksize, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
    if (displayAvailable()) show("Center-likelihood map", out);
}

void CContentAwareTracker::mergeResponses(const cv::Mat& response, const cv::Mat& likelihood, cv::Mat& out) {
    CellHistogram::merge(response, likelihood, m_mergeFactor, out);
}

cv::Point2f CContentAwareTracker::detectCellStaple(const cv::Mat& z, const cv::Mat& x, const cv::Mat& alphaf,
                                                   float& peak) {
    peak = 0.0f;
    if (!m_hasModel) return cv::Point2f(0.0f, 0.0f);
    const cv::Mat response = responseOf(spectraOf(z, m_modelGrid), spectraOf(x, m_modelGrid), alphaf);

    cv::Mat likelihood, merged;
    getColourCellMap_NCC(m_cellFeatures, likelihood);
    if (!likelihood.empty() && likelihood.size() == response.size()) {
        cv::Mat centre;
        getCenterCellLikelihoodByFilter(likelihood, cv::Size(3, 3), centre);
        mergeResponses(response, centre, merged);
    } else {
        merged = response;  // without a likelihood of its size the response stands alone
    }
    if (displayAvailable()) show("Response map", merged);
    const Detection d = locatePeak(merged);
    peak = d.peak;
    return d.offset;
}

void CContentAwareTracker::SetMergeFactor(float factor) { m_mergeFactor = factor; }

void CContentAwareTracker::SetCellFeatures(const cv::Mat& cells) { m_cellFeatures = cells.clone(); }
