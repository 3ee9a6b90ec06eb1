// Maps that describe a cell by the hue of its pixels and by the mean of its bytes, and the two
// images that paint every pixel's colour id or hue bin, for clients to look at a patch.
#include "contentaware/ContentAwareTracker.h"
#include "toolkit/cell_maps.h"
#include "toolkit/hog_rows.h"

#include <cstdint>
#include <vector>

namespace {

int colourIndex(const uchar* pixel) {
    return ((pixel[0] >> 3) << 11) | ((pixel[1] >> 2) << 5) | (pixel[2] >> 3);
}

// The inner cells of a patch that has them (see patchHasCells): the outer ring dropped.
void innerGrid(const cv::Mat& patch, int cellSize, int& cellsDown, int& cellsAcross) {
    cellsDown = patch.rows / cellSize - 2;
    cellsAcross = patch.cols / cellSize - 2;
}

// Visits the pixels of every inner cell, cell j = (y - 1) * cellsAcross + (x - 1) for inner
// cell (x, y), and for each of them calls visit(j, pixel).
template <typename Visit>
void forEachCellPixel(const cv::Mat& patch, int cellSize, int cellsDown, int cellsAcross, Visit visit) {
    const int channels = patch.channels();
    for (int cy = 0; cy < cellsDown; ++cy) {
        for (int cx = 0; cx < cellsAcross; ++cx) {
            const int cell = cy * cellsAcross + cx;
            for (int py = 0; py < cellSize; ++py) {
                const uchar* row = patch.ptr<uchar>((cy + 1) * cellSize + py) + (cx + 1) * cellSize * channels;
                for (int px = 0; px < cellSize; ++px) visit(cell, row + px * channels);
            }
        }
    }
}

// Hue rows, one per hue bin of the table: a pixel adds its saturation share (s * pixelWeight) / 255 to the row of
// its hue bin, so a cell's rows sum to its mean saturation over 255.
void accumulateHueRows(const cv::Mat& patch, int cellSize, int cellsDown, int cellsAcross, float pixelWeight,
                       const uint8_t* hueTable, cv::Mat rows) {
    forEachCellPixel(patch, cellSize, cellsDown, cellsAcross, [&](int cell, const uchar* pixel) {
        const uint8_t* hue = hueTable + 2 * colourIndex(pixel);
        rows.at<float>(hue[0], cell) += (static_cast<float>(hue[1]) * pixelWeight) / 255.0f;
    });
}

// One mean row per byte of the pixels: the byte's integer sum over the cell times factor.
void writeMeanRows(const cv::Mat& patch, int cellSize, int cellsDown, int cellsAcross, float factor, cv::Mat rows) {
    const int channels = patch.channels();
    std::vector<int> sums(static_cast<size_t>(channels) * cellsDown * cellsAcross, 0);
    forEachCellPixel(patch, cellSize, cellsDown, cellsAcross, [&](int cell, const uchar* pixel) {
        for (int c = 0; c < channels; ++c) sums[static_cast<size_t>(cell) * channels + c] += pixel[c];
    });
    for (int c = 0; c < channels; ++c) {
        float* out = rows.ptr<float>(c);
        for (int cell = 0; cell < rows.cols; ++cell) {
            out[cell] = static_cast<float>(sums[static_cast<size_t>(cell) * channels + c]) * factor;
        }
    }
}

// 17 times the entry that lookup gives each pixel of a B, G, R image; zero for any other image.
template <typename Lookup>
cv::Mat tableImage(const cv::Mat& image, Lookup lookup) {
    cv::Mat painted = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
    if (image.type() != CV_8UC3) return painted;
    for (int y = 0; y < image.rows; ++y) {
        const uchar* in = image.ptr<uchar>(y);
        uchar* out = painted.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) out[x] = static_cast<uchar>(17 * lookup(colourIndex(in + 3 * x)));
    }
    return painted;
}

}  // namespace

// The colour-id rows of the patch's inner cells, the first rows of its colour cell map.
cv::Mat CContentAwareTracker::colourIdRows(const cv::Mat& patch) const {
    stPatchSize grid;
    const int idRows = m_colourCentroids.rows;
    return ::colourCellMap(patch, m_cellSize, m_invCellArea, m_colourIdTable, idRows, m_CH_Table, grid)
        .rowRange(0, idRows);
}

// What one byte of one pixel adds to its cell's mean row: 1 / 255 of a cell's share.
float CContentAwareTracker::meanFactor() const {
    return (1.0f / static_cast<float>(m_cellArea)) * (1.0f / 255.0f);
}

cv::Mat CContentAwareTracker::get_Hue_CN_FeatureMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() == 1) return get_RAW_PoolingMap(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    int down = 0, across = 0;
    innerGrid(patch, m_cellSize, down, across);

    // As many hue bins as colour ids: 16 each.
    const int idRows = m_colourCentroids.rows;
    m_patchSize = {down, across, 2 * idRows};
    cv::Mat features = cv::Mat::zeros(2 * idRows, down * across, CV_32F);
    colourIdRows(patch).copyTo(features.rowRange(0, idRows));
    accumulateHueRows(patch, m_cellSize, down, across, m_invCellArea, m_hueIdTable,
                      features.rowRange(idRows, 2 * idRows));
    return features;
}

cv::Mat CContentAwareTracker::get_RAW_PoolingMap(const cv::Mat& patch) {
    if (!patchUsable(patch) || !patchHasCells(patch)) return cv::Mat();
    int down = 0, across = 0;
    innerGrid(patch, m_cellSize, down, across);

    m_patchSize = {down, across, patch.channels()};
    cv::Mat features = cv::Mat::zeros(patch.channels(), down * across, CV_32F);
    writeMeanRows(patch, m_cellSize, down, across, meanFactor(), features);
    return features;
}

cv::Mat CContentAwareTracker::get_CN_RAW_PoolingMap(const cv::Mat& patch) {
    return colourPoolingMap(patch, false);
}

cv::Mat CContentAwareTracker::get_Hue_CN_RAW_PoolingMap(const cv::Mat& patch) {
    return colourPoolingMap(patch, true);
}

// Colour-id rows, the hue rows when asked for, then the B, G and R mean rows; a one-channel
// patch gives its raw layout.
cv::Mat CContentAwareTracker::colourPoolingMap(const cv::Mat& patch, bool withHue) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() == 1) return get_RAW_FeatureMap(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    int down = 0, across = 0;
    innerGrid(patch, m_cellSize, down, across);

    const int idRows = m_colourCentroids.rows;
    const int colourRows = withHue ? 2 * idRows : idRows;
    m_patchSize = {down, across, colourRows + 3};
    cv::Mat features = cv::Mat::zeros(colourRows + 3, down * across, CV_32F);
    colourIdRows(patch).copyTo(features.rowRange(0, idRows));
    if (withHue) {
        accumulateHueRows(patch, m_cellSize, down, across, m_invCellArea, m_hueIdTable,
                          features.rowRange(idRows, colourRows));
    }
    writeMeanRows(patch, m_cellSize, down, across, meanFactor(), features.rowRange(colourRows, colourRows + 3));
    return features;
}

cv::Mat CContentAwareTracker::get_HoG_CN_RAW_PoolingMap(const cv::Mat& patch) {
    if (!patchUsable(patch)) return cv::Mat();
    if (patch.channels() != 3) return get_RAW_FeatureMap(patch);
    if (!patchHasCells(patch)) return cv::Mat();
    int down = 0, across = 0;
    innerGrid(patch, m_cellSize, down, across);

    stPatchSize hogGrid;
    const cv::Mat hog = hogFeatureRows(patch, m_cellSize, hogGrid);
    const int idRows = m_colourCentroids.rows;
    const int meanStart = hog.rows + idRows;
    m_patchSize = {hogGrid.rows, hogGrid.cols, meanStart + 3};
    cv::Mat features(meanStart + 3, hog.cols, CV_32F);
    hog.copyTo(features.rowRange(0, hog.rows));
    colourIdRows(patch).copyTo(features.rowRange(hog.rows, meanStart));
    writeMeanRows(patch, m_cellSize, down, across, meanFactor(), features.rowRange(meanStart, meanStart + 3));
    return features;
}

cv::Mat CContentAwareTracker::Test_CN_Table(const cv::Mat& image) {
    return tableImage(image, [this](int index) { return m_colourIdTable[index]; });
}

cv::Mat CContentAwareTracker::Test_HUE_Table(const cv::Mat& image) {
    return tableImage(image, [this](int index) { return m_hueIdTable[2 * index]; });
}
