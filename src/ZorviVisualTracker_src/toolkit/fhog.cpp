/*
 * Offers two separate routes to HOG cell features. The C-style functions allocate and free a map
 * record and pass the serial stages on to fhog_stages, to be run in the order histograms,
 * normalisation, projection on the same record. The matrix wrappers share fhogMatrix, which checks
 * the arguments, turns the image into planar floats, runs gradMag and then the planar fhog, and
 * interleaves the chosen planes into a cv::Mat. The three public wrappers differ only in how many
 * planes they take and whether a zero channel comes first.
 */
#include "toolkit/fhog.h"

#include "toolkit/fhog_sse.h"
#include "toolkit/fhog_stages.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

int allocFeatureMapObject(CvLSVMFeatureMapCaskade** map, int cellsX, int cellsY, int featuresPerCell) {
    if (map == nullptr) return FEATURE_MAP_NULL;
    if (cellsX < 0 || cellsY < 0 || featuresPerCell < 0) return FEATURE_MAP_BAD_LAYOUT;
    auto* record = static_cast<CvLSVMFeatureMapCaskade*>(std::malloc(sizeof(CvLSVMFeatureMapCaskade)));
    if (record == nullptr) return FEATURE_MAP_NO_MEMORY;
    const std::ptrdiff_t cells = fhog_stages::cellCount(cellsX, cellsY);
    float* features = fhog_stages::allocateFeatures(cells, featuresPerCell);
    if (fhog_stages::allocationFailed(features, cells, featuresPerCell)) {
        // The record is not yet visible to the caller, so it has to be released here; *map is
        // assigned only once both allocations have succeeded.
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
    // The array goes first because its pointer is stored in the record. Since *map is then set to
    // null, a second call through the same pointer returns FEATURE_MAP_NULL instead of freeing
    // twice.
    std::free((*map)->cellFeatures);
    std::free(*map);
    *map = nullptr;
    return FEATURE_MAP_OK;
}

int getFeatureMaps(const IplImage* image, const int k, CvLSVMFeatureMapCaskade** map) {
    // The tables belong to this call and must stay alive until the stage that reads them through
    // the view has returned.
    const fhog_stages::OwnTables tables(k);
    return fhog_stages::orientationHistograms(image, k, tables.view(), fhog_stages::Threads::One, map);
}

int normalizeAndTruncate(CvLSVMFeatureMapCaskade* map, const float alpha) {
    return fhog_stages::normaliseBlocks(map, alpha, fhog_stages::Threads::One, fhog_stages::NormScaling::Division);
}

int PCAFeatureMaps(CvLSVMFeatureMapCaskade* map) {
    return fhog_stages::projectFeatures(map);
}

// ---- Matrix wrappers of the SSE FHOG ----

namespace {

void checkFhogArguments(const cv::Mat& image, int cellSize, int orientations) {
    if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
        CV_Error(cv::Error::StsBadArg, "fhog: the image must be 8-bit with 1 or 3 channels");
    }
    // The output layouts of 32, 28 and 31 channels are those of 9 orientations.
    if (orientations != 9) CV_Error(cv::Error::StsBadArg, "fhog: orientations must be 9");
    if (cellSize < 1) CV_Error(cv::Error::StsBadArg, "fhog: the cell size must be at least 1");
}

// Planar column-major float planes of the pixel values: red, green, blue for a colour image,
// the gray values for a one-channel image. Filled column by column so that the writes run
// along the planes.
std::vector<float> planarPixels(const cv::Mat& image) {
    const int h = image.rows, w = image.cols, d = image.channels();
    // The width is widened before the multiplication so that the product is computed in
    // std::size_t, not in int.
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    std::vector<float> planes(d * plane);
    for (int x = 0; x < w; ++x) {
        float* column = planes.data() + static_cast<std::size_t>(x) * h;
        for (int y = 0; y < h; ++y) {
            const uchar* pixel = image.ptr<uchar>(y) + x * d;
            // The index d - 1 - c reverses B, G, R into R, G, B and is 0 for a gray image. In an
            // image 4 high and 6 wide a plane holds 24 values, so the pixel at x = 2, y = 1 puts
            // red at 2 * 4 + 1 = 9 and blue at 2 * 24 + 9 = 57.
            for (int c = 0; c < d; ++c) column[c * plane + y] = pixel[d - 1 - c];
        }
    }
    return planes;
}

// The FHOG planes of image as a matrix of leadingZeros zero channels followed by planes
// 0 .. planeCount - 1.
cv::Mat fhogMatrix(const cv::Mat& image, int cellSize, int orientations, float clip, bool crop,
                   int leadingZeros, int planeCount) {
    checkFhogArguments(image, cellSize, orientations);
    const int h = image.rows, w = image.cols, d = image.channels();
    std::vector<float> pixels = planarPixels(image);
    std::vector<float> magnitude(static_cast<std::size_t>(h) * w), orientation(magnitude.size());
    // gradMag has to run first: it fills the magnitude and orientation planes that the planar fhog
    // bins into cells.
    gradMag(pixels.data(), magnitude.data(), orientation.data(), h, w, d, true);
    int hb = 0, wb = 0, depth = 0;
    // This call picks the planar overload, which reports the grid size through hb and wb; the
    // returned array is released with delete[] when the function leaves, also by an exception.
    const std::unique_ptr<float[]> block(fhog(magnitude.data(), orientation.data(), h, w, d, &hb,
                                              &wb, &depth, cellSize, orientations, clip, crop));
    const int channels = leadingZeros + planeCount;
    const std::size_t nb = static_cast<std::size_t>(hb) * wb;
    cv::Mat result(hb, wb, CV_32FC(channels));
    for (int y = 0; y < hb; ++y) {
        float* element = result.ptr<float>(y);
        for (int x = 0; x < wb; ++x, element += channels) {
            // A newly created cv::Mat is not initialised, so the leading channels need explicit
            // zeros.
            std::fill(element, element + leadingZeros, 0.0f);
            for (int k = 0; k < planeCount; ++k) {
                // The block is planar and column-major, while the matrix is row-major with
                // interleaved channels. With hb = 3 and wb = 4, plane 2 at x = 1, y = 2 is read
                // from 2 * 12 + 1 * 3 + 2 = 29.
                element[leadingZeros + k] = block[k * nb + static_cast<std::size_t>(x) * hb + y];
            }
        }
    }
    return result;
}

}  // namespace

void fhog(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
          bool crop) {
    // out is replaced only after the result is complete, so it may be the same matrix as image,
    // and it keeps its old content if the argument check throws.
    out = fhogMatrix(image, cellSize, orientations, clip, crop, 0, 32);
}

void fhog28(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
            bool crop) {
    // Planes 0 to 26 land in channels 1 to 27, behind the zero channel.
    out = fhogMatrix(image, cellSize, orientations, clip, crop, 1, 27);
}

void fhog31(cv::Mat& out, const cv::Mat& image, int cellSize, int orientations, float clip,
            bool crop) {
    out = fhogMatrix(image, cellSize, orientations, clip, crop, 0, 31);
}
