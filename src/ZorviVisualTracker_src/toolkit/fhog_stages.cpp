#include "toolkit/fhog_stages.h"

#include "toolkit/fhog_orientations.h"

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

// The OpenMP regions fork a team only for images this large (interior pixels for the per-pixel
// step, new cells for the normalisation); smaller ones run on the calling thread. A fork and join
// costs microseconds on an idle machine but milliseconds on a busy one, where the team's threads
// wait for cores. Measured on a 15-core machine under a load of 20 to 30, per call, one thread
// against the default team: the first stage of a 256 x 256 colour patch 0.65 ms against 8.4 ms,
// of 1024 x 1024 11.7 ms against 13.4 ms, of 1536 x 1536 33 ms against 26 ms; the normalisation
// of a 512 x 512 patch 0.85 ms against 14.6 ms, of 1024 x 1024 4.1 ms against 9.9 ms, of
// 1536 x 1536 48 ms against 25 ms. The team pays from patches of about 1500 pixels a side, so a
// tracker's patches (templates of about 100 pixels) never fork one.
constexpr long long kParallelPixels = 1LL << 21;
constexpr long long kParallelCells = 1LL << 17;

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

// ---- Voting ----
//
// A pixel with contrast-sensitive bin s adds its vote to features u = s mod 9 and 9 + s of each
// of its four target cells. While the votes are summed, each cell keeps its 27 sums in slots
// of three per orientation, 3u + 0 (feature u), 3u + 1 (feature 9 + u) and 3u + 2 (feature
// 18 + u), and one spare slot: the two sums a vote goes to then lie in one group of four lanes,
// and one 4-lane addition of (vote, vote, 0, 0) or (vote, 0, vote, 0) adds it to both. Adding
// +0 leaves a sum unchanged (the sums are never -0: every vote is +0 or more), so each sum still
// receives exactly its votes, in the same order.
//
// The cells sit in a grid with a ring of spare cells around it, which takes the votes for cells
// outside the grid, and pixels that vote nowhere (the image's border) carry a magnitude of 0.

constexpr int kSlotsPerCell = 28;

// Per-pixel magnitudes and bins of the pixels of the cells, a row of gridWidth per image row.
struct PixelOrientations {
    float* magnitude;
    int* bin;
    int gridWidth;
    int gridHeight;
};

// The slot group of bin s and the lanes of it that a vote fills.
struct BinSlots {
    BinSlots() {
        for (int s = 0; s < kSensitiveBins; ++s) {
            const bool opposite = s >= kInsensitiveBins;
            offset[s] = 3 * (opposite ? s - kInsensitiveBins : s);
            lanes[s] = _mm_castsi128_ps(opposite ? _mm_setr_epi32(-1, 0, -1, 0) : _mm_setr_epi32(-1, -1, 0, 0));
        }
    }
    int offset[kSensitiveBins];
    __m128 lanes[kSensitiveBins];
};

const BinSlots kBinSlots;

// One lane of votes into the slot group at offset of cell.
__attribute__((always_inline)) inline void addVote(float* cell, int offset, __m128 lanes, __m128 votes, int lane) {
    __m128 vote;
    switch (lane) {
        case 0:
            vote = _mm_shuffle_ps(votes, votes, _MM_SHUFFLE(0, 0, 0, 0));
            break;
        case 1:
            vote = _mm_shuffle_ps(votes, votes, _MM_SHUFFLE(1, 1, 1, 1));
            break;
        case 2:
            vote = _mm_shuffle_ps(votes, votes, _MM_SHUFFLE(2, 2, 2, 2));
            break;
        default:
            vote = _mm_shuffle_ps(votes, votes, _MM_SHUFFLE(3, 3, 3, 3));
            break;
    }
    _mm_storeu_ps(cell + offset, _mm_add_ps(_mm_loadu_ps(cell + offset), _mm_and_ps(vote, lanes)));
}

// Every pixel of the cells votes bilinearly into its own cell and its three neighbours, each vote
// formed as v * wy * wx. Serial, cell by cell in row-major order and pixel by pixel inside a cell:
// each cell sums its votes in that order.
// kFixedK > 0 fixes the cell size (the trackers' 4), so that the pixel loops unroll.
template <int kFixedK>
__attribute__((always_inline)) inline void voteIntoSlots(const PixelOrientations& pixels, int runtimeK,
                                                         const TablesView& tables, int cellsX, int cellsY,
                                                         float* __restrict slots) {
    const int k = kFixedK > 0 ? kFixedK : runtimeK;
    // For a fixed cell size the neighbour directions follow from the rule the tables are built
    // by (-1 in the first half of the cell, +1 in the second), so the target cells are fixed
    // offsets.
    auto neighbourOf = [&](int i) { return kFixedK > 0 ? (i < kFixedK / 2 ? -1 : 1) : tables.nearest[i]; };
    const std::ptrdiff_t rowOfCells = static_cast<std::ptrdiff_t>(cellsX + 2) * kSlotsPerCell;
    for (int cy = 0; cy < cellsY; ++cy) {
        for (int cx = 0; cx < cellsX; ++cx) {
            float* own = slots + (cy + 1) * rowOfCells + (cx + 1) * kSlotsPerCell;
            for (int py = 0; py < k; ++py) {
                const float wOwnY = tables.w[2 * py];
                const float wNextY = tables.w[2 * py + 1];
                const __m128 yWeights = _mm_setr_ps(wOwnY, wNextY, wOwnY, wNextY);
                float* vertical = own + neighbourOf(py) * rowOfCells;
                const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(cy * k + py) * pixels.gridWidth + cx * k;
                const float* magnitudeRow = pixels.magnitude + first;
                const int* binRow = pixels.bin + first;
                for (int px = 0; px < k; ++px) {
                    const float wOwnX = tables.w[2 * px];
                    const float wNextX = tables.w[2 * px + 1];
                    const __m128 xWeights = _mm_setr_ps(wOwnX, wOwnX, wNextX, wNextX);
                    const int sideways = neighbourOf(px) * kSlotsPerCell;
                    // own, vertical, horizontal and diagonal votes, one per lane
                    const __m128 votes = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(magnitudeRow[px]), yWeights), xWeights);
                    const int s = binRow[px];
                    const int offset = kBinSlots.offset[s];
                    const __m128 lanes = kBinSlots.lanes[s];
                    addVote(own, offset, lanes, votes, 0);
                    addVote(vertical, offset, lanes, votes, 1);
                    addVote(own + sideways, offset, lanes, votes, 2);
                    addVote(vertical + sideways, offset, lanes, votes, 3);
                }
            }
        }
    }
}

// Built for AVX2 as well, chosen at load time where the processor has it: the same operations
// in the shorter three-operand encoding.
__attribute__((target_clones("avx2", "default"))) void voteIntoSlotsOfCell4(const PixelOrientations& pixels,
                                                                             const TablesView& tables, int cellsX,
                                                                             int cellsY, float* slots) {
    voteIntoSlots<4>(pixels, 4, tables, cellsX, cellsY, slots);
}

__attribute__((target_clones("avx2", "default"))) void voteIntoSlotsOfAnyCell(const PixelOrientations& pixels, int k,
                                                                               const TablesView& tables, int cellsX,
                                                                               int cellsY, float* slots) {
    voteIntoSlots<0>(pixels, k, tables, cellsX, cellsY, slots);
}

// The sums of the grid's cells, from their slots into the map's feature order.
void slotsToFeatures(const float* slots, int cellsX, int cellsY, float* features) {
    for (int cy = 0; cy < cellsY; ++cy) {
        for (int cx = 0; cx < cellsX; ++cx) {
            const float* cell = slots + (cellCount(cellsX + 2, cy + 1) + cx + 1) * kSlotsPerCell;
            float* out = features + static_cast<std::ptrdiff_t>(cy * cellsX + cx) * kHistogramFeatures;
            for (int u = 0; u < kInsensitiveBins; ++u) {
                out[u] = cell[3 * u];
                out[kInsensitiveBins + u] = cell[3 * u + 1];
                out[2 * kInsensitiveBins + u] = cell[3 * u + 2];
            }
        }
    }
}

// The votes of every pixel of the cells, summed into features (the map's array, every value of
// which is written).
bool voteIntoCells(const PixelOrientations& pixels, int k, const TablesView& tables, int cellsX, int cellsY,
                   float* features) {
    const std::ptrdiff_t slotCount = cellCount(cellsX + 2, cellsY + 2) * kSlotsPerCell;
    const std::unique_ptr<float[]> slots(new (std::nothrow) float[slotCount]());
    if (!slots) return false;
    if (k == 4) {
        voteIntoSlotsOfCell4(pixels, tables, cellsX, cellsY, slots.get());
    } else {
        voteIntoSlotsOfAnyCell(pixels, k, tables, cellsX, cellsY, slots.get());
    }
    slotsToFeatures(slots.get(), cellsX, cellsY, features);
    return true;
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

float* allocateFeaturesToOverwrite(std::ptrdiff_t cells, int featuresPerCell) {
    const size_t perCell = static_cast<size_t>(featuresPerCell);
    if (perCell > 0 && static_cast<size_t>(cells) > SIZE_MAX / perCell / sizeof(float)) return nullptr;
    return static_cast<float*>(std::malloc(static_cast<size_t>(cells) * perCell * sizeof(float)));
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

// Whether the image's float gradient images fit in an IplImage (at most INT_MAX bytes). The
// first stage takes only such images, on every path, and reports larger ones as out of memory.
bool gradientsFitAnImage(const IplImage* image) {
    const long long bytes = static_cast<long long>(image->width) * image->height * image->nChannels *
                            static_cast<long long>(sizeof(float));
    return bytes <= INT_MAX;
}

// The two gradient images, or false when they cannot be had. OpenCV reports a failed allocation
// as its own out-of-memory error (which would also leak the image header it made, so sizes it
// refuses are not even asked for).
bool gradientImages(const IplImage* image, ImagePtr& dx, ImagePtr& dy) {
    if (!gradientsFitAnImage(image)) return false;
    try {
        dx = gradientImage(image, true);
        dy = gradientImage(image, false);
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
        return false;
    }
    return true;
}

const float* floatRow(const IplImage* image, int y) {
    return reinterpret_cast<const float*>(image->imageData + static_cast<size_t>(y) * image->widthStep);
}

// Images of up to this many 8-bit channels take their differences straight from the bytes.
constexpr int kMaxByteChannels = 4;

const uint8_t* byteRow(const IplImage* image, int y) {
    return reinterpret_cast<const uint8_t*>(image->imageData + static_cast<size_t>(y) * image->widthStep);
}

// Which pixels the per-pixel step covers: the interior pixels that lie in whole cells,
// columns 1 .. lastX and rows 1 .. lastY.
struct InteriorOfGrid {
    int lastX;
    int lastY;
    int gridWidth;
};

InteriorOfGrid interiorOf(const IplImage* image, int k, const CvLSVMFeatureMapCaskade* map) {
    const int gridWidth = map->cellsX * k;
    const int gridHeight = map->cellsY * k;
    return {std::min(image->width - 2, gridWidth - 1), std::min(image->height - 2, gridHeight - 1), gridWidth};
}

// Whether the per-pixel step over the interior runs on a team of threads.
bool forksTeam(Threads threads, const InteriorOfGrid& interior) {
    return threads == Threads::Team && static_cast<long long>(interior.lastX) * interior.lastY >= kParallelPixels;
}

// The [-1 0 1] differences of count pixels of an 8-bit row, from pixel x on, channels
// interleaved. The channel count is a template argument for the usual images, so the loop
// vectorises.
template <int kFixedChannels>
__attribute__((always_inline)) inline void byteDifferences(const uint8_t* above, const uint8_t* row,
                                                           const uint8_t* below, int x, int count, int channels,
                                                           float* __restrict dx, float* __restrict dy) {
    const int cn = kFixedChannels > 0 ? kFixedChannels : channels;
    const uint8_t* left = row + (x - 1) * cn;
    const uint8_t* right = row + (x + 1) * cn;
    const uint8_t* up = above + x * cn;
    const uint8_t* down = below + x * cn;
    const int values = count * cn;
    for (int i = 0; i < values; ++i) {
        dx[i] = static_cast<float>(static_cast<int>(right[i]) - static_cast<int>(left[i]));
        dy[i] = static_cast<float>(static_cast<int>(down[i]) - static_cast<int>(up[i]));
    }
}

// The pixels of the cells that lie on the image's border (or past it) vote nowhere: they get a
// magnitude of 0, which adds nothing.
void silenceBorder(const PixelOrientations& pixels, const InteriorOfGrid& interior) {
    for (int y = 0; y < pixels.gridHeight; ++y) {
        float* magnitudeRow = pixels.magnitude + static_cast<size_t>(y) * pixels.gridWidth;
        int* binRow = pixels.bin + static_cast<size_t>(y) * pixels.gridWidth;
        const bool borderRow = y == 0 || y > interior.lastY;
        const int firstSilent = borderRow ? 0 : interior.lastX + 1;
        magnitudeRow[0] = 0.0f;
        binRow[0] = 0;
        std::fill(magnitudeRow + firstSilent, magnitudeRow + pixels.gridWidth, 0.0f);
        std::fill(binRow + firstSilent, binRow + pixels.gridWidth, 0);
    }
}

// One row of an 8-bit image: the differences of its bytes are what the gradient filter gives
// (whole numbers, exact in float), so they are formed here a run of pixels at a time, on the
// stack. Built for AVX2 as well, chosen at load time where the processor has it.
__attribute__((target_clones("avx2", "default"))) void orientationsOfByteRow(
    const uint8_t* above, const uint8_t* row, const uint8_t* below, int lastX, int channels, const TablesView& tables,
    Lanes lanes, float* magnitude, int* bin) {
    constexpr int kRun = 64;
    float dx[kRun * kMaxByteChannels];
    float dy[kRun * kMaxByteChannels];
    for (int x = 1; x <= lastX; x += kRun) {
        const int count = std::min(kRun, lastX + 1 - x);
        switch (channels) {
            case 1:
                byteDifferences<1>(above, row, below, x, count, channels, dx, dy);
                break;
            case 3:
                byteDifferences<3>(above, row, below, x, count, channels, dx, dy);
                break;
            default:
                byteDifferences<0>(above, row, below, x, count, channels, dx, dy);
                break;
        }
        strongestOrientations(dx, dy, count, channels, Gradients::WholeNumbers, tables, lanes, magnitude + x, bin + x);
    }
}

void orientationsOf8BitImage(const IplImage* image, const InteriorOfGrid& interior, const TablesView& tables,
                             Threads threads, Lanes lanes, float* magnitude, int* bin) {
    const bool team = forksTeam(threads, interior);
#pragma omp parallel for if (team)
    for (int y = 1; y <= interior.lastY; ++y) {
        const size_t at = static_cast<size_t>(y) * interior.gridWidth;
        orientationsOfByteRow(byteRow(image, y - 1), byteRow(image, y), byteRow(image, y + 1), interior.lastX,
                              image->nChannels, tables, lanes, magnitude + at, bin + at);
    }
}

// Any other image: the gradient filter's float images, read row by row.
void orientationsOfGradientImages(const IplImage* dxImage, const IplImage* dyImage, const InteriorOfGrid& interior,
                                  const TablesView& tables, Threads threads, Lanes lanes, float* magnitude,
                                  int* bin) {
    const int channels = dxImage->nChannels;
    const bool team = forksTeam(threads, interior);
#pragma omp parallel for if (team)
    for (int y = 1; y <= interior.lastY; ++y) {
        const size_t at = static_cast<size_t>(y) * interior.gridWidth + 1;
        strongestOrientations(floatRow(dxImage, y) + channels, floatRow(dyImage, y) + channels, interior.lastX,
                              channels, Gradients::Any, tables, lanes, magnitude + at, bin + at);
    }
}

// The votes of the image's interior pixels, into the zero-filled histogram map made for it.
int fillHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads, Lanes lanes,
                   CvLSVMFeatureMapCaskade* map) {
    // Only interior pixels of the grid vote: without cells or interior pixels the map stays zero.
    if (map->cellsX == 0 || map->cellsY == 0 || image->width < 3 || image->height < 3) return FEATURE_MAP_OK;
    if (!gradientsFitAnImage(image)) return FEATURE_MAP_NO_MEMORY;
    const InteriorOfGrid interior = interiorOf(image, k, map);

    const int gridHeight = map->cellsY * k;
    const size_t pixelCount = static_cast<size_t>(interior.gridWidth) * static_cast<size_t>(gridHeight);
    const std::unique_ptr<float[]> magnitude(new (std::nothrow) float[pixelCount]);
    const std::unique_ptr<int[]> bin(new (std::nothrow) int[pixelCount]);
    if (!magnitude || !bin) return FEATURE_MAP_NO_MEMORY;
    const PixelOrientations pixels{magnitude.get(), bin.get(), interior.gridWidth, gridHeight};
    silenceBorder(pixels, interior);
    if (image->depth == IPL_DEPTH_8U && image->nChannels <= kMaxByteChannels) {
        orientationsOf8BitImage(image, interior, tables, threads, lanes, pixels.magnitude, pixels.bin);
    } else {
        ImagePtr dx, dy;
        if (!gradientImages(image, dx, dy)) return FEATURE_MAP_NO_MEMORY;
        orientationsOfGradientImages(dx.get(), dy.get(), interior, tables, threads, lanes, pixels.magnitude,
                                     pixels.bin);
    }
    if (!voteIntoCells(pixels, k, tables, map->cellsX, map->cellsY, map->cellFeatures)) return FEATURE_MAP_NO_MEMORY;
    return FEATURE_MAP_OK;
}

}  // namespace

int orientationHistograms(const IplImage* image, int k, const TablesView& tables, Threads threads,
                          CvLSVMFeatureMapCaskade** map, Lanes lanes) {
    if (map == nullptr || image == nullptr) return FEATURE_MAP_NULL;
    const int cellsX = k > 0 ? image->width / k : 0;
    const int cellsY = k > 0 ? image->height / k : 0;
    CvLSVMFeatureMapCaskade* created = nullptr;
    const int status = allocFeatureMapObject(&created, cellsX, cellsY, kHistogramFeatures);
    if (status != FEATURE_MAP_OK) return status;
    // The caller gets the map only once it is complete: after a failure *map keeps what it held.
    MapPtr result(created);
    const int filled = fillHistograms(image, k, tables, threads, lanes, result.get());
    if (filled == FEATURE_MAP_OK) *map = result.release();
    return filled;
}

namespace {

// Truncation: a value above alpha becomes alpha.
inline float truncated(float value, float alpha) {
    return value > alpha ? alpha : value;
}

// The 27 histogram values of a cell under each of its four block norms, truncated at alpha,
// multiplied by the reciprocal of each norm or divided by the norm.
template <NormScaling kScaling>
__attribute__((always_inline)) inline void normaliseCell(const float* __restrict in, const float* blockNorms, float alpha, float* __restrict out) {
    for (int n = 0; n < 4; ++n) {
        float* insensitive = out + n * kInsensitiveBins;
        float* sensitive = out + 4 * kInsensitiveBins + n * kSensitiveBins;
        const float norm = blockNorms[n];
        const float inverse = 1.0f / norm;
        auto scaled = [&](float v) { return kScaling == NormScaling::Reciprocal ? v * inverse : v / norm; };
        for (int b = 0; b < kInsensitiveBins; ++b) insensitive[b] = truncated(scaled(in[b]), alpha);
        for (int s = 0; s < kSensitiveBins; ++s) sensitive[s] = truncated(scaled(in[kInsensitiveBins + s]), alpha);
    }
}

// One row of new cells: each inner cell of old row y is normalised by the four 2x2 blocks of
// cells that contain it, and truncated (value by value, so doing it here gives what a pass over
// the whole array would).
template <NormScaling kScaling>
__attribute__((always_inline)) inline void normaliseRow(const float* features, const float* norms, int cellsX, int y,
                                                        float alpha, float* out) {
    const int newCellsX = cellsX - 2;
    const float* above = norms + (y - 1) * cellsX;
    const float* here = norms + y * cellsX;
    const float* below = norms + (y + 1) * cellsX;
    for (int x = 1; x <= newCellsX; ++x) {
        const float blockNorms[4] = {
            std::sqrt(here[x] + here[x + 1] + below[x] + below[x + 1]) + FLT_EPSILON,
            std::sqrt(here[x] + here[x + 1] + above[x] + above[x + 1]) + FLT_EPSILON,
            std::sqrt(here[x] + here[x - 1] + below[x] + below[x - 1]) + FLT_EPSILON,
            std::sqrt(here[x] + here[x - 1] + above[x] + above[x - 1]) + FLT_EPSILON,
        };
        const float* in = features + static_cast<size_t>(y * cellsX + x) * kHistogramFeatures;
        normaliseCell<kScaling>(in, blockNorms, alpha, out + static_cast<size_t>(x - 1) * kNormalisedFeatures);
    }
}

// Built for AVX2 as well, chosen at load time where the processor has it; both versions
// multiply (or divide) and compare separately, so they give the same values.
__attribute__((target_clones("avx2", "default"))) void normaliseRowByReciprocals(const float* features,
                                                                                  const float* norms, int cellsX,
                                                                                  int y, float alpha, float* out) {
    normaliseRow<NormScaling::Reciprocal>(features, norms, cellsX, y, alpha, out);
}

__attribute__((target_clones("avx2", "default"))) void normaliseRowByDivision(const float* features,
                                                                               const float* norms, int cellsX, int y,
                                                                               float alpha, float* out) {
    normaliseRow<NormScaling::Division>(features, norms, cellsX, y, alpha, out);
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

    // Without inner cells there is nothing to normalise, and no partial norms are needed. Every
    // value of both arrays is written below, so neither needs clearing.
    const std::ptrdiff_t cells = newCells > 0 ? cellCount(cellsX, cellsY) : 0;
    FeaturesPtr normalised(allocateFeaturesToOverwrite(newCells, kNormalisedFeatures));
    if (allocationFailed(normalised.get(), newCells, kNormalisedFeatures)) return FEATURE_MAP_NO_MEMORY;
    FeaturesPtr partial(allocateFeaturesToOverwrite(cells, 1));
    if (allocationFailed(partial.get(), cells, 1)) return FEATURE_MAP_NO_MEMORY;
    // The input is a histogram map as the first stage makes it: 27 features per cell.
    const float* features = map->cellFeatures;
    float* out = normalised.get();
    float* norms = partial.get();
    const bool team = threads == Threads::Team && newCells >= kParallelCells;

    // Energy of every cell in its contrast-insensitive bins.
#pragma omp parallel for if (team)
    for (std::ptrdiff_t i = 0; i < cells; ++i) {
        const float* cell = features + i * kHistogramFeatures;
        float sum = 0.0f;
        for (int b = 0; b < kInsensitiveBins; ++b) sum += cell[b] * cell[b];
        norms[i] = sum;
    }

#pragma omp parallel for if (team)
    for (int y = 1; y <= newCellsY; ++y) {
        float* rowOut = out + static_cast<size_t>(y - 1) * newCellsX * kNormalisedFeatures;
        if (scaling == NormScaling::Reciprocal) {
            normaliseRowByReciprocals(features, norms, cellsX, y, alpha, rowOut);
        } else {
            normaliseRowByDivision(features, norms, cellsX, y, alpha, rowOut);
        }
    }

    replaceFeatures(map, newCellsX, newCellsY, kNormalisedFeatures, normalised.release());
    return FEATURE_MAP_OK;
}

namespace {

// The 31 projected features of the cells of a 108-feature map. Built for AVX2 as well, chosen at
// load time where the processor has it; both versions add in the same order.
__attribute__((target_clones("avx2", "default"))) void projectCells(const float* features, std::ptrdiff_t cells,
                                                                     int stride, float* projected) {
    const float textureScale = 1.0f / std::sqrt(static_cast<float>(kSensitiveBins));
    for (std::ptrdiff_t i = 0; i < cells; ++i) {
        const float* __restrict f = features + i * stride;
        float* __restrict out = projected + i * kProjectedFeatures;
        const float* sensitive = f + 4 * kInsensitiveBins;  // 18 values under each of the four norms
        // Contrast-sensitive bins summed over the four block norms.
        for (int s = 0; s < kSensitiveBins; ++s) {
            float sum = 0.0f;
            for (int n = 0; n < 4; ++n) sum += sensitive[n * kSensitiveBins + s];
            out[s] = 0.5f * sum;
        }
        // Contrast-insensitive bins summed over the four block norms.
        for (int b = 0; b < kInsensitiveBins; ++b) {
            float sum = 0.0f;
            for (int n = 0; n < 4; ++n) sum += f[n * kInsensitiveBins + b];
            out[kSensitiveBins + b] = 0.5f * sum;
        }
        // Texture: the contrast-sensitive energy under each block norm, the four sums side by side.
        float texture[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int s = 0; s < kSensitiveBins; ++s) {
            for (int n = 0; n < 4; ++n) texture[n] += sensitive[n * kSensitiveBins + s];
        }
        for (int n = 0; n < 4; ++n) out[kSensitiveBins + kInsensitiveBins + n] = textureScale * texture[n];
    }
}

}  // namespace

int projectFeatures(CvLSVMFeatureMapCaskade* map) {
    if (map == nullptr) return FEATURE_MAP_NULL;
    if (map->featuresPerCell < kNormalisedFeatures) return FEATURE_MAP_BAD_LAYOUT;
    const std::ptrdiff_t cells = cellCount(map->cellsX, map->cellsY);
    float* projected = allocateFeaturesToOverwrite(cells, kProjectedFeatures);
    if (allocationFailed(projected, cells, kProjectedFeatures)) return FEATURE_MAP_NO_MEMORY;
    projectCells(map->cellFeatures, cells, map->featuresPerCell, projected);
    replaceFeatures(map, map->cellsX, map->cellsY, kProjectedFeatures, projected);
    return FEATURE_MAP_OK;
}

}  // namespace fhog_stages
