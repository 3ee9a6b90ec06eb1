#pragma once
// The HOG block of a search patch as a feature matrix, the form the correlation trackers
// correlate: one row per HOG feature, one column per inner cell.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

// The 31 HOG features (18 contrast-sensitive and 9 contrast-insensitive orientations, 4
// texture values) of every cell of an 8-bit patch of one or three channels, one ring of cells
// fewer than the patch holds: row f, column (y * grid.cols + x) is feature f of inner cell
// (x, y). grid receives the cells down, the cells across and 31. The process-wide tables of
// toolkit/fhog_rev.h are used when they hold cellSize. A stage fails only when it cannot get
// its memory; the call then throws std::bad_alloc.
cv::Mat hogFeatureRows(const cv::Mat& patch, int cellSize, stPatchSize& grid);
