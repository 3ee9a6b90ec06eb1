#pragma once
// The HOG stage computations shared by the serial functions of toolkit/fhog.h and the parallel
// ones of toolkit/fhog_rev.h; the two sets differ only in where their tables come from, in
// threading, and in how the normalisation scales by the block norms.

#include "toolkit/fhog.h"

#include <cstddef>
#include <vector>

namespace fhog_stages {

constexpr int kDirections = 10;  // nine orientations of 20 degrees, and 180 degrees

// cos and sin of (i * pi) / 9, i = 0..9, evaluated entirely in single precision.
void fillDirectionTables(float* boundaryX, float* boundaryY);
// The k neighbour directions and 2k bilinear weights of cell size k (nothing for k < 1).
void fillCellTables(int k, int* nearest, float* w);

// Sizes of a map's array: the cell count, and a zero-filled array of cells * featuresPerCell floats
// from calloc (it goes back with free), null when it cannot be had, also when the count is more
// than memory can address. allocationFailed tells a failure from the null an empty array may get.
std::ptrdiff_t cellCount(int cellsX, int cellsY);
float* allocateFeatures(std::ptrdiff_t cells, int featuresPerCell);
// The same without the clearing, for an array whose every value is written at once.
float* allocateFeaturesToOverwrite(std::ptrdiff_t cells, int featuresPerCell);
bool allocationFailed(const float* features, std::ptrdiff_t cells, int featuresPerCell);

struct TablesView {
    const float* boundaryX;
    const float* boundaryY;
    const int* nearest;  // k entries
    const float* w;      // 2k entries
};

// Tables for one cell size, owned; for a call that has no process-wide tables for its size.
struct OwnTables {
    explicit OwnTables(int k);
    TablesView view() const { return {boundaryX, boundaryY, nearest.data(), w.data()}; }

    float boundaryX[kDirections];
    float boundaryY[kDirections];
    std::vector<int> nearest;
    std::vector<float> w;
};

enum class Threads { One, Team };
enum class NormScaling { Reciprocal, Division };
// Which SIMD lanes the per-pixel step may use. Best picks the widest the processor has; Sse2
// keeps the narrower path reachable (it is what processors without AVX2 run), so that tests can
// check it too. Every choice gives the same map.
enum class Lanes { Best, Sse2 };

int orientationHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads,
                          CvLSVMFeatureMapCaskade** map, Lanes lanes = Lanes::Best);
int normaliseBlocks(CvLSVMFeatureMapCaskade* map, float alpha, Threads threads, NormScaling scaling);
int projectFeatures(CvLSVMFeatureMapCaskade* map);

}  // namespace fhog_stages
