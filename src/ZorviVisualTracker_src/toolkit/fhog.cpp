#include "toolkit/fhog.h"

#include "toolkit/fhog_stages.h"

#include <cstdlib>

int allocFeatureMapObject(CvLSVMFeatureMapCaskade** map, int cellsX, int cellsY, int featuresPerCell) {
    if (map == nullptr) return FEATURE_MAP_NULL;
    if (cellsX < 0 || cellsY < 0 || featuresPerCell < 0) return FEATURE_MAP_BAD_LAYOUT;
    auto* record = static_cast<CvLSVMFeatureMapCaskade*>(std::malloc(sizeof(CvLSVMFeatureMapCaskade)));
    if (record == nullptr) return FEATURE_MAP_NO_MEMORY;
    const size_t count = static_cast<size_t>(cellsX) * static_cast<size_t>(cellsY) * static_cast<size_t>(featuresPerCell);
    float* features = static_cast<float*>(std::calloc(count, sizeof(float)));
    // calloc of nothing may legitimately give null: an empty map needs no storage.
    if (features == nullptr && count > 0) {
        std::free(record);
        return FEATURE_MAP_NO_MEMORY;
    }
    record->cellsX = cellsX;
    record->cellsY = cellsY;
    record->featuresPerCell = featuresPerCell;
    record->cellFeatures = features;
    *map = record;
    return FEATURE_MAP_OK;
}

int freeFeatureMapObject(CvLSVMFeatureMapCaskade** map) {
    if (map == nullptr || *map == nullptr) return FEATURE_MAP_NULL;
    std::free((*map)->cellFeatures);
    std::free(*map);
    *map = nullptr;
    return FEATURE_MAP_OK;
}

int getFeatureMaps(const IplImage* image, const int k, CvLSVMFeatureMapCaskade** map) {
    const fhog_stages::OwnTables tables(k);
    return fhog_stages::orientationHistograms(image, k, tables.view(), fhog_stages::Threads::One, map);
}

int normalizeAndTruncate(CvLSVMFeatureMapCaskade* map, const float alpha) {
    return fhog_stages::normaliseBlocks(map, alpha, fhog_stages::Threads::One, fhog_stages::NormScaling::Division);
}

int PCAFeatureMaps(CvLSVMFeatureMapCaskade* map) {
    return fhog_stages::projectFeatures(map);
}
