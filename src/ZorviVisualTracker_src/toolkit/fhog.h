#pragma once
// HOG cell feature maps: the map record, its allocation, and the serial stage functions.
//
// A map is built in three in-place stages on one heap record: orientation histograms (27
// features per cell), block normalisation with truncation (108 features, one ring of cells
// fewer) and a fixed projection (31 features). The parallel stages that the trackers call, with
// their process-wide orientation tables, are in toolkit/fhog_rev.h. The interface is C style:
// records come from malloc/calloc and go back with free, results are integer codes.

#include <opencv2/core/types_c.h>

// Return codes of the feature-map functions.
constexpr int FEATURE_MAP_OK = 0;
constexpr int FEATURE_MAP_NULL = 2;       // the map given is null; nothing was changed
constexpr int FEATURE_MAP_NO_MEMORY = 3;  // an allocation failed; the map is unchanged
constexpr int FEATURE_MAP_BAD_LAYOUT = 4; // the map has fewer features per cell than the stage reads

// One feature map. Feature f of the cell in column x and row y lies at
// (y * cellsX + x) * featuresPerCell + f of cellFeatures (cells row-major, features fastest).
struct CvLSVMFeatureMapCaskade {
    int cellsX;
    int cellsY;
    int featuresPerCell;
    float* cellFeatures;  // owned by the record (calloc)
};

// Stores in *map a new record with a zero-filled array; whatever *map held is not freed.
int allocFeatureMapObject(CvLSVMFeatureMapCaskade** map, int cellsX, int cellsY, int featuresPerCell);
// Frees the array and the record and sets *map to null; FEATURE_MAP_NULL when *map is null.
int freeFeatureMapObject(CvLSVMFeatureMapCaskade** map);

// Serial stages. getFeatureMaps builds its own orientation tables for k on every call, so it
// works for any cell size without Init_fhog; normalizeAndTruncate divides by the block norms
// where its parallel twin multiplies by their reciprocals (results may differ in the last bit).
int getFeatureMaps(const IplImage* image, const int k, CvLSVMFeatureMapCaskade** map);
int normalizeAndTruncate(CvLSVMFeatureMapCaskade* map, const float alpha);
int PCAFeatureMaps(CvLSVMFeatureMapCaskade* map);
