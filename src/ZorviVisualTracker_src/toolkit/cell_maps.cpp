#include "toolkit/cell_maps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Whether the cell maps can be kept as pixel counts: when the pixels' weight is a power of two
// (the cell side is), every partial sum of it is a whole multiple of it, held exactly, so a
// count times the weight is the float sum of that many weights, to the bit. Other weights are
// added pixel by pixel.
bool sumsAreCounts(float weight) {
    int exponent = 0;
    return std::frexp(weight, &exponent) == 0.5f;
}

// A cell map of binCount rows and cells columns, counted or summed. Every pixel of the grid, row
// after row, adds to the bins that binOffsets gives it (offsets of rows of the map, that is
// bin * cells), so each bin of each cell receives its pixels in the same order either way.
// binOffsets(row, x, offsets) writes kBinsPerPixel offsets for pixel x of the row.
// kFixedK > 0 fixes the cell side (the trackers' 4), so that the loop over a cell's row unrolls.
template <int kBinsPerPixel, int kFixedK, typename BinOffsets>
void fillCellMap(const cv::Mat& patch, int runtimeK, float weight, BinOffsets binOffsets, cv::Mat& features) {
    const int k = kFixedK > 0 ? kFixedK : runtimeK;
    const int cells = features.cols;
    const int cols = cells == 0 ? 0 : std::max(0, patch.cols / k - 2);
    const int rows = cols == 0 ? 0 : cells / cols;
    auto scan = [&](auto* sums, auto step) {
        for (int y = k; y < (rows + 1) * k; ++y) {
            const uchar* row = patch.ptr<uchar>(y);
            auto* cellSums = sums + (y / k - 1) * cols;
            for (int cx = 0; cx < cols; ++cx, ++cellSums) {
                for (int px = 0; px < k; ++px) {
                    int offsets[kBinsPerPixel];
                    binOffsets(row, (cx + 1) * k + px, offsets);
                    for (int i = 0; i < kBinsPerPixel; ++i) cellSums[offsets[i]] += step;
                }
            }
        }
    };
    if (sumsAreCounts(weight)) {
        std::vector<int> counts(static_cast<size_t>(features.rows) * cells, 0);
        scan(counts.data(), 1);
        const int* count = counts.data();
        for (int bin = 0; bin < features.rows; ++bin, count += cells) {
            float* out = features.ptr<float>(bin);
            for (int cell = 0; cell < cells; ++cell) out[cell] = static_cast<float>(count[cell]) * weight;
        }
    } else {
        features.setTo(0);
        scan(features.ptr<float>(), weight);
    }
}

template <int kBinsPerPixel, typename BinOffsets>
void fillCellMap(const cv::Mat& patch, int k, float weight, BinOffsets binOffsets, cv::Mat& features) {
    if (k == 4) {
        fillCellMap<kBinsPerPixel, 4>(patch, k, weight, binOffsets, features);
    } else {
        fillCellMap<kBinsPerPixel, 0>(patch, k, weight, binOffsets, features);
    }
}

stPatchSize innerCells(const cv::Mat& patch, int k, int channels) {
    return {std::max(0, patch.rows / k - 2), std::max(0, patch.cols / k - 2), channels};
}

}  // namespace

cv::Mat colourCellMap(const cv::Mat& patch, int cellSize, float pixelWeight, const uint8_t* rgb2Id, int idRows,
                      const uint8_t* intensityBins, stPatchSize& grid) {
    grid = innerCells(patch, cellSize, idRows + 15);
    const int cells = grid.rows * grid.cols;
    cv::Mat features(grid.channels, cells, CV_32F);

    // Map rows by colour id and, per byte of B, G and R, by intensity bin.
    std::vector<int> idOffset(256), blueOffset(256), greenOffset(256), redOffset(256);
    for (int v = 0; v < 256; ++v) {
        idOffset[v] = v * cells;
        blueOffset[v] = (idRows + intensityBins[v]) * cells;
        greenOffset[v] = (idRows + 5 + intensityBins[v]) * cells;
        redOffset[v] = (idRows + 10 + intensityBins[v]) * cells;
    }
    auto binOffsets = [&](const uchar* row, int x, int* offsets) {
        const uchar* pixel = row + 3 * x;
        const int b = pixel[0], g = pixel[1], r = pixel[2];
        offsets[0] = idOffset[rgb2Id[((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3)]];
        offsets[1] = blueOffset[b];
        offsets[2] = greenOffset[g];
        offsets[3] = redOffset[r];
    };
    fillCellMap<4>(patch, cellSize, pixelWeight, binOffsets, features);
    return features;
}

cv::Mat grayCellMap(const cv::Mat& gray, int cellSize, float pixelWeight, const uint8_t* intensityBins,
                    stPatchSize& grid) {
    grid = innerCells(gray, cellSize, 5);
    const int cells = grid.rows * grid.cols;
    cv::Mat features(5, cells, CV_32F);

    std::vector<int> binOffset(256);
    for (int v = 0; v < 256; ++v) binOffset[v] = intensityBins[v] * cells;
    auto binOffsets = [&](const uchar* row, int x, int* offsets) { offsets[0] = binOffset[row[x]]; };
    fillCellMap<1>(gray, cellSize, pixelWeight, binOffsets, features);
    return features;
}
