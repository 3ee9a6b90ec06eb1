// Features: the search patch (the base's window with the padded size capped), HOG with the
// colour-id and colour-name cell histograms, and the gray map.
#include "kcf/CorrelationTracker.h"

#include "toolkit/cn_data.h"
#include "toolkit/frameinput.h"
#include "toolkit/hog_rows.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

namespace {

// The padded window is capped before any scaling, so that a large target is searched in a
// window of at most this many pixels around it and costs no more than a small one.
const cv::Size kLargestPaddedSize(384, 288);

constexpr int kColourNames = 10;

// Calls visit(b, g, r, j) for every pixel of the BGR patch inside cell j, cell by cell and row
// by row, so that both histograms add in the same order.
template <class Cells, class Visit>
void forEachCellPixel(const cv::Mat& patch, const Cells& cells, Visit visit) {
    for (size_t j = 0; j < cells.size(); ++j) {
        const auto& cell = cells[j];
        for (int y = cell.yBegin; y < cell.yEnd; ++y) {
            const uchar* pixel = patch.ptr<uchar>(y) + 3 * cell.xBegin;
            for (int x = cell.xBegin; x < cell.xEnd; ++x, pixel += 3) {
                visit(pixel[0], pixel[1], pixel[2], static_cast<int>(j));
            }
        }
    }
}

}  // namespace

// Gray patches are read as B = G = R, so that HOG and the colour ids work on every frame the
// tracker accepts (the base already reads BGRA as BGR).
cv::Mat CCorrelationTracker::extractionPatch(const cv::Mat& frame, bool newTemplate, float factor) {
    if (!isReadableFrame(frame)) return cv::Mat();
    if (newTemplate && !fixTemplateGeometry(kLargestPaddedSize)) return cv::Mat();
    if (m_templateSize.empty()) return cv::Mat();
    cv::Mat patch = templatePatch(frame, factor);
    if (patch.channels() == 1) cv::cvtColor(patch, patch, cv::COLOR_GRAY2BGR);
    return patch;
}

std::vector<CCorrelationTracker::stCellRanges> CCorrelationTracker::innerCells(const cv::Mat& patch) const {
    std::vector<stCellRanges> cells;
    const int k = m_cellSize;
    for (int top = k; top < patch.rows - k; top += k) {
        for (int left = k; left < patch.cols - k; left += k) cells.push_back({left, left + k, top, top + k});
    }
    return cells;
}

// Each pixel adds 1 / m_cellArea to its colour id's row, so a cell of one colour holds 1.0
// there.
void CCorrelationTracker::addColourIds(const cv::Mat& patch, const std::vector<stCellRanges>& cells,
                                       cv::Mat rows) const {
    const float vote = 1.0f / static_cast<float>(m_cellArea);
    forEachCellPixel(patch, cells, [&](int b, int g, int r, int j) {
        const int id = m_colourIdTable[((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3)];
        rows.at<float>(id, j) += vote;
    });
}

// Plain sums of the ten colour-name values over each cell's pixels.
void CCorrelationTracker::addColourNames(const cv::Mat& patch, const std::vector<stCellRanges>& cells,
                                         cv::Mat rows) const {
    forEachCellPixel(patch, cells, [&](int b, int g, int r, int j) {
        const float* names = CNFeat::p_id2feat[(r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)];
        for (int k = 0; k < kColourNames; ++k) rows.at<float>(k, j) += names[k];
    });
}

cv::Mat CCorrelationTracker::colourIdRows(const cv::Mat& patch, int cellCount) const {
    cv::Mat rows = cv::Mat::zeros(m_labCentroids.rows, cellCount, CV_32F);
    addColourIds(patch, innerCells(patch), rows);
    return rows;
}

cv::Mat CCorrelationTracker::grayMap(const cv::Mat& patch, stPatchSize& grid) const {
    grid = {patch.rows, patch.cols, 1};
    return RectTools::getGrayImage(patch) - 0.5f;
}

void CCorrelationTracker::recordGrid(const stPatchSize& grid) {
    if (!m_inScaleSections) m_patchSize = grid;
}

cv::Mat CCorrelationTracker::windowed(const cv::Mat& features, bool newTemplate) {
    if (newTemplate) (this->*m_windowFunc)();
    return m_window.mul(features);
}

cv::Mat CCorrelationTracker::get_HoG_CN_Features(const cv::Mat& frame, bool newTemplate, float factor) {
    const cv::Mat patch = extractionPatch(frame, newTemplate, factor);
    if (patch.empty()) return cv::Mat();
    stPatchSize grid{};
    cv::Mat features;
    if (m_useHog && m_useLab) {
        features = hogFeatureRows(patch, m_cellSize, grid);
        features.push_back(colourIdRows(patch, features.cols));
        grid.channels += m_labCentroids.rows;
    } else {
        features = grayMap(patch, grid);
    }
    recordGrid(grid);
    return windowed(features, newTemplate);
}

cv::Mat CCorrelationTracker::getFeatures(const cv::Mat& frame, bool newTemplate, float factor) {
    const cv::Mat patch = extractionPatch(frame, newTemplate, factor);
    if (patch.empty()) return cv::Mat();
    stPatchSize grid{};
    cv::Mat features;
    if (m_useHog) {
        features = hogFeatureRows(patch, m_cellSize, grid);
        const int cellCount = features.cols;
        if (m_useLab) {
            features.push_back(colourIdRows(patch, cellCount));
            grid.channels += m_labCentroids.rows;
        }
        if (m_useColourNames) {
            cv::Mat names = cv::Mat::zeros(kColourNames, cellCount, CV_32F);
            addColourNames(patch, innerCells(patch), names);
            features.push_back(names);
            grid.channels += kColourNames;
        }
    } else {
        features = grayMap(patch, grid);
    }
    recordGrid(grid);
    return windowed(features, newTemplate);
}

std::vector<cv::Mat> CCorrelationTracker::getVecFeatures(const cv::Mat& frame, float factor) {
    const cv::Mat patch = extractionPatch(frame, false, factor);
    if (patch.empty()) return {};
    stPatchSize grid{};
    std::vector<cv::Mat> groups;
    if (m_useHog) {
        groups.push_back(hogFeatureRows(patch, m_cellSize, grid));
        if (m_useLab) {
            groups.push_back(colourIdRows(patch, groups[0].cols));
            grid.channels += m_labCentroids.rows;
        }
    } else {
        groups.push_back(grayMap(patch, grid));
    }
    recordGrid(grid);
    return groups;
}
