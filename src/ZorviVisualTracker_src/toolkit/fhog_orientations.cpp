#include "toolkit/fhog_orientations.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace fhog_stages {

namespace {

constexpr int kInsensitiveBins = 9;
constexpr int kMaxLaneChannels = 4;  // pixels with more channels take the one-pixel rule

// ---- One pixel: the rule every lane path reproduces ----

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

// The gradient of the channel with the strictly largest magnitude (equal magnitudes keep the
// lower channel), as that magnitude and its bin.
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

// The orientation search in lanes is written without branches: after the first direction the
// best product is |d0| >= 0, so of d and -d only a positive one can beat it; "d > best, else
// -d > best" is therefore "|d| > best", with bin i for d > 0 and i + 9 for d < 0. The lanes keep
// the index and the signed product of the winner and turn them into the bin at the end.

// ---- Four lanes (SSE2) ----

__m128 select(__m128 mask, __m128 ifSet, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}

// The channels of four neighbouring pixels, one pixel per lane; BGR pixels take three loads and
// nine shuffles.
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

void strongestOfFour(const float* dxPixels, const float* dyPixels, int channels, const TablesView& tables,
                     float* magnitude, int* bin) {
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
    auto product = [&](int i) {
        return _mm_add_ps(_mm_mul_ps(dx, _mm_set1_ps(tables.boundaryX[i])), _mm_mul_ps(dy, _mm_set1_ps(tables.boundaryY[i])));
    };
    __m128 winner = product(0);
    __m128 best = _mm_andnot_ps(signBit, winner);
    __m128 index = _mm_setzero_ps();
    for (int i = 1; i < kInsensitiveBins; ++i) {
        const __m128 d = product(i);
        const __m128 size = _mm_andnot_ps(signBit, d);
        const __m128 larger = _mm_cmpgt_ps(size, best);
        best = _mm_max_ps(size, best);
        winner = select(larger, d, winner);
        index = select(larger, _mm_castsi128_ps(_mm_set1_epi32(i)), index);
    }
    const __m128i opposite = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(winner, _mm_setzero_ps())),
                                           _mm_set1_epi32(kInsensitiveBins));
    _mm_storeu_ps(magnitude, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bin), _mm_add_epi32(_mm_castps_si128(index), opposite));
}

// ---- Eight lanes (AVX2), for one- and three-channel pixels ----

bool processorHasAvx2() {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}

// The channels of eight neighbouring pixels, one pixel per lane. For BGR pixels each channel
// is spread over the three loads at distinct lane positions, so two blends gather it and one
// permutation puts its pixels in order.
__attribute__((target("avx2"))) inline void loadChannelsOfEight(const float* pixels, int channels, __m256* channel) {
    if (channels == 1) {
        channel[0] = _mm256_loadu_ps(pixels);
        return;
    }
    const __m256 a = _mm256_loadu_ps(pixels);
    const __m256 b = _mm256_loadu_ps(pixels + 8);
    const __m256 c = _mm256_loadu_ps(pixels + 16);
    channel[0] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24),
                                          _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    channel[1] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49),
                                          _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    channel[2] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92),
                                          _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

__attribute__((target("avx2"))) inline __m256 squaredLength(__m256 u, __m256 v) {
    return _mm256_add_ps(_mm256_mul_ps(u, u), _mm256_mul_ps(v, v));
}

// Eight pixels at a time, with the nine directions broadcast once.
struct EightLanes {
    __attribute__((target("avx2"))) explicit EightLanes(const TablesView& tables) {
        for (int i = 0; i < kInsensitiveBins; ++i) {
            directionX[i] = _mm256_set1_ps(tables.boundaryX[i]);
            directionY[i] = _mm256_set1_ps(tables.boundaryY[i]);
        }
    }

    __attribute__((target("avx2"), always_inline)) inline void strongest(const float* dx, const float* dy,
                                                                        int channels, Gradients kind,
                                                                        float* magnitude, int* bin) const {
        const __m256 signBit = _mm256_set1_ps(-0.0f);
        const __m256 zero = _mm256_setzero_ps();
        __m256 dxc[3], dyc[3];
        loadChannelsOfEight(dx, channels, dxc);
        loadChannelsOfEight(dy, channels, dyc);
        __m256 gx = dxc[0];
        __m256 gy = dyc[0];
        __m256 r;
        if (kind == Gradients::WholeNumbers) {
            // Exact squares of whole numbers: comparing them compares the magnitudes.
            __m256 m = squaredLength(gx, gy);
            for (int c = 1; c < channels; ++c) {
                const __m256 mc = squaredLength(dxc[c], dyc[c]);
                const __m256 stronger = _mm256_cmp_ps(mc, m, _CMP_GT_OQ);
                m = _mm256_max_ps(mc, m);
                gx = _mm256_blendv_ps(gx, dxc[c], stronger);
                gy = _mm256_blendv_ps(gy, dyc[c], stronger);
            }
            r = _mm256_sqrt_ps(m);
        } else {
            r = _mm256_sqrt_ps(squaredLength(gx, gy));
            for (int c = 1; c < channels; ++c) {
                const __m256 rc = _mm256_sqrt_ps(squaredLength(dxc[c], dyc[c]));
                const __m256 stronger = _mm256_cmp_ps(rc, r, _CMP_GT_OQ);
                r = _mm256_max_ps(rc, r);
                gx = _mm256_blendv_ps(gx, dxc[c], stronger);
                gy = _mm256_blendv_ps(gy, dyc[c], stronger);
            }
        }

        __m256 winner = _mm256_add_ps(_mm256_mul_ps(gx, directionX[0]), _mm256_mul_ps(gy, directionY[0]));
        __m256 best = _mm256_andnot_ps(signBit, winner);
        __m256 index = zero;
        for (int i = 1; i < kInsensitiveBins; ++i) {
            const __m256 d = _mm256_add_ps(_mm256_mul_ps(gx, directionX[i]), _mm256_mul_ps(gy, directionY[i]));
            const __m256 size = _mm256_andnot_ps(signBit, d);
            const __m256 larger = _mm256_cmp_ps(size, best, _CMP_GT_OQ);
            best = _mm256_max_ps(size, best);
            winner = _mm256_blendv_ps(winner, d, larger);
            index = _mm256_blendv_ps(index, _mm256_castsi256_ps(_mm256_set1_epi32(i)), larger);
        }
        const __m256i oppositeOffset = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(winner, zero, _CMP_LT_OQ)),
                                                        _mm256_set1_epi32(kInsensitiveBins));
        _mm256_storeu_ps(magnitude, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bin), _mm256_add_epi32(_mm256_castps_si256(index), oppositeOffset));
    }

    __m256 directionX[kInsensitiveBins];
    __m256 directionY[kInsensitiveBins];
};

// Every pixel in groups of eight; the last group is filled up with pixels of no gradient.
__attribute__((target("avx2"))) void strongestInEights(const float* dx, const float* dy, int count, int channels,
                                                       Gradients kind, const TablesView& tables, float* magnitude,
                                                       int* bin) {
    const EightLanes lanes(tables);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        lanes.strongest(dx + x * channels, dy + x * channels, channels, kind, magnitude + x, bin + x);
    }
    if (x == count) return;
    const int rest = count - x;
    float dxRest[8 * 3] = {};
    float dyRest[8 * 3] = {};
    std::copy(dx + x * channels, dx + count * channels, dxRest);
    std::copy(dy + x * channels, dy + count * channels, dyRest);
    float magnitudeRest[8];
    int binRest[8];
    lanes.strongest(dxRest, dyRest, channels, kind, magnitudeRest, binRest);
    std::copy(magnitudeRest, magnitudeRest + rest, magnitude + x);
    std::copy(binRest, binRest + rest, bin + x);
}

}  // namespace

void strongestOrientations(const float* dx, const float* dy, int count, int channels, Gradients kind,
                           const TablesView& tables, Lanes lanes, float* magnitude, int* bin) {
    if (lanes == Lanes::Best && (channels == 1 || channels == 3) && processorHasAvx2()) {
        strongestInEights(dx, dy, count, channels, kind, tables, magnitude, bin);
        return;
    }
    int x = 0;
    for (; channels <= kMaxLaneChannels && x + 4 <= count; x += 4) {
        strongestOfFour(dx + x * channels, dy + x * channels, channels, tables, magnitude + x, bin + x);
    }
    for (; x < count; ++x) {
        strongestGradient(dx + x * channels, dy + x * channels, channels, tables, magnitude + x, bin + x);
    }
}

}  // namespace fhog_stages
