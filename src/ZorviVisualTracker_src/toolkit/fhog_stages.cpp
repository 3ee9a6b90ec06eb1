#include "toolkit/fhog_stages.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace fhog_stages {

namespace {

constexpr int kInsensitiveBins = 9;
constexpr int kSensitiveBins = 18;
constexpr int kHistogramFeatures = kInsensitiveBins + kSensitiveBins;  // 27
constexpr int kNormalisedFeatures = 4 * kHistogramFeatures;            // 108
constexpr int kProjectedFeatures = kSensitiveBins + kInsensitiveBins + 4;  // 31

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;

// One of the two gradient images: the [-1 0 1] kernel along x (or its transpose along y),
// anchored at its middle, per channel.
ImagePtr gradientImage(const IplImage* image, bool alongX) {
    ImagePtr gradient(cvCreateImage(cvSize(image->width, image->height), IPL_DEPTH_32F, image->nChannels));
    float taps[3] = {-1.0f, 0.0f, 1.0f};
    const CvMat kernel = alongX ? cvMat(1, 3, CV_32F, taps) : cvMat(3, 1, CV_32F, taps);
    cvFilter2D(image, gradient.get(), &kernel, cvPoint(-1, -1));
    return gradient;
}

const float* floatRow(const IplImage* image, int y) {
    return reinterpret_cast<const float*>(image->imageData + static_cast<size_t>(y) * image->widthStep);
}

// The orientation of a gradient: the direction with the largest product, its negation counting
// as the opposite direction (bin + 9). Comparisons are strict, so ties keep the earlier bin.
int orientationBin(float dx, float dy, const TablesView& tables) {
    float best = dx * tables.boundaryX[0] + dy * tables.boundaryY[0];
    int bin = 0;
    if (-best > best) {
        best = -best;
        bin = kInsensitiveBins;
    }
    for (int i = 1; i < kInsensitiveBins; ++i) {
        const float d = dx * tables.boundaryX[i] + dy * tables.boundaryY[i];
        if (d > best) {
            best = d;
            bin = i;
        } else if (-d > best) {
            best = -d;
            bin = i + kInsensitiveBins;
        }
    }
    return bin;
}

// Per interior pixel: the gradient of the channel with the strictly largest magnitude, as its
// magnitude and its contrast-sensitive bin (0..17). Rows are independent.
void pixelGradients(const IplImage* dxImage, const IplImage* dyImage, const TablesView& tables,
                    Threads threads, float* magnitude, int* bin) {
    const int width = dxImage->width;
    const int height = dxImage->height;
    const int channels = dxImage->nChannels;
#pragma omp parallel for if (threads == Threads::Team)
    for (int y = 1; y < height - 1; ++y) {
        const float* dxRow = floatRow(dxImage, y);
        const float* dyRow = floatRow(dyImage, y);
        for (int x = 1; x < width - 1; ++x) {
            const float* dxPixel = dxRow + x * channels;
            const float* dyPixel = dyRow + x * channels;
            float dx = dxPixel[0];
            float dy = dyPixel[0];
            float r = std::sqrt(dx * dx + dy * dy);
            for (int c = 1; c < channels; ++c) {
                const float rc = std::sqrt(dxPixel[c] * dxPixel[c] + dyPixel[c] * dyPixel[c]);
                if (rc > r) {
                    r = rc;
                    dx = dxPixel[c];
                    dy = dyPixel[c];
                }
            }
            const int index = y * width + x;
            magnitude[index] = r;
            bin[index] = orientationBin(dx, dy, tables);
        }
    }
}

void addVote(float* cell, int sensitiveBin, float vote) {
    cell[sensitiveBin % kInsensitiveBins] += vote;
    cell[kInsensitiveBins + sensitiveBin] += vote;
}

// Every interior pixel of the grid votes bilinearly into its own cell and the three neighbours
// that g_nearest names; votes for cells outside the grid are dropped. Serial: each cell sums its
// votes in this loop order.
void voteIntoCells(const float* magnitude, const int* bin, int width, int height, int k,
                   const TablesView& tables, CvLSVMFeatureMapCaskade* map) {
    const int cellsX = map->cellsX;
    const int cellsY = map->cellsY;
    float* features = map->cellFeatures;
    auto cellAt = [&](int cx, int cy) { return features + (cy * cellsX + cx) * kHistogramFeatures; };
    for (int cy = 0; cy < cellsY; ++cy) {
        for (int cx = 0; cx < cellsX; ++cx) {
            for (int py = 0; py < k; ++py) {
                const int y = cy * k + py;
                if (y <= 0 || y >= height - 1) continue;
                const int ny = cy + tables.nearest[py];
                const bool rowNeighbour = ny >= 0 && ny < cellsY;
                for (int px = 0; px < k; ++px) {
                    const int x = cx * k + px;
                    if (x <= 0 || x >= width - 1) continue;
                    const int nx = cx + tables.nearest[px];
                    const bool columnNeighbour = nx >= 0 && nx < cellsX;
                    const float v = magnitude[y * width + x];
                    const int s = bin[y * width + x];
                    const float* w = tables.w;
                    addVote(cellAt(cx, cy), s, v * w[2 * py] * w[2 * px]);
                    if (rowNeighbour) addVote(cellAt(cx, ny), s, v * w[2 * py + 1] * w[2 * px]);
                    if (columnNeighbour) addVote(cellAt(nx, cy), s, v * w[2 * py] * w[2 * px + 1]);
                    if (rowNeighbour && columnNeighbour) {
                        addVote(cellAt(nx, ny), s, v * w[2 * py + 1] * w[2 * px + 1]);
                    }
                }
            }
        }
    }
}

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using FeaturesPtr = std::unique_ptr<float[], FreeDeleter>;

std::ptrdiff_t cellCount(int cellsX, int cellsY) {
    return static_cast<std::ptrdiff_t>(cellsX) * cellsY;
}

float* allocateFeatures(std::ptrdiff_t cells, int featuresPerCell) {
    const size_t count = static_cast<size_t>(cells) * static_cast<size_t>(featuresPerCell);
    return static_cast<float*>(std::calloc(count, sizeof(float)));
}

// calloc of nothing may legitimately give null: an empty map needs no storage.
bool allocationFailed(const float* features, std::ptrdiff_t cells, int featuresPerCell) {
    return features == nullptr && cells > 0 && featuresPerCell > 0;
}

void replaceFeatures(CvLSVMFeatureMapCaskade* map, int cellsX, int cellsY, int featuresPerCell,
                     float* features) {
    std::free(map->cellFeatures);
    map->cellsX = cellsX;
    map->cellsY = cellsY;
    map->featuresPerCell = featuresPerCell;
    map->cellFeatures = features;
}

}  // namespace

void fillDirectionTables(float* boundaryX, float* boundaryY) {
    const float pi = static_cast<float>(CV_PI);
    for (int i = 0; i < kDirections; ++i) {
        const float angle = (static_cast<float>(i) * pi) / 9.0f;
        boundaryX[i] = std::cos(angle);
        boundaryY[i] = std::sin(angle);
    }
}

void fillCellTables(int k, int* nearest, float* w) {
    const int half = k / 2;
    for (int i = 0; i < k; ++i) {
        float a, b;
        if (i < half) {
            nearest[i] = -1;
            a = static_cast<float>(half - i) - 0.5f;
            b = static_cast<float>(half + i) + 0.5f;
        } else {
            nearest[i] = 1;
            a = static_cast<float>(i - half) + 0.5f;
            b = static_cast<float>(half - i) - 0.5f + static_cast<float>(k);
        }
        const float t = (a * b) / (a + b);
        w[2 * i] = (1.0f / a) * t;
        w[2 * i + 1] = (1.0f / b) * t;
    }
}

OwnTables::OwnTables(int k) : nearest(std::max(k, 0)), w(2 * static_cast<size_t>(std::max(k, 0))) {
    fillDirectionTables(boundaryX, boundaryY);
    fillCellTables(k, nearest.data(), w.data());
}

int orientationHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads,
                          CvLSVMFeatureMapCaskade** map) {
    if (map == nullptr || image == nullptr) return FEATURE_MAP_NULL;
    const int width = image->width;
    const int height = image->height;
    const int cellsX = k > 0 ? width / k : 0;
    const int cellsY = k > 0 ? height / k : 0;
    CvLSVMFeatureMapCaskade* result = nullptr;
    const int status = allocFeatureMapObject(&result, cellsX, cellsY, kHistogramFeatures);
    if (status != FEATURE_MAP_OK) return status;
    *map = result;
    // Only interior pixels of the grid vote: without cells or interior pixels the map stays zero.
    if (cellsX == 0 || cellsY == 0 || width < 3 || height < 3) return FEATURE_MAP_OK;

    const ImagePtr dx = gradientImage(image, true);
    const ImagePtr dy = gradientImage(image, false);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<float> magnitude(pixels);
    std::vector<int> bin(pixels);
    pixelGradients(dx.get(), dy.get(), tables, threads, magnitude.data(), bin.data());
    voteIntoCells(magnitude.data(), bin.data(), width, height, k, tables, result);
    return FEATURE_MAP_OK;
}

int normaliseBlocks(CvLSVMFeatureMapCaskade* map, float alpha, Threads threads, NormScaling scaling) {
    if (map == nullptr) return FEATURE_MAP_NULL;
    if (map->featuresPerCell < kHistogramFeatures) return FEATURE_MAP_BAD_LAYOUT;
    const int cellsX = map->cellsX;
    const int cellsY = map->cellsY;
    const int newCellsX = std::max(cellsX - 2, 0);
    const int newCellsY = std::max(cellsY - 2, 0);
    const std::ptrdiff_t newCells = cellCount(newCellsX, newCellsY);

    // Without inner cells there is nothing to normalise, and no partial norms are needed.
    const std::ptrdiff_t cells = newCells > 0 ? cellCount(cellsX, cellsY) : 0;
    FeaturesPtr normalised(allocateFeatures(newCells, kNormalisedFeatures));
    if (allocationFailed(normalised.get(), newCells, kNormalisedFeatures)) return FEATURE_MAP_NO_MEMORY;
    FeaturesPtr partial(allocateFeatures(cells, 1));
    if (allocationFailed(partial.get(), cells, 1)) return FEATURE_MAP_NO_MEMORY;
    // The input is a histogram map as the first stage makes it: 27 features per cell.
    const float* features = map->cellFeatures;
    float* out = normalised.get();
    float* norms = partial.get();

    // Energy of every cell in its contrast-insensitive bins.
#pragma omp parallel for if (threads == Threads::Team)
    for (std::ptrdiff_t i = 0; i < cells; ++i) {
        const float* cell = features + i * kHistogramFeatures;
        float sum = 0.0f;
        for (int b = 0; b < kInsensitiveBins; ++b) sum += cell[b] * cell[b];
        norms[i] = sum;
    }

    // Each inner cell is normalised by the four 2x2 blocks of cells that contain it.
#pragma omp parallel for if (threads == Threads::Team)
    for (int y = 1; y <= newCellsY; ++y) {
        for (int x = 1; x <= newCellsX; ++x) {
            auto p = [&](int cx, int cy) { return norms[cy * cellsX + cx]; };
            const float blockNorms[4] = {
                std::sqrt(p(x, y) + p(x + 1, y) + p(x, y + 1) + p(x + 1, y + 1)) + FLT_EPSILON,
                std::sqrt(p(x, y) + p(x + 1, y) + p(x, y - 1) + p(x + 1, y - 1)) + FLT_EPSILON,
                std::sqrt(p(x, y) + p(x - 1, y) + p(x, y + 1) + p(x - 1, y + 1)) + FLT_EPSILON,
                std::sqrt(p(x, y) + p(x - 1, y) + p(x, y - 1) + p(x - 1, y - 1)) + FLT_EPSILON,
            };
            const float* in = features + static_cast<size_t>(y * cellsX + x) * kHistogramFeatures;
            float* cellOut = out + static_cast<size_t>((y - 1) * newCellsX + (x - 1)) * kNormalisedFeatures;
            for (int n = 0; n < 4; ++n) {
                float* insensitive = cellOut + n * kInsensitiveBins;
                float* sensitive = cellOut + 4 * kInsensitiveBins + n * kSensitiveBins;
                if (scaling == NormScaling::Reciprocal) {
                    const float inverse = 1.0f / blockNorms[n];
                    for (int b = 0; b < kInsensitiveBins; ++b) insensitive[b] = in[b] * inverse;
                    for (int s = 0; s < kSensitiveBins; ++s) sensitive[s] = in[kInsensitiveBins + s] * inverse;
                } else {
                    for (int b = 0; b < kInsensitiveBins; ++b) insensitive[b] = in[b] / blockNorms[n];
                    for (int s = 0; s < kSensitiveBins; ++s) sensitive[s] = in[kInsensitiveBins + s] / blockNorms[n];
                }
            }
        }
    }

    const size_t values = static_cast<size_t>(newCells) * kNormalisedFeatures;
    for (size_t i = 0; i < values; ++i) {
        if (out[i] > alpha) out[i] = alpha;
    }
    replaceFeatures(map, newCellsX, newCellsY, kNormalisedFeatures, normalised.release());
    return FEATURE_MAP_OK;
}

int projectFeatures(CvLSVMFeatureMapCaskade* map) {
    if (map == nullptr) return FEATURE_MAP_NULL;
    if (map->featuresPerCell < kNormalisedFeatures) return FEATURE_MAP_BAD_LAYOUT;
    const std::ptrdiff_t cells = cellCount(map->cellsX, map->cellsY);
    float* projected = allocateFeatures(cells, kProjectedFeatures);
    if (allocationFailed(projected, cells, kProjectedFeatures)) return FEATURE_MAP_NO_MEMORY;

    const float textureScale = 1.0f / std::sqrt(static_cast<float>(kSensitiveBins));
    const int stride = map->featuresPerCell;
    for (std::ptrdiff_t i = 0; i < cells; ++i) {
        const float* f = map->cellFeatures + i * stride;
        float* out = projected + i * kProjectedFeatures;
        // Contrast-sensitive bins summed over the four block norms.
        for (int s = 0; s < kSensitiveBins; ++s) {
            float sum = 0.0f;
            for (int n = 0; n < 4; ++n) sum += f[4 * kInsensitiveBins + n * kSensitiveBins + s];
            out[s] = 0.5f * sum;
        }
        // Contrast-insensitive bins summed over the four block norms.
        for (int b = 0; b < kInsensitiveBins; ++b) {
            float sum = 0.0f;
            for (int n = 0; n < 4; ++n) sum += f[n * kInsensitiveBins + b];
            out[kSensitiveBins + b] = 0.5f * sum;
        }
        // Texture: the contrast-sensitive energy under each block norm.
        for (int n = 0; n < 4; ++n) {
            float sum = 0.0f;
            for (int s = 0; s < kSensitiveBins; ++s) sum += f[4 * kInsensitiveBins + n * kSensitiveBins + s];
            out[kSensitiveBins + kInsensitiveBins + n] = textureScale * sum;
        }
    }
    replaceFeatures(map, map->cellsX, map->cellsY, kProjectedFeatures, projected);
    return FEATURE_MAP_OK;
}

}  // namespace fhog_stages
