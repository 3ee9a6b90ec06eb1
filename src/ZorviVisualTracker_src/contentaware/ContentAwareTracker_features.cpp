// Feature maps: HOG cells with colour-id, channel-histogram or gray-histogram cells added or
// stacked, the colour ids alone, and the raw layout (the patch itself, centred on zero).
#include "contentaware/ContentAwareTracker.h"

#include "toolkit/cell_maps.h"
#include "toolkit/hog_rows.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

namespace {

// Row i of the result is row i of hog plus row (i mod colour rows) of colour.
cv::Mat addCycled(const cv::Mat& hog, const cv::Mat& colour) {
    cv::Mat result(hog.size(), CV_32F);
    for (int i = 0; i < hog.rows; ++i) cv::add(hog.row(i), colour.row(i % colour.rows), result.row(i));
    return result;
}

}  // namespace

// The maps read 8-bit patches of one or three channels only; every other patch has no
// features.
bool CContentAwareTracker::patchUsable(const cv::Mat& patch) {
    return !patch.empty() && patch.depth() == CV_8U && (patch.channels() == 1 || patch.channels() == 3);
}

// The cell layout needs an inner cell: three cells a side at least.
bool CContentAwareTracker::patchHasCells(const cv::Mat& patch) const {
    return patch.rows >= 3 * m_cellSize && patch.cols >= 3 * m_cellSize;
}

// v / 255 - 0.5 per pixel: the scale is the single-precision 1/255 widened to double, as the
// 8-bit conversion takes it.
cv::Mat CContentAwareTracker::rawLayout(const cv::Mat& patch) const {
    cv::Mat raw;
    patch.convertTo(raw, CV_32F, static_cast<double>(1.0f / 255.0f));
    raw -= 0.5;
    return raw;
}

// A colour map given a gray patch falls back to the patch itself, as one channel of its size.
cv::Mat CContentAwareTracker::singlePlaneRawLayout(const cv::Mat& patch) {
    m_patchSize = {patch.rows, patch.cols, 1};
    return rawLayout(patch);
}

cv::Mat CContentAwareTracker::grayRawLayout(const cv::Mat& patch) {
    cv::Mat gray;
    cv::cvtColor(patch, gray, cv::COLOR_BGR2GRAY);
    m_useHog = false;
    return singlePlaneRawLayout(gray);
}

cv::Mat CContentAwareTracker::hogBlock(const cv::Mat& patch) {
    stPatchSize grid;
    cv::Mat hog = hogFeatureRows(patch, m_cellSize, grid);
    m_patchSize = grid;
    return hog;
}

// The 16 colour-id rows, then five intensity bins for each of B, G and R.
cv::Mat CContentAwareTracker::colourCells(const cv::Mat& patch) {
    stPatchSize grid;
    return colourCellMap(patch, m_cellSize, m_invCellArea, m_colourIdTable, m_colourCentroids.rows, m_CH_Table, grid);
}

cv::Mat CContentAwareTracker::grayCells(const cv::Mat& gray) {
    stPatchSize grid;
    return grayCellMap(gray, m_cellSize, m_invCellArea, m_CH_Table, grid);
}

// The HOG rows with the cell rows below them; the grid is the HOG's, with a channel for
// every row.
cv::Mat CContentAwareTracker::stackedUnderHog(const cv::Mat& patch, const cv::Mat& cells) {
    cv::Mat result;
    cv::vconcat(hogBlock(patch), cells, result);
    m_patchSize.channels = result.rows;
    return result;
}

cv::Mat CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) {
        m_useHog = false;
        return singlePlaneRawLayout(patch);
    }
    if (!patchHasCells(patch)) return cv::Mat();
    const cv::Mat hog = hogBlock(patch);
    cv::Mat result;
    cv::add(hog, colourCells(patch), result);
    return result;
}

cv::Mat CContentAwareTracker::get_Hybrid_HoG_CN_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) return singlePlaneRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    const cv::Mat hog = hogBlock(patch);
    return addCycled(hog, colourCells(patch).rowRange(0, m_colourCentroids.rows));
}

cv::Mat CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 1) return grayRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    const cv::Mat hog = hogBlock(patch);
    return addCycled(hog, grayCells(patch));
}

cv::Mat CContentAwareTracker::get_HoG_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch) || !patchHasCells(patch)) return cv::Mat();
    return hogBlock(patch);
}

cv::Mat CContentAwareTracker::get_HoG_CN_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) return singlePlaneRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    return stackedUnderHog(patch, colourCells(patch).rowRange(0, m_colourCentroids.rows));
}

cv::Mat CContentAwareTracker::get_HoG_CN_CH_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) return singlePlaneRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    return stackedUnderHog(patch, colourCells(patch));
}

cv::Mat CContentAwareTracker::get_GHoG_GH_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 1) return grayRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    return stackedUnderHog(patch, grayCells(patch));
}

cv::Mat CContentAwareTracker::get_CN_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) return singlePlaneRawLayout(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    const cv::Mat colourIds = colourCells(patch).rowRange(0, m_colourCentroids.rows).clone();
    m_patchSize = {patch.rows / m_cellSize - 2, patch.cols / m_cellSize - 2, colourIds.rows};
    return colourIds;
}

cv::Mat CContentAwareTracker::get_RAW_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    m_patchSize = {patch.rows, patch.cols, 1};
    if (patch.channels() != 3) return rawLayout(patch);
    cv::Mat gray = RectTools::getGrayImage(patch);
    gray -= 0.5;
    return gray;
}

void CContentAwareTracker::SetFeatureMapComputing2ColorHOG_CN() {
    m_featureMapFunc = &CContentAwareTracker::get_Hybrid_HoG_CN_CH_FeatureMap;
}

void CContentAwareTracker::SetFeatureMapComputing2GrayHOG_GH() {
    m_featureMapFunc = &CContentAwareTracker::get_Hybrid_GHoG_GH_FeatureMap;
}
