#include "toolkit/mexresize.h"

#include <opencv2/imgproc.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int interpolationFor(const cv::Mat& src, cv::Size size, const char* method) {
    if (method == nullptr) return cv::INTER_LINEAR;
    if (std::strcmp(method, "auto") == 0) return size.width > src.cols ? cv::INTER_LINEAR : cv::INTER_AREA;
    if (std::strcmp(method, "nearest") == 0) return cv::INTER_NEAREST;
    if (std::strcmp(method, "linear") == 0) return cv::INTER_LINEAR;
    if (std::strcmp(method, "antialias") == 0) return cv::INTER_AREA;
    return cv::INTER_LINEAR;
}

// Source samples per destination sample, formed as the library forms it (as the reciprocal of
// the magnification), so that every weight below comes out the same.
double shrinkFactor(int srcSize, int dstSize) { return 1.0 / (static_cast<double>(dstSize) / srcSize); }

// One source sample's share of a destination sample: destination index, source index, weight.
struct AreaWeight {
    int dst;
    int src;
    float alpha;
};

// The shares of the source samples in each destination sample when srcSize samples are
// averaged down to dstSize: every destination sample covers scale source samples, the partly
// covered ones at its ends by their covered fraction.
std::vector<AreaWeight> areaWeights(int srcSize, int dstSize, double scale) {
    std::vector<AreaWeight> weights;
    for (int d = 0; d < dstSize; ++d) {
        const double start = d * scale;
        const double end = start + scale;
        const double cell = std::min(scale, srcSize - start);
        int first = cvCeil(start);
        int last = cvFloor(end);
        last = std::min(last, srcSize - 1);
        first = std::min(first, last);
        if (first - start > 1e-3) weights.push_back({d, first - 1, static_cast<float>((first - start) / cell)});
        for (int s = first; s < last; ++s) weights.push_back({d, s, static_cast<float>(1.0 / cell)});
        if (end - last > 1e-3) {
            weights.push_back({d, last, static_cast<float>(std::min(std::min(end - last, 1.0), cell) / cell)});
        }
    }
    return weights;
}

// The x weights as a table of a fixed number of shares per destination sample, padded with
// shares of weight 0 (adding +0 to a sum of non-negative terms leaves it unchanged), so that
// the row loops run without data-dependent branches.
struct ShareTable {
    int perSample = 0;
    std::vector<int> sources;   // source sample of each share, [dx * perSample + j]
    std::vector<float> alphas;  // its weight
};

ShareTable shareTable(const std::vector<AreaWeight>& weights, int dstSize) {
    ShareTable table;
    std::vector<int> counts(dstSize, 0);
    for (const AreaWeight& w : weights) table.perSample = std::max(table.perSample, ++counts[w.dst]);
    table.sources.assign(static_cast<size_t>(dstSize) * table.perSample, 0);
    table.alphas.assign(table.sources.size(), 0.0f);
    std::fill(counts.begin(), counts.end(), 0);
    for (const AreaWeight& w : weights) {
        const size_t slot = static_cast<size_t>(w.dst) * table.perSample + counts[w.dst]++;
        table.sources[slot] = w.src;
        table.alphas[slot] = w.alpha;
    }
    return table;
}

// How a row is summed along x, by channel count. Every destination value is the sum, from 0 and
// share by share in order, of source value times weight, whatever the layout; a layout only
// decides which values go through one SIMD register together.
//  - Pixels: three or four channels, one destination pixel per 4-lane register, its rows kept
//    with a stride of 4 (for three channels the fourth lane carries a neighbour's value along,
//    never written out).
//  - Samples: one channel, four neighbouring destination samples per register.
//  - Scalar: any other channel count, value by value.
enum class RowLayout { Pixels, Samples, Scalar };

RowLayout layoutFor(int cn) {
    if (cn == 3 || cn == 4) return RowLayout::Pixels;
    if (cn == 1) return RowLayout::Samples;
    return RowLayout::Scalar;
}

// The floats of a row per destination pixel: 4 for the pixel layout, else the channel count.
int rowStride(RowLayout layout, int cn) { return layout == RowLayout::Pixels ? 4 : cn; }

// The x shares in the form each layout reads them.
struct RowSums {
    RowSums(const ShareTable& x, int width, int cn) : table(x), width(width), cn(cn), layout(layoutFor(cn)) {
        const int n = x.perSample;
        if (layout == RowLayout::Pixels) {
            // The first value of every share's source pixel, and its weight broadcast to the four
            // lanes of its pixel in the register of two pixels.
            offsets.resize(x.sources.size());
            broadcast.resize(static_cast<size_t>((width + 1) / 2) * n * 8);
            for (int dx = 0; dx < width; ++dx) {
                for (int j = 0; j < n; ++j) {
                    const size_t share = static_cast<size_t>(dx) * n + j;
                    offsets[share] = x.sources[share] * cn;
                    const size_t lanes = (static_cast<size_t>(dx / 2) * n + j) * 8 + 4 * (dx % 2);
                    std::fill_n(&broadcast[lanes], 4, x.alphas[share]);
                }
            }
        } else if (layout == RowLayout::Samples) {
            // Share j of samples dx .. dx + 3 side by side: [(dx / 4 * n + j) * 4 + dx % 4].
            const int groups = width / 4;
            grouped.resize(static_cast<size_t>(groups) * n * 4);
            groupedSources.resize(grouped.size());
            for (int dx = 0; dx < groups * 4; ++dx) {
                for (int j = 0; j < n; ++j) {
                    const size_t at = (static_cast<size_t>(dx / 4) * n + j) * 4 + dx % 4;
                    grouped[at] = x.alphas[static_cast<size_t>(dx) * n + j];
                    groupedSources[at] = x.sources[static_cast<size_t>(dx) * n + j];
                }
            }
        }
    }

    // One source row (as floats, with at least one spare value after its last) summed along x.
    __attribute__((always_inline)) inline void operator()(const float* pixels, float* row) const;

    const ShareTable& table;
    int width;
    int cn;
    RowLayout layout;
    std::vector<int> offsets;
    std::vector<float> broadcast;
    std::vector<float> grouped;
    std::vector<int> groupedSources;
};

// Four and eight lanes of floats, at any float's address.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float UnalignedLanes4 __attribute__((vector_size(16), aligned(4), may_alias));
typedef float UnalignedLanes8 __attribute__((vector_size(32), aligned(4), may_alias));

// The pixel layout with the share count fixed (kShares > 0), so that the share loop unrolls.
// Two destination pixels share one 8-lane register (two 4-lane halves on processors without
// AVX); the weights are laid out to match, [(dx / 2 * n + j) * 8 + 4 * (dx % 2) + lane].
template <int kShares>
__attribute__((always_inline)) inline void sumPixels(const float* pixels, const int* offsets, const float* weights,
                                                     int runtimeShares, int width, float* row) {
    const int n = kShares > 0 ? kShares : runtimeShares;
    int dx = 0;
    for (; dx + 2 <= width; dx += 2, offsets += 2 * n, weights += 8 * n) {
        Lanes8 sum = {};
        for (int j = 0; j < n; ++j) {
            const Lanes4 first = *reinterpret_cast<const UnalignedLanes4*>(pixels + offsets[j]);
            const Lanes4 second = *reinterpret_cast<const UnalignedLanes4*>(pixels + offsets[n + j]);
            const Lanes8 both = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
            sum += both * *reinterpret_cast<const UnalignedLanes8*>(weights + 8 * j);
        }
        *reinterpret_cast<UnalignedLanes8*>(row + 4 * dx) = sum;
    }
    if (dx < width) {
        Lanes4 sum = {};
        for (int j = 0; j < n; ++j) {
            sum += *reinterpret_cast<const UnalignedLanes4*>(pixels + offsets[j]) *
                   *reinterpret_cast<const UnalignedLanes4*>(weights + 8 * j);
        }
        *reinterpret_cast<UnalignedLanes4*>(row + 4 * dx) = sum;
    }
}

inline void RowSums::operator()(const float* pixels, float* row) const {
    const int n = table.perSample;
    int dx = 0;
    if (layout == RowLayout::Pixels) {
        switch (n) {
            case 2:
                sumPixels<2>(pixels, offsets.data(), broadcast.data(), n, width, row);
                break;
            case 3:
                sumPixels<3>(pixels, offsets.data(), broadcast.data(), n, width, row);
                break;
            default:
                sumPixels<0>(pixels, offsets.data(), broadcast.data(), n, width, row);
                break;
        }
        return;
    }
    if (layout == RowLayout::Samples) {
        for (; dx + 4 <= width; dx += 4) {
            const int* source = &groupedSources[static_cast<size_t>(dx / 4) * n * 4];
            const float* alpha = &grouped[static_cast<size_t>(dx / 4) * n * 4];
            __m128 sum = _mm_setzero_ps();
            for (int j = 0; j < n; ++j, source += 4, alpha += 4) {
                const __m128 values =
                    _mm_setr_ps(pixels[source[0]], pixels[source[1]], pixels[source[2]], pixels[source[3]]);
                sum = _mm_add_ps(sum, _mm_mul_ps(values, _mm_loadu_ps(alpha)));
            }
            _mm_storeu_ps(row + dx, sum);
        }
    }
    for (; dx < width; ++dx) {
        for (int c = 0; c < cn; ++c) {
            float sum = 0.0f;
            for (int j = 0; j < n; ++j) {
                const size_t share = static_cast<size_t>(dx) * n + j;
                sum += pixels[table.sources[share] * cn + c] * table.alphas[share];
            }
            row[dx * cn + c] = sum;
        }
    }
}

// A finished row of sums into 8-bit pixels, rounded to nearest as OpenCV's saturate_cast rounds.
__attribute__((always_inline)) inline void writeRow(const float* sum, int width, int cn, int stride, uchar* d) {
    if (stride == 4) {
        auto bytesOf = [&](int dx) {
            const __m128i rounded = _mm_cvtps_epi32(_mm_loadu_ps(sum + 4 * dx));
            return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128()));
        };
        // Four bytes at a time; with three channels the fourth is overwritten by the next pixel.
        for (int dx = 0; dx + 1 < width; ++dx) {
            const int packed = bytesOf(dx);
            std::memcpy(d + dx * cn, &packed, 4);
        }
        const int last = bytesOf(width - 1);
        std::memcpy(d + (width - 1) * cn, &last, cn);
        return;
    }
    for (int i = 0; i < width * cn; ++i) d[i] = cv::saturate_cast<uchar>(sum[i]);
}

// Everything an area shrink of one source size to one destination size needs besides the
// pixels: the x shares laid out for the row sums, and the y shares.
struct ShrinkPlan {
    ShrinkPlan(cv::Size sourceSize, cv::Size size, int cn)
        : sourceSize(sourceSize),
          size(size),
          cn(cn),
          x(shareTable(areaWeights(sourceSize.width, size.width, shrinkFactor(sourceSize.width, size.width)),
                       size.width)),
          y(areaWeights(sourceSize.height, size.height, shrinkFactor(sourceSize.height, size.height))),
          sumAlongX(x, size.width, cn) {}
    ShrinkPlan(const ShrinkPlan&) = delete;
    ShrinkPlan& operator=(const ShrinkPlan&) = delete;

    cv::Size sourceSize;
    cv::Size size;
    int cn;
    ShareTable x;
    std::vector<AreaWeight> y;
    RowSums sumAlongX;  // reads x
};

// The trackers shrink the same few sizes frame after frame (their search patch at a few scales),
// so the plans of the last few sizes are kept, per thread.
const ShrinkPlan& shrinkPlan(cv::Size sourceSize, cv::Size size, int cn) {
    constexpr int kKept = 4;
    thread_local std::unique_ptr<ShrinkPlan> kept[kKept];
    thread_local int next = 0;
    for (const std::unique_ptr<ShrinkPlan>& plan : kept) {
        if (plan && plan->sourceSize == sourceSize && plan->size == size && plan->cn == cn) return *plan;
    }
    std::unique_ptr<ShrinkPlan>& slot = kept[next];
    next = (next + 1) % kKept;
    slot.reset(new ShrinkPlan(sourceSize, size, cn));
    return *slot;
}

// Area averaging of an 8-bit image by a non-integral factor of at least 1 on both axes, with
// the arithmetic of OpenCV's INTER_AREA (float sums in the same order, rounded to nearest), so
// that the result is the same to the bit. It is faster because the sums run without
// data-dependent branches, in SIMD registers, and a source row shared by two destination rows is
// summed once. Built for AVX2 as well, chosen at load time where the processor has it; both
// versions multiply and add separately, so they give the same sums.
__attribute__((target_clones("avx2", "default"))) void shrinkByArea(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    const cv::Mat source = src;  // src may be dst itself: keep its pixels and size past dst.create
    const int cn = source.channels();
    const ShrinkPlan& plan = shrinkPlan(source.size(), size, cn);
    const std::vector<AreaWeight>& yWeights = plan.y;
    const RowSums& sumAlongX = plan.sumAlongX;
    dst.create(size, source.type());

    // The row buffers end with spare values: a pixel register may read one value past the last.
    const int width = size.width * rowStride(sumAlongX.layout, cn);
    std::vector<float> pixels(static_cast<size_t>(source.cols) * cn + 4, 0.0f), row(width), sum(width, 0.0f);
    const size_t sourceValues = static_cast<size_t>(source.cols) * cn;
    int rowSource = -1;
    int sumRow = yWeights.empty() ? 0 : yWeights.front().dst;
    for (const AreaWeight& y : yWeights) {
        if (y.src != rowSource) {
            const uchar* s = source.ptr<uchar>(y.src);
            for (size_t i = 0; i < sourceValues; ++i) pixels[i] = s[i];
            sumAlongX(pixels.data(), row.data());
            rowSource = y.src;
        }
        if (y.dst != sumRow) {
            writeRow(sum.data(), size.width, cn, width / size.width, dst.ptr<uchar>(sumRow));
            for (int i = 0; i < width; ++i) sum[i] = y.alpha * row[i];
            sumRow = y.dst;
        } else {
            for (int i = 0; i < width; ++i) sum[i] += y.alpha * row[i];
        }
    }
    writeRow(sum.data(), size.width, cn, width / size.width, dst.ptr<uchar>(sumRow));
}

bool isNonIntegralShrink(const cv::Mat& src, cv::Size size) {
    if (size.width <= 0 || size.height <= 0 || src.empty()) return false;
    const double scaleX = shrinkFactor(src.cols, size.width);
    const double scaleY = shrinkFactor(src.rows, size.height);
    const bool integral = std::abs(scaleX - cv::saturate_cast<int>(scaleX)) < DBL_EPSILON &&
                          std::abs(scaleY - cv::saturate_cast<int>(scaleY)) < DBL_EPSILON;
    return scaleX >= 1 && scaleY >= 1 && !integral;
}

}  // namespace

void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) {
    const int interpolation = interpolationFor(src, size, method);
    if (interpolation == cv::INTER_AREA && src.depth() == CV_8U && isNonIntegralShrink(src, size)) {
        shrinkByArea(src, dst, size);
    } else {
        cv::resize(src, dst, size, 0, 0, interpolation);
    }
}
