#pragma once
// Colour and intensity histograms per cell of an 8-bit patch, as feature matrices: one row per
// bin, one column per inner cell (the outer ring of cells dropped, cells row by row, as the
// HOG block of toolkit/hog_rows.h orders them). Every pixel of a cell adds pixelWeight
// (1 / cellSize^2 in the trackers) to each bin it falls in, so a full cell's group of bins sums
// to 1. The grid is (patch rows / cellSize - 2) x (patch cols / cellSize - 2), never negative.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

#include <cstdint>

// idRows + 15 rows for a three-channel B, G, R patch: rows 0 to idRows - 1 count the colour
// id that rgb2Id gives at the 5-6-5 colour index (B >> 3) << 11 | (G >> 2) << 5 | (R >> 3),
// row idRows + 5 * c + intensityBins[byte c] counts byte c (B, G, R). grid receives the cells
// down, the cells across and the row count.
cv::Mat colourCellMap(const cv::Mat& patch, int cellSize, float pixelWeight, const uint8_t* rgb2Id, int idRows,
                      const uint8_t* intensityBins, stPatchSize& grid);

// Five rows for a one-channel patch: row intensityBins[v] counts the gray value v.
cv::Mat grayCellMap(const cv::Mat& gray, int cellSize, float pixelWeight, const uint8_t* intensityBins,
                    stPatchSize& grid);
