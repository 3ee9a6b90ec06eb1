// Feature maps: the search patch cut around the box and resized to the template, and the HOG,
// colour-cell and gray-histogram maps of the members.
//
// The three-scale search computes features in two OpenMP sections at once, so the path from
// get_Img_Features(..., false) writes no member: the maps behind it hand their grid back, and
// only the public map functions record it in m_patchSize.
#include "staple/EnSCF.h"

#include "toolkit/cell_maps.h"
#include "toolkit/hog_rows.h"
#include "toolkit/mexresize.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <climits>

namespace {

// Truncation toward zero, saturated to what an int holds (a NaN gives 0).
int truncToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<float>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

std::vector<cv::Mat> CEnSCF::get_Img_Features(const cv::Mat& frame, float scaleFactor, bool record) {
    const cv::Mat patch = searchPatch(frame, scaleFactor);
    if (!record) return memberFeatures(patch, nullptr);
    std::vector<stPatchSize> grids;
    std::vector<cv::Mat> features = memberFeatures(patch, &grids);
    m_patchSizes = grids;
    if (!grids.empty()) m_patchSize = grids.back();
    return features;
}

// The window is at least one pixel a side, so that a tiny scale still gives a patch to resize.
cv::Mat CEnSCF::searchPatch(const cv::Mat& frame, float scaleFactor) const {
    const float s = scaleFactor * m_scale;
    const int w = std::max(1, std::min(kLargestWindowSide, truncToInt(static_cast<float>(m_templSize.width) * s)));
    const int h = std::max(1, std::min(kLargestWindowSide, truncToInt(static_cast<float>(m_templSize.height) * s)));
    const float cx = m_roi.x + 0.5f * m_roi.width;
    const float cy = m_roi.y + 0.5f * m_roi.height;
    const int x0 = truncToInt(cx - static_cast<float>(w / 2));
    const int y0 = truncToInt(cy - static_cast<float>(h / 2));
    cv::Mat patch = RectTools::subwindow(frame, cv::Rect(x0, y0, w, h), cv::BORDER_REPLICATE);
    if (patch.size() != m_templSize && !m_templSize.empty()) ::mexResize(patch, patch, m_templSize, "auto");
    return patch;
}

std::vector<cv::Mat> CEnSCF::memberFeatures(const cv::Mat& patch, std::vector<stPatchSize>* grids) const {
    std::vector<cv::Mat> features;
    features.reserve(m_featureFuncs.size());
    for (FeatureFunc f : m_featureFuncs) {
        stPatchSize grid = {0, 0, 0};
        features.push_back((this->*gridFunctionOf(f))(patch, grid));
        if (grids != nullptr) grids->push_back(grid);
    }
    return features;
}

// The grid-returning map behind each public map function.
CEnSCF::GridFeatureFunc CEnSCF::gridFunctionOf(FeatureFunc f) const {
    if (f == &CEnSCF::get_CHoG_FeatureMap) return &CEnSCF::colourHogMap;
    if (f == &CEnSCF::get_GHoG_FeatureMap) return &CEnSCF::grayHogMap;
    if (f == &CEnSCF::get_CNCH_FeatureMap) return &CEnSCF::colourCellMap;
    if (f == &CEnSCF::get_GH_FeatureMap) return &CEnSCF::grayCellMap;
    if (f == &CEnSCF::get_CN_FeatureMap) return &CEnSCF::colourIdMap;
    if (f == &CEnSCF::get_Deep_FeatureMap) return &CEnSCF::deepMap;
    if (f == &CEnSCF::get_CHoG_GRAW_FeatureMap) return &CEnSCF::colourHogGrayRowMap;
    CV_Assert(f == &CEnSCF::get_GHoG_GRAW_FeatureMap);
    return &CEnSCF::grayHogGrayRowMap;
}

void CEnSCF::mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) const {
    ::mexResize(src, dst, size, method);
}

// ---- Public maps: the grid-returning maps with the grid recorded ----

cv::Mat CEnSCF::get_CHoG_FeatureMap(const cv::Mat& patch) { return colourHogMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_GHoG_FeatureMap(const cv::Mat& patch) { return grayHogMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_CNCH_FeatureMap(const cv::Mat& patch) { return colourCellMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_GH_FeatureMap(const cv::Mat& patch) { return grayCellMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_CN_FeatureMap(const cv::Mat& patch) { return colourIdMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_Deep_FeatureMap(const cv::Mat& patch) { return deepMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_CHoG_GRAW_FeatureMap(const cv::Mat& patch) { return colourHogGrayRowMap(patch, m_patchSize); }
cv::Mat CEnSCF::get_GHoG_GRAW_FeatureMap(const cv::Mat& patch) { return grayHogGrayRowMap(patch, m_patchSize); }

// ---- HOG maps: the strongest channel of each colour pixel, or the gray patch ----

cv::Mat CEnSCF::colourHogMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() == 1) return grayHogMap(patch, grid);
    return hogFeatureRows(patch, m_cellSize, grid);
}

cv::Mat CEnSCF::grayHogMap(const cv::Mat& patch, stPatchSize& grid) const {
    return hogFeatureRows(RectTools::grayOf(patch), m_cellSize, grid);
}

cv::Mat CEnSCF::deepMap(const cv::Mat& patch, stPatchSize& grid) const { return colourHogMap(patch, grid); }

// ---- Cell histograms: colour ids and channel intensity bins, or gray intensity bins ----

cv::Mat CEnSCF::colourCellMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() == 1) return grayCellMap(patch, grid);
    return ::colourCellMap(patch, m_cellSize, m_cellWeight, m_rgb2id, m_centroids.rows, m_CH_Table, grid);
}

// The colour-id rows of the colour cell map, which counts them the same way.
cv::Mat CEnSCF::colourIdMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() == 1) return grayCellMap(patch, grid);
    const cv::Mat cells = colourCellMap(patch, grid);
    grid.channels = m_centroids.rows;
    return cells.rowRange(0, m_centroids.rows).clone();
}

cv::Mat CEnSCF::grayCellMap(const cv::Mat& patch, stPatchSize& grid) const {
    return ::grayCellMap(RectTools::grayOf(patch), m_cellSize, m_cellWeight, m_CH_Table, grid);
}

// ---- HOG with one raw gray row: the gray patch shrunk to one pixel per cell, centred on 0 ----

cv::Mat CEnSCF::colourHogGrayRowMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() == 1) return grayHogGrayRowMap(patch, grid);
    const cv::Mat hog = colourHogMap(patch, grid);
    return withRawGrayRow(hog, patch, grid);
}

cv::Mat CEnSCF::grayHogGrayRowMap(const cv::Mat& patch, stPatchSize& grid) const {
    const cv::Mat hog = grayHogMap(patch, grid);
    return withRawGrayRow(hog, patch, grid);
}

cv::Mat CEnSCF::withRawGrayRow(const cv::Mat& hog, const cv::Mat& patch, stPatchSize& grid) const {
    const int cells = grid.rows * grid.cols;
    cv::Mat features(hog.rows + 1, cells, CV_32F);
    if (cells > 0) {
        hog.copyTo(features.rowRange(0, hog.rows));
        cv::Mat small;
        ::mexResize(RectTools::grayOf(patch), small, cv::Size(grid.cols, grid.rows), "auto");
        cv::Mat values;
        small.convertTo(values, CV_32F, 1.0 / 255.0, -0.5);
        values.reshape(1, 1).copyTo(features.row(hog.rows));
    }
    grid.channels = hog.rows + 1;
    return features;
}
