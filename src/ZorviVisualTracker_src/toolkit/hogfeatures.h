#pragma once
// The HOG chain that the correlation trackers run on their resized patches, as a feature
// matrix: one CV_32F row per feature and one column per cell, cells row-major.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

// The 31-feature HOG map of an 8-bit patch of one or three channels (getFeatureMaps_rev,
// normalizeAndTruncate_rev with 0.2, PCAFeatureMaps_rev): 18 contrast-sensitive and 9
// contrast-insensitive orientations and 4 texture values per cell, without the patch's outer
// ring of cells. grid receives the cells down, the cells across and the features per cell. A
// stage fails only when it cannot get its memory, and the call then throws std::bad_alloc.
cv::Mat hogFeatureRows(const cv::Mat& patch, int cellSize, stPatchSize& grid);
