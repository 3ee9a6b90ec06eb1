/*
 * Holds one counted set of orientation and cell tables in process-wide variables and passes the
 * map steps on to the shared stage functions. A histogram call borrows that set when it was built
 * for its cell size; normalisation and projection need no tables. The count and the pointers are
 * plain variables, so building and releasing must not overlap with each other or with a histogram
 * call.
 */
#include "toolkit/fhog_rev.h"

#include "toolkit/fhog_stages.h"

#include <memory>

float g_boundary_x[10] = {};
float g_boundary_y[10] = {};
int* g_nearest = nullptr;
float* g_w = nullptr;

namespace {

// Outstanding Init_fhog requests, and the cell size the tables were built for.
int s_tableRequests = 0;
int s_tableCellSize = 0;

bool tablesHeldFor(int k) {
    return s_tableRequests > 0 && g_nearest != nullptr && g_w != nullptr && k == s_tableCellSize;
}

}  // namespace

void Init_fhog(int k) {
    if (s_tableRequests == 0) {
        const size_t entries = k > 0 ? static_cast<size_t>(k) : 0;
        // Local owners hold the arrays until both fills are done, so an exception leaves the
        // global pointers null and the count at 0.
        std::unique_ptr<int[]> nearest(new int[entries]);
        std::unique_ptr<float[]> w(new float[2 * entries]);
        fhog_stages::fillDirectionTables(g_boundary_x, g_boundary_y);
        fhog_stages::fillCellTables(k, nearest.get(), w.get());
        g_nearest = nearest.release();
        g_w = w.release();
        s_tableCellSize = k;
    }
    ++s_tableRequests;
}

void Release_fhog() {
    if (s_tableRequests == 0) return;
    if (--s_tableRequests > 0) return;
    delete[] g_w;
    delete[] g_nearest;
    g_w = nullptr;
    g_nearest = nullptr;
}

int getFeatureMaps_rev(const IplImage* image, const int k, CvLSVMFeatureMapCaskade** map) {
    using namespace fhog_stages;
    if (tablesHeldFor(k)) {
        return orientationHistograms(image, k, {g_boundary_x, g_boundary_y, g_nearest, g_w}, Threads::Team, map);
    }
    // No tables for this cell size are held: tables for k, built for this call, give the same map.
    const OwnTables tables(k);
    return orientationHistograms(image, k, tables.view(), Threads::Team, map);
}

int normalizeAndTruncate_rev(CvLSVMFeatureMapCaskade* map, const float alpha) {
    using namespace fhog_stages;
    return normaliseBlocks(map, alpha, Threads::Team, NormScaling::Reciprocal);
}

int PCAFeatureMaps_rev(CvLSVMFeatureMapCaskade* map) {
    return fhog_stages::projectFeatures(map);
}
