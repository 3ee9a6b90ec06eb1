#pragma once
// The HOG cell feature maps that the trackers call, with their process-wide orientation tables.
//
// Usage on an 8-bit patch of 1 or 3 channels, after Init_fhog(k):
//   IplImage header = cvIplImage(patch);
//   CvLSVMFeatureMapCaskade* map = nullptr;
//   getFeatureMaps_rev(&header, k, &map);    // 27 features per cell, (width / k) x (height / k)
//   normalizeAndTruncate_rev(map, 0.2f);     // 108 features, two cells fewer in each direction
//   PCAFeatureMaps_rev(map);                 // 31 features per cell
//   ... read map->cellsX, cellsY, featuresPerCell, cellFeatures ...
//   freeFeatureMapObject(&map);
// The per-pixel step and the normalisation run as OpenMP parallel regions, which fork a team
// only for images large enough to pay for it (about 1500 pixels a side); their results do not
// depend on the number of threads.

#include "toolkit/fhog.h"

// Directions of the nine orientations: cos and sin of i * 20 degrees (entry 9 is 180 degrees).
// Zero until the first Init_fhog; they keep their values afterwards.
extern float g_boundary_x[10];
extern float g_boundary_y[10];
// For each pixel position 0..k-1 inside a cell, the neighbouring cell that shares its vote (-1 or
// +1), and the bilinear weights of its own cell (entry 2i) and of that neighbour (entry 2i+1).
// Null while no request is held.
extern int* g_nearest;
extern float* g_w;

// Requests the tables: the first request builds them for k, later ones only count. The tables
// keep the cell size of the request that built them.
void Init_fhog(int k);
// Gives one request back; the last one frees g_nearest and g_w and sets them to null.
void Release_fhog();

// Stores in *map a new 27-feature map of the image. Uses the held tables when they are for k;
// for another cell size, or with no tables held, it builds tables for k for this call.
int getFeatureMaps_rev(const IplImage* image, const int k, CvLSVMFeatureMapCaskade** map);
// 27 to 108 features and two cells fewer in each direction (a side of fewer than three cells
// becomes 0); every value above alpha becomes alpha.
int normalizeAndTruncate_rev(CvLSVMFeatureMapCaskade* map, const float alpha);
// 108 to 31 features, the same cells.
int PCAFeatureMaps_rev(CvLSVMFeatureMapCaskade* map);
