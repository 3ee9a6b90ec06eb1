#include "toolkit/hog_rows.h"

#include "toolkit/fhog_rev.h"

#include <xmmintrin.h>

#include <new>

namespace {

// The cell-major HOG map as one row per feature: blocks of four cells and four features are
// transposed in registers, the features past the last whole block and the cells past the last
// whole block one by one.
cv::Mat featuresByRow(const float* cellMajor, int cells, int featuresPerCell) {
    cv::Mat features(featuresPerCell, cells, CV_32F);
    float* rows = features.ptr<float>();  // continuous: row f starts at f * cells
    const int wholeCells = cells / 4 * 4;
    const int wholeFeatures = featuresPerCell / 4 * 4;
    for (int c = 0; c < wholeCells; c += 4) {
        const float* in = cellMajor + static_cast<size_t>(c) * featuresPerCell;
        for (int f = 0; f < wholeFeatures; f += 4) {
            __m128 r0 = _mm_loadu_ps(in + f), r1 = _mm_loadu_ps(in + featuresPerCell + f);
            __m128 r2 = _mm_loadu_ps(in + 2 * featuresPerCell + f), r3 = _mm_loadu_ps(in + 3 * featuresPerCell + f);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* out = rows + static_cast<size_t>(f) * cells + c;
            _mm_storeu_ps(out, r0);
            _mm_storeu_ps(out + cells, r1);
            _mm_storeu_ps(out + 2 * static_cast<size_t>(cells), r2);
            _mm_storeu_ps(out + 3 * static_cast<size_t>(cells), r3);
        }
        for (int f = wholeFeatures; f < featuresPerCell; ++f) {
            float* out = rows + static_cast<size_t>(f) * cells + c;
            for (int i = 0; i < 4; ++i) out[i] = in[static_cast<size_t>(i) * featuresPerCell + f];
        }
    }
    for (int c = wholeCells; c < cells; ++c) {
        const float* in = cellMajor + static_cast<size_t>(c) * featuresPerCell;
        for (int f = 0; f < featuresPerCell; ++f) rows[static_cast<size_t>(f) * cells + c] = in[f];
    }
    return features;
}

}  // namespace

cv::Mat hogFeatureRows(const cv::Mat& patch, int cellSize, stPatchSize& grid) {
    IplImage header = cvIplImage(patch);
    CvLSVMFeatureMapCaskade* map = nullptr;
    const bool built = getFeatureMaps_rev(&header, cellSize, &map) == FEATURE_MAP_OK &&
                       normalizeAndTruncate_rev(map, 0.2f) == FEATURE_MAP_OK && PCAFeatureMaps_rev(map) == FEATURE_MAP_OK;
    if (!built) {
        freeFeatureMapObject(&map);
        throw std::bad_alloc();
    }
    grid = {map->cellsY, map->cellsX, map->featuresPerCell};

    const cv::Mat features = featuresByRow(map->cellFeatures, map->cellsX * map->cellsY, map->featuresPerCell);
    freeFeatureMapObject(&map);
    return features;
}
