#include "toolkit/fhog_stages.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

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

// The gradient of the channel with the strictly largest magnitude, as that magnitude and its
// contrast-sensitive bin (0..17).
void strongestGradient(const float* dxPixel, const float* dyPixel, int channels, const TablesView& tables,
                       float* magnitude, int* bin) {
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
    *magnitude = r;
    *bin = orientationBin(dx, dy, tables);
}

__m128 select(__m128 mask, __m128 ifSet, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}

__m128i select(__m128 mask, __m128i ifSet, __m128i otherwise) {
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, ifSet), _mm_andnot_si128(m, otherwise));
}

constexpr int kMaxLaneChannels = 4;  // images with more channels take the scalar path

// The channels of four neighbouring pixels whose channels are interleaved, one pixel per lane;
// BGR pixels take three loads and nine shuffles.
void loadChannelsOfFour(const float* pixels, int channels, __m128* channel) {
    if (channels == 1) {
        channel[0] = _mm_loadu_ps(pixels);
    } else if (channels == 3) {
        const __m128 a = _mm_loadu_ps(pixels);      // p0c0 p0c1 p0c2 p1c0
        const __m128 b = _mm_loadu_ps(pixels + 4);  // p1c1 p1c2 p2c0 p2c1
        const __m128 c = _mm_loadu_ps(pixels + 8);  // p2c2 p3c0 p3c1 p3c2
        auto evenLanes = [](__m128 low, __m128 high) { return _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)); };
        channel[0] = evenLanes(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 3, 0, 0)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 1, 0, 2)));
        channel[1] = evenLanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 0, 1)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 2, 0, 3)));
        channel[2] = evenLanes(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 1, 0, 2)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 3, 0, 0)));
    } else {
        for (int c = 0; c < channels; ++c) {
            channel[c] = _mm_setr_ps(pixels[c], pixels[channels + c], pixels[2 * channels + c], pixels[3 * channels + c]);
        }
    }
}

// The nine orientation directions, each component broadcast to all lanes.
struct DirectionLanes {
    explicit DirectionLanes(const TablesView& tables) {
        for (int i = 0; i < kInsensitiveBins; ++i) {
            x[i] = _mm_set1_ps(tables.boundaryX[i]);
            y[i] = _mm_set1_ps(tables.boundaryY[i]);
        }
    }
    __m128 x[kInsensitiveBins];
    __m128 y[kInsensitiveBins];
};

// strongestGradient for four neighbouring pixels at once, one per SSE lane, with the same
// single-precision operations, so the results are identical.
//
// The orientation search is written without branches: after the first direction the best
// product is |d0| >= 0, so of d and -d only a positive one can beat it; "d > best, else
// -d > best" is therefore "|d| > best", with bin i for d > 0 and i + 9 for d < 0.
void strongestGradientOfFour(const float* dxPixels, const float* dyPixels, int channels,
                             const DirectionLanes& directions, float* magnitude, int* bin) {
    __m128 dxc[kMaxLaneChannels], dyc[kMaxLaneChannels];
    loadChannelsOfFour(dxPixels, channels, dxc);
    loadChannelsOfFour(dyPixels, channels, dyc);
    auto length = [](__m128 x, __m128 y) { return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y))); };
    __m128 dx = dxc[0];
    __m128 dy = dyc[0];
    __m128 r = length(dx, dy);
    for (int c = 1; c < channels; ++c) {
        const __m128 rc = length(dxc[c], dyc[c]);
        const __m128 stronger = _mm_cmpgt_ps(rc, r);
        r = _mm_max_ps(rc, r);
        dx = select(stronger, dxc[c], dx);
        dy = select(stronger, dyc[c], dy);
    }

    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128i oppositeOffset = _mm_set1_epi32(kInsensitiveBins);
    auto product = [&](int i) {
        return _mm_add_ps(_mm_mul_ps(dx, directions.x[i]), _mm_mul_ps(dy, directions.y[i]));
    };
    auto directionBin = [&](int i, __m128 d) {
        const __m128i opposite = _mm_castps_si128(_mm_cmplt_ps(d, zero));
        return _mm_add_epi32(_mm_set1_epi32(i), _mm_and_si128(opposite, oppositeOffset));
    };
    const __m128 d0 = product(0);
    __m128 best = _mm_andnot_ps(signBit, d0);
    __m128i bins = directionBin(0, d0);
    for (int i = 1; i < kInsensitiveBins; ++i) {
        const __m128 d = product(i);
        const __m128 size = _mm_andnot_ps(signBit, d);
        const __m128 larger = _mm_cmpgt_ps(size, best);
        best = _mm_max_ps(size, best);
        bins = select(larger, directionBin(i, d), bins);
    }
    _mm_storeu_ps(magnitude, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bin), bins);
}

// Per interior pixel: the strongest gradient's magnitude and bin. Rows are independent.
void pixelGradients(const IplImage* dxImage, const IplImage* dyImage, const TablesView& tables,
                    Threads threads, float* magnitude, int* bin) {
    const int width = dxImage->width;
    const int height = dxImage->height;
    const int channels = dxImage->nChannels;
    const DirectionLanes directions(tables);
#pragma omp parallel for if (threads == Threads::Team)
    for (int y = 1; y < height - 1; ++y) {
        const float* dxRow = floatRow(dxImage, y);
        const float* dyRow = floatRow(dyImage, y);
        float* magnitudeRow = magnitude + static_cast<size_t>(y) * width;
        int* binRow = bin + static_cast<size_t>(y) * width;
        int x = 1;
        for (; channels <= kMaxLaneChannels && x + 4 <= width - 1; x += 4) {
            strongestGradientOfFour(dxRow + x * channels, dyRow + x * channels, channels, directions,
                                    magnitudeRow + x, binRow + x);
        }
        for (; x < width - 1; ++x) {
            strongestGradient(dxRow + x * channels, dyRow + x * channels, channels, tables, magnitudeRow + x,
                              binRow + x);
        }
    }
}

// Feature u and feature 9 + s of a cell receive the vote of a pixel with contrast-sensitive bin s.
inline void addVote(float* __restrict cell, int sensitiveBin, float vote) {
    const int insensitiveBin = sensitiveBin >= kInsensitiveBins ? sensitiveBin - kInsensitiveBins : sensitiveBin;
    cell[insensitiveBin] += vote;
    cell[kInsensitiveBins + sensitiveBin] += vote;
}

// Every interior pixel of the grid votes bilinearly into its own cell and the three neighbours
// that g_nearest names; votes for cells outside the grid are dropped. Serial: each cell sums its
// votes in this loop order. (features is the map's own array: nothing else points into it.)
void voteIntoCells(const float* __restrict magnitude, const int* __restrict bin, int width, int height, int k,
                   const TablesView& tables, int cellsX, int cellsY, float* __restrict features) {
    const int* nearest = tables.nearest;
    const float* w = tables.w;
    auto cellAt = [&](int cx, int cy) { return features + static_cast<std::ptrdiff_t>(cy * cellsX + cx) * kHistogramFeatures; };
    for (int cy = 0; cy < cellsY; ++cy) {
        for (int cx = 0; cx < cellsX; ++cx) {
            float* own = cellAt(cx, cy);
            for (int py = 0; py < k; ++py) {
                const int y = cy * k + py;
                if (y <= 0 || y >= height - 1) continue;
                const int ny = cy + nearest[py];
                const bool rowNeighbour = ny >= 0 && ny < cellsY;
                float* vertical = rowNeighbour ? cellAt(cx, ny) : nullptr;
                const float wOwnY = w[2 * py];
                const float wNextY = w[2 * py + 1];
                const float* magnitudeRow = magnitude + static_cast<std::ptrdiff_t>(y) * width;
                const int* binRow = bin + static_cast<std::ptrdiff_t>(y) * width;
                for (int px = 0; px < k; ++px) {
                    const int x = cx * k + px;
                    if (x <= 0 || x >= width - 1) continue;
                    const int nx = cx + nearest[px];
                    const bool columnNeighbour = nx >= 0 && nx < cellsX;
                    const float v = magnitudeRow[x];
                    const int s = binRow[x];
                    const float wOwnX = w[2 * px];
                    const float wNextX = w[2 * px + 1];
                    addVote(own, s, v * wOwnY * wOwnX);
                    if (rowNeighbour) addVote(vertical, s, v * wNextY * wOwnX);
                    if (columnNeighbour) addVote(cellAt(nx, cy), s, v * wOwnY * wNextX);
                    if (rowNeighbour && columnNeighbour) addVote(cellAt(nx, ny), s, v * wNextY * wNextX);
                }
            }
        }
    }
}

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using FeaturesPtr = std::unique_ptr<float[], FreeDeleter>;

void replaceFeatures(CvLSVMFeatureMapCaskade* map, int cellsX, int cellsY, int featuresPerCell,
                     float* features) {
    std::free(map->cellFeatures);
    map->cellsX = cellsX;
    map->cellsY = cellsY;
    map->featuresPerCell = featuresPerCell;
    map->cellFeatures = features;
}

}  // namespace

std::ptrdiff_t cellCount(int cellsX, int cellsY) {
    return static_cast<std::ptrdiff_t>(cellsX) * cellsY;
}

float* allocateFeatures(std::ptrdiff_t cells, int featuresPerCell) {
    const size_t perCell = static_cast<size_t>(featuresPerCell);
    // calloc guards count * sizeof(float) itself, but the count must not wrap on the way there.
    if (perCell > 0 && static_cast<size_t>(cells) > SIZE_MAX / perCell) return nullptr;
    return static_cast<float*>(std::calloc(static_cast<size_t>(cells) * perCell, sizeof(float)));
}

// calloc of nothing may legitimately give null: an empty map needs no storage.
bool allocationFailed(const float* features, std::ptrdiff_t cells, int featuresPerCell) {
    return features == nullptr && cells > 0 && featuresPerCell > 0;
}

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

namespace {

struct MapDeleter {
    void operator()(CvLSVMFeatureMapCaskade* map) const { freeFeatureMapObject(&map); }
};
using MapPtr = std::unique_ptr<CvLSVMFeatureMapCaskade, MapDeleter>;

// The two gradient images, or false when they cannot be had: an IplImage holds at most INT_MAX
// bytes, and OpenCV reports a failed allocation as its own out-of-memory error (which would also
// leak the image header it made, so sizes it refuses are not even asked for).
bool gradientImages(const IplImage* image, ImagePtr& dx, ImagePtr& dy) {
    const long long bytes = static_cast<long long>(image->width) * image->height * image->nChannels *
                            static_cast<long long>(sizeof(float));
    if (bytes > INT_MAX) return false;
    try {
        dx = gradientImage(image, true);
        dy = gradientImage(image, false);
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
        return false;
    }
    return true;
}

// The votes of the image's interior pixels, into the zero-filled histogram map made for it.
int fillHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads,
                   CvLSVMFeatureMapCaskade* map) {
    const int width = image->width;
    const int height = image->height;
    // Only interior pixels of the grid vote: without cells or interior pixels the map stays zero.
    if (map->cellsX == 0 || map->cellsY == 0 || width < 3 || height < 3) return FEATURE_MAP_OK;

    ImagePtr dx, dy;
    if (!gradientImages(image, dx, dy)) return FEATURE_MAP_NO_MEMORY;
    // Only the interior pixels are written and read, so the arrays need no clearing.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::unique_ptr<float[]> magnitude(new (std::nothrow) float[pixels]);
    const std::unique_ptr<int[]> bin(new (std::nothrow) int[pixels]);
    if (!magnitude || !bin) return FEATURE_MAP_NO_MEMORY;
    pixelGradients(dx.get(), dy.get(), tables, threads, magnitude.get(), bin.get());
    voteIntoCells(magnitude.get(), bin.get(), width, height, k, tables, map->cellsX, map->cellsY,
                  map->cellFeatures);
    return FEATURE_MAP_OK;
}

}  // namespace

int orientationHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads,
                          CvLSVMFeatureMapCaskade** map) {
    if (map == nullptr || image == nullptr) return FEATURE_MAP_NULL;
    const int cellsX = k > 0 ? image->width / k : 0;
    const int cellsY = k > 0 ? image->height / k : 0;
    CvLSVMFeatureMapCaskade* created = nullptr;
    const int status = allocFeatureMapObject(&created, cellsX, cellsY, kHistogramFeatures);
    if (status != FEATURE_MAP_OK) return status;
    // The caller gets the map only once it is complete: after a failure *map keeps what it held.
    MapPtr result(created);
    const int filled = fillHistograms(image, k, tables, threads, result.get());
    if (filled == FEATURE_MAP_OK) *map = result.release();
    return filled;
}

namespace {

// Truncation: a value above alpha becomes alpha.
inline float truncated(float value, float alpha) {
    return value > alpha ? alpha : value;
}

// The 27 histogram values of a cell under each of its four block norms, truncated at alpha.
void normaliseCell(const float* __restrict in, const float* blockNorms, float alpha, NormScaling scaling,
                   float* __restrict out) {
    for (int n = 0; n < 4; ++n) {
        float* insensitive = out + n * kInsensitiveBins;
        float* sensitive = out + 4 * kInsensitiveBins + n * kSensitiveBins;
        if (scaling == NormScaling::Reciprocal) {
            const float inverse = 1.0f / blockNorms[n];
            for (int b = 0; b < kInsensitiveBins; ++b) insensitive[b] = truncated(in[b] * inverse, alpha);
            for (int s = 0; s < kSensitiveBins; ++s) sensitive[s] = truncated(in[kInsensitiveBins + s] * inverse, alpha);
        } else {
            const float norm = blockNorms[n];
            for (int b = 0; b < kInsensitiveBins; ++b) insensitive[b] = truncated(in[b] / norm, alpha);
            for (int s = 0; s < kSensitiveBins; ++s) sensitive[s] = truncated(in[kInsensitiveBins + s] / norm, alpha);
        }
    }
}

}  // namespace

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

    // Each inner cell is normalised by the four 2x2 blocks of cells that contain it, and truncated
    // (value by value, so doing it here gives what a pass over the whole array would).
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
            normaliseCell(in, blockNorms, alpha, scaling, cellOut);
        }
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
