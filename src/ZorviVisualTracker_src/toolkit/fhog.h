#pragma once
// HOG cell feature maps: the map record, its allocation, and the serial stage functions; at
// the end, the cv::Mat wrappers of the SSE FHOG of toolkit/fhog_sse.h.
//
// A map is built in three in-place stages on one heap record: orientation histograms (27
// features per cell), block normalisation with truncation (108 features, one ring of cells
// fewer) and a fixed projection (31 features). The parallel stages that the trackers call, with
// their process-wide orientation tables, are in toolkit/fhog_rev.h. The interface is C style:
// records come from malloc/calloc and go back with free, results are integer codes.

#include <opencv2/core.hpp>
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

// ---- Matrix wrappers of the SSE FHOG (toolkit/fhog_sse.h) ----
//
// Each runs gradMag and the planar fhog on an 8-bit image of one channel (gray) or three
// (B, G, R) and replaces out with a new CV_32FC(n) matrix of the cell grid: channel k of
// element (y, x) is the chosen FHOG plane at cell row y, cell column x. The planes are the 18
// contrast-sensitive, 9 contrast-insensitive and 4 texture channels of 9 orientations.
// cellSize, clip and crop go to the planar fhog; grids below 2 x 2 cells give an empty out.
// Images of other depths or channel counts, orientations other than 9 and cell sizes below 1
// raise a cv::Exception (cv::Error::StsBadArg).

// All 32 planes; the last one is zero.
void fhog(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
          bool crop);
// Channel 0 zero, then the 18 contrast-sensitive and 9 contrast-insensitive planes.
void fhog28(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
            bool crop);
// The 18 contrast-sensitive, 9 contrast-insensitive and 4 texture planes.
void fhog31(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
            bool crop);
