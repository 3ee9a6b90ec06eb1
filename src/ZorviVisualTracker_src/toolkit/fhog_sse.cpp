/*
 * Turns float images into gradient magnitudes and orientations, then into cell histograms, and
 * then into block-normalised HOG or FHOG channels. gradMag supplies the two inputs of gradHist;
 * hog and fhog pass the histograms to hogNormMatrix for block norms, which hogChannels applies.
 * Data is column-major: pixel column x starts at x * h, and cell (y, x) of orientation o lies at o
 * * nb + x * hb + y. Memory has three kinds of owner: alMalloc blocks go back through alFree,
 * zeroedFloats blocks through std::free, and the feature block returned by the last fhog through
 * delete[].
 */
#include "toolkit/fhog_sse.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr float kPi = 3.14159265f;
// acosf(-1) rounds above pi in single precision; the table never returns more than this.
constexpr float kClampedPi = kPi - 1e-6f;
constexpr int kAcosHalfSize = 10010;
constexpr float kAcosScale = 10000.0f;

bool isAligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

// The elements start uninitialised. The 16-byte alignment is what permits the aligned loads and
// stores on these arrays.
template <typename T>
T* alignedArray(std::size_t count) {
    void* block = alMalloc(count * sizeof(T), 16);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
}

float* zeroedFloats(std::size_t count) {
    // calloc(0) may legitimately return null; ask for one float so null always means failure.
    void* block = std::calloc(std::max<std::size_t>(count, 1), sizeof(float));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<float*>(block);
}

// Low 32 bits of a * b per lane; SSE2 has no 32-bit integer multiply of its own.
__m128i multiplyLow32(__m128i a, __m128i b) {
    // _mm_mul_epu32 multiplies lanes 0 and 2, so the shifted copies bring lanes 1 and 3 into those
    // places. The low 32 bits of a product are the same for signed and unsigned factors.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The mask must hold all ones or all zeros in each lane, as the SSE comparisons give it.
__m128 blend(__m128 mask, __m128 ifSet, __m128 ifClear) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// Returns a pointer to the middle of the table, so that it takes indices from -10010 to 10009. The
// ten guard entries at each end absorb the error of the approximate inverse root: a relative error
// of 1.5 / 4096 turns 10000 into about 10003.7, which still reads a valid entry.
float* buildAcosTable() {
    static std::array<float, 2 * kAcosHalfSize> table;
    for (int i = 0; i < 10; ++i) table[i] = kClampedPi;
    for (int k = -10000; k < 10000; ++k) {
        table[kAcosHalfSize + k] = std::acos(static_cast<float>(k) / kAcosScale);
    }
    for (int i = 2 * kAcosHalfSize - 10; i < 2 * kAcosHalfSize; ++i) table[i] = 0.0f;
    for (int i = 0; i < kAcosHalfSize + 1000; ++i) table[i] = std::min(table[i], kClampedPi);
    return table.data() + kAcosHalfSize;
}

// Fills one column with centred differences, (after - before) / 2. The first and last columns have
// one neighbour, so they take the plain difference to it with factor 1. image points at column x
// inside its plane, because the neighbours are read at -h and +h.
void gradientX(const float* image, float* gx, int h, int w, int x) {
    if (w == 1) {
        std::fill(gx, gx + h, 0.0f);
        return;
    }
    const float* before = image - h;
    const float* after = image + h;
    float factor = 0.5f;
    if (x == 0) {
        before = image;
        factor = 1.0f;
    } else if (x == w - 1) {
        after = image;
        factor = 1.0f;
    }
    int y = 0;
    // The neighbour columns lie h floats away, so they share the alignment of image only when h is
    // a multiple of 4. The scalar loop does the same operations for other layouts.
    if (h % 4 == 0 && isAligned16(image) && isAligned16(gx)) {
        const __m128 f = _mm_set1_ps(factor);
        for (; y < h; y += 4) {
            const __m128 d = _mm_sub_ps(_mm_load_ps(after + y), _mm_load_ps(before + y));
            _mm_store_ps(gx + y, _mm_mul_ps(d, f));
        }
    }
    for (; y < h; ++y) gx[y] = (after[y] - before[y]) * factor;
}

void gradientY(const float* image, float* gy, int h) {
    if (h == 1) {
        gy[0] = 0.0f;
        return;
    }
    gy[0] = image[1] - image[0];
    int y = 1;
    // Scalar steps run until gy is aligned for the stores below; the image loads are one float off
    // on either side and stay unaligned.
    for (; y < h - 1 && !isAligned16(gy + y); ++y) gy[y] = (image[y + 1] - image[y - 1]) * 0.5f;
    const __m128 half = _mm_set1_ps(0.5f);
    // A block reads up to image[y + 4], so it has to end by row h - 1, which gets a one-sided
    // difference afterwards.
    for (; y + 4 <= h - 1; y += 4) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(image + y + 1), _mm_loadu_ps(image + y - 1));
        _mm_store_ps(gy + y, _mm_mul_ps(d, half));
    }
    for (; y < h - 1; ++y) gy[y] = (image[y + 1] - image[y - 1]) * 0.5f;
    gy[h - 1] = image[h - 1] - image[h - 2];
}

// Keeps, row by row, the gradient of channel c where its squared magnitude beats the best so
// far (slot 0); equal magnitudes keep the lower channel.
void keepStrongerChannel(float* gx, float* gy, float* m2, int c, int h4) {
    for (int y = 0; y < h4; y += 4) {
        const __m128 best = _mm_load_ps(m2 + y);
        const __m128 candidate = _mm_load_ps(m2 + c * h4 + y);
        // A comparison with NaN is false, so a NaN candidate does not replace the best, and a NaN
        // already in slot 0 stays there for magnitudeAndTableIndex to clear.
        const __m128 stronger = _mm_cmpgt_ps(candidate, best);
        _mm_store_ps(m2 + y, blend(stronger, candidate, best));
        _mm_store_ps(gx + y, blend(stronger, _mm_load_ps(gx + c * h4 + y), _mm_load_ps(gx + y)));
        _mm_store_ps(gy + y, blend(stronger, _mm_load_ps(gy + c * h4 + y), _mm_load_ps(gy + y)));
    }
}

// Turns the squared magnitudes of slot 0 into magnitudes and, when wanted, gx into the table
// index of the direction modulo pi: gx / |g| * 10000 with the sign of gy applied.
// A NaN or infinite gradient (from such a pixel or an overflowing square) has no direction:
// it gets magnitude 0 and the index of orientation 0, with its y gradient cleared so that the
// full circle adds nothing. Any other index stays within the table's guard entries.
void magnitudeAndTableIndex(float* gx, float* gy, float* m2, int h4, bool wantIndex) {
    const __m128 cap = _mm_set1_ps(1e10f);
    const __m128 scale = _mm_set1_ps(kAcosScale);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 largestFinite = _mm_set1_ps(FLT_MAX);
    for (int y = 0; y < h4; y += 4) {
        const __m128 squared = _mm_load_ps(m2 + y);
        const __m128 finite = _mm_cmple_ps(squared, largestFinite);  // false for NaN and infinity
        // For a zero gradient the inverse root is infinite, and 0 * infinity would be NaN. The cap
        // makes the index 0 and the magnitude about 1e-10 instead.
        const __m128 inverse = _mm_min_ps(_mm_rsqrt_ps(squared), cap);
        _mm_store_ps(m2 + y, _mm_and_ps(finite, _mm_rcp_ps(inverse)));
        if (!wantIndex) continue;
        const __m128 vy = _mm_and_ps(finite, _mm_load_ps(gy + y));
        const __m128 scaled = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(gx + y), inverse), scale);
        // Where gy is negative, flipping the sign of gx gives the opposite direction, which lies
        // in the upper half circle that acos covers. Lanes without a direction take index 10000,
        // whose entry is 0 radians.
        _mm_store_ps(gx + y, blend(finite, _mm_xor_ps(scaled, _mm_and_ps(vy, signBit)), scale));
        _mm_store_ps(gy + y, vy);
    }
}

void quantizeRow(float orientation, float magnitude, int& o0, int& o1, float& m0, float& m1,
                 int nb, float norm, float oMult, int oMax, bool interpolate) {
    const float o = orientation * oMult;
    if (interpolate) {
        const int bin = static_cast<int>(o);
        const float fraction = o - static_cast<float>(bin);
        o0 = bin * nb;
        if (o0 >= oMax) o0 = 0;
        o1 = o0 + nb;
        // The last bin shares its vote with bin 0: with 9 bins and nb = 100, o0 = 800 makes o1 =
        // 900, which equals oMax and becomes 0.
        if (o1 == oMax) o1 = 0;
        const float m = magnitude * norm;
        m1 = fraction * m;
        m0 = m - m1;
    } else {
        // Rounds to the nearest bin, so o = 8.6 of 9 bins becomes 9 and wraps to bin 0.
        o0 = static_cast<int>(o + 0.5f) * nb;
        if (o0 >= oMax) o0 = 0;
        m0 = magnitude * norm;
        m1 = 0.0f;
        o1 = 0;
    }
}

// Bin offsets wrap to plane 0 where they reach oMax (the circle closes there).
__m128i wrapToZero(__m128i offset, __m128i oMax) {
    return _mm_and_si128(offset, _mm_cmplt_epi32(offset, oMax));
}

// Each run of s pixels votes for one cell without spatial sharing. column points at the top cell
// of the cell column in plane 0, and the bin offsets select the plane.
void addOwnCell(float* column, const int* o0, const float* m0, const int* o1, const float* m1,
                int hb, int s, bool withSecondBin) {
    int y = 0;
    for (int cell = 0; cell < hb; ++cell) {
        float* h = column + cell;
        for (int k = 0; k < s; ++k, ++y) {
            h[o0[y]] += m0[y];
            if (withSecondBin) h[o1[y]] += m1[y];
        }
    }
}

// Adds weight * magnitude to two vertically adjacent cells (adjacent floats) at once.
void addPair(float* cells, float weightUpper, float weightLower, float magnitude) {
    const __m128 weights = _mm_setr_ps(weightUpper, weightLower, 0.0f, 0.0f);
    // Loads and stores exactly two floats, so the last pair of cells in the histogram can be
    // updated without touching memory behind it. The cells need no alignment.
    __m128 pair = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(cells));
    pair = _mm_add_ps(pair, _mm_mul_ps(weights, _mm_set1_ps(magnitude)));
    _mm_storel_pi(reinterpret_cast<__m64*>(cells), pair);
}

// Borrowed view of the scratch arrays of gradHist, with one entry per pixel row; gradQuantize
// refills them for each pixel column.
struct QuantizedColumn {
    const int* o0;
    const int* o1;
    const float* m0;
    const float* m1;
    bool withSecondBin;
};

// One pixel column of bilinear spatial interpolation. left and right are the offsets of the
// two cell columns it feeds (negative when that column does not exist), xd the fraction
// towards the right one.
void addInterpolatedColumn(float* hist, const QuantizedColumn& q, int left, int right,
                           float xd, int hb, int h0, int s, float sInv) {
    const auto add = [&](int column, int cellRow, float weight, int y) {
        if (column < 0) return;
        hist[column + cellRow + q.o0[y]] += weight * q.m0[y];
        if (q.withSecondBin) hist[column + cellRow + q.o1[y]] += weight * q.m1[y];
    };
    // yb is the row centre in cell units, measured from the centre of cell 0: (y + 0.5) / s - 0.5.
    // For s = 4 the rows give -0.375, -0.125, 0.125, 0.375 and so on.
    float yb = 0.5f * sInv - 0.5f;
    int y = 0;
    for (; y < s / 2; ++y, yb += sInv) {  // rows above the first cell centre
        // The cell above does not exist, so its share is dropped. For s = 4, row 0 gives cell 0 a
        // weight of 0.625 and loses 0.375.
        const float yd = yb + 1.0f;
        add(left, 0, yd - xd * yd, y);
        add(right, 0, xd * yd, y);
    }
    for (; y < h0; ++y, yb += sInv) {
        const int yb0 = static_cast<int>(yb);
        // From here on the cell below, yb0 + 1, would lie outside the grid, so the last loop takes
        // over.
        if (yb0 >= hb - 1) break;
        const float yd = yb - static_cast<float>(yb0);
        // The four bilinear weights sum to 1: ms0 and ms1 go to the upper and lower cell on the
        // left, ms2 and ms3 to those on the right.
        const float ms0 = 1.0f - xd - yd + xd * yd, ms1 = yd - xd * yd;
        const float ms2 = xd - xd * yd, ms3 = xd * yd;
        for (int bin = 0; bin < (q.withSecondBin ? 2 : 1); ++bin) {
            const int offset = (bin == 0 ? q.o0 : q.o1)[y] + yb0;
            const float m = (bin == 0 ? q.m0 : q.m1)[y];
            if (left >= 0) addPair(hist + left + offset, ms0, ms1, m);
            if (right >= 0) addPair(hist + right + offset, ms2, ms3, m);
        }
    }
    for (; y < h0; ++y, yb += sInv) {  // rows below the last cell centre
        // Accumulated rounding must not carry a row past the grid on very tall images.
        const int yb0 = std::min(static_cast<int>(yb), hb - 1);
        const float yd = yb - static_cast<float>(yb0);
        add(left, yb0, 1.0f - xd - yd + xd * yd, y);
        add(right, yb0, xd - xd * yd, y);
    }
}

// Makes up for the votes that bilinear sharing drops at the border. Under uniform magnitudes an
// edge cell misses the outer eighth of its triangular weight and holds 7/8 of an inner cell, hence
// 8/7. A corner misses a share in both directions and is scaled twice.
void scaleEdgeCells(float* hist, int hb, int wb, int orientations) {
    const float factor = 8.0f / 7.0f;
    const int nb = hb * wb;
    for (int o = 0; o < orientations; ++o) {
        float* plane = hist + o * nb;
        for (int y = 0; y < hb; ++y) plane[y] *= factor;
        for (int x = 0; x < wb; ++x) plane[x * hb] *= factor;
        for (int y = 0; y < hb; ++y) plane[(wb - 1) * hb + y] *= factor;
        for (int x = 0; x < wb; ++x) plane[x * hb + hb - 1] *= factor;
    }
}

}  // namespace

// ---- Gradient kernels ----

void* alMalloc(unsigned long size, int alignment) {
    // Leaves room for moving up to the boundary and for the raw pointer in front of the block.
    // With 8-byte pointers and alignment 16, extra is 23: raw address 1008 gives 1031, rounded
    // down to 1024, and the pointer sits at 1016. alignment must be a power of two.
    const std::size_t extra = static_cast<std::size_t>(alignment) - 1 + sizeof(void*);
    if (size > SIZE_MAX - extra) return nullptr;
    void* raw = std::malloc(size + extra);
    if (raw == nullptr) return nullptr;
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(raw) + extra) &
                                   ~static_cast<std::uintptr_t>(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

// Takes blocks from alMalloc, whose raw pointer lies directly before the block; null is ignored.
void alFree(void* block) {
    if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

// image must point into a full plane, since the horizontal part also reads the columns beside x.
// The early return matters because gradientY writes gy[0] without checking for an empty column.
void grad1(float* image, float* gx, float* gy, int h, int w, int x) {
    if (h <= 0 || w <= 0) return;
    gradientX(image, gx, h, w, x);
    gradientY(image, gy, h);
}

void grad2(float* image, float* gx, float* gy, int h, int w, int d) {
    for (int c = 0; c < d; ++c) {
        for (int x = 0; x < w; ++x) {
            // Channels are stacked as planes of w * h floats. The casts come first so that the
            // products are formed in size_t and not in int.
            const std::size_t offset = static_cast<std::size_t>(c) * w * h + static_cast<std::size_t>(x) * h;
            grad1(image + offset, gx + offset, gy + offset, h, w, x);
        }
    }
}

float* acosTable() {
    // Built on the first call; C++ makes the initialisation of a local static thread-safe, so
    // concurrent callers get the finished table.
    static float* const middle = buildAcosTable();
    return middle;
}

// Works one pixel column at a time. Each channel has its own slot of h4 floats in the scratch
// arrays, and the strongest gradient per row is gathered in slot 0. o may be null when only
// magnitudes are wanted.
void gradMag(float* image, float* m, float* o, int h, int w, int d, bool fullCircle) {
    if (h <= 0 || w <= 0 || d <= 0) return;
    const float* acost = acosTable();
    // Rounds up to whole SIMD blocks, for example 10 rows to 12. The scratch arrays have that
    // size, so the loops over them need no scalar tail.
    const int h4 = (h + 3) / 4 * 4;
    const std::size_t columnFloats = static_cast<std::size_t>(d) * h4;
    float* gx = alignedArray<float>(columnFloats);
    float* gy = alignedArray<float>(columnFloats);
    float* m2 = alignedArray<float>(columnFloats);
    // grad1 writes h rows; the padding rows up to h4 stay zero.
    std::memset(gx, 0, columnFloats * sizeof(float));
    std::memset(gy, 0, columnFloats * sizeof(float));
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    for (int x = 0; x < w; ++x) {
        for (int c = 0; c < d; ++c) {
            float* cx = gx + c * h4;
            float* cy = gy + c * h4;
            grad1(image + c * plane + static_cast<std::size_t>(x) * h, cx, cy, h, w, x);
            for (int y = 0; y < h4; y += 4) {
                const __m128 vx = _mm_load_ps(cx + y), vy = _mm_load_ps(cy + y);
                _mm_store_ps(m2 + c * h4 + y, _mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)));
            }
            // Channel 0 already occupies slot 0, so comparing starts with the second channel.
            if (c > 0) keepStrongerChannel(gx, gy, m2, c, h4);
        }
        magnitudeAndTableIndex(gx, gy, m2, h4, o != nullptr);
        // Copies h values and not h4, since the padding rows would run into the next column of m.
        std::memcpy(m + static_cast<std::size_t>(x) * h, m2, h * sizeof(float));
        if (o == nullptr) continue;
        float* column = o + static_cast<std::size_t>(x) * h;
        for (int y = 0; y < h; ++y) {
            column[y] = acost[static_cast<int>(gx[y])];
            // Undoes the sign flip of the index. For gx = 3 and gy = -4 the index is about -6000,
            // acos(-0.6) is 2.214, and adding pi gives 5.356 radians, or 307 degrees.
            if (fullCircle && gy[y] < 0.0f) column[y] += kPi;
        }
    }
    alFree(gx);
    alFree(gy);
    alFree(m2);
}

// Divides m in place by s + norm; a positive norm keeps the divisor above zero where s is 0. The
// aligned path multiplies by an approximate reciprocal, so its last digits can differ from those
// of the exact division in the tail.
void gradMagNorm(float* m, float* s, int h, int w, float norm) {
    const long count = static_cast<long>(h) * w;
    long i = 0;
    if (isAligned16(m) && isAligned16(s)) {
        const __m128 n = _mm_set1_ps(norm);
        for (; i + 4 <= count; i += 4) {
            const __m128 divisor = _mm_add_ps(_mm_load_ps(s + i), n);
            _mm_store_ps(m + i, _mm_mul_ps(_mm_load_ps(m + i), _mm_rcp_ps(divisor)));
        }
    }
    for (; i < count; ++i) m[i] /= (s[i] + norm);
}

// ---- Gradient histograms and FHOG channels ----

void gradQuantize(float* orientation, float* magnitude, int* o0, int* o1, float* m0, float* m1,
                  int nb, int count, float norm, int orientations, bool fullCircle,
                  bool interpolate) {
    // Converts radians to bins. With 18 bins over the full circle this is 2.865 per radian, so pi
    // / 2 becomes 4.5 and interpolation splits its vote evenly between bins 4 and 5.
    const float oMult = static_cast<float>(orientations) / (fullCircle ? 6.2831855f : 3.1415927f);
    const int oMax = orientations * nb;
    const __m128 vMult = _mm_set1_ps(oMult), vNorm = _mm_set1_ps(norm);
    const __m128i vNb = _mm_set1_epi32(nb), vMax = _mm_set1_epi32(oMax);
    int y = 0;
    for (; y + 4 <= count; y += 4) {
        const __m128 o = _mm_mul_ps(_mm_loadu_ps(orientation + y), vMult);
        const __m128 m = _mm_mul_ps(_mm_loadu_ps(magnitude + y), vNorm);
        if (interpolate) {
            const __m128i bin = _mm_cvttps_epi32(o);
            const __m128 fraction = _mm_sub_ps(o, _mm_cvtepi32_ps(bin));
            const __m128i first = wrapToZero(multiplyLow32(bin, vNb), vMax);
            const __m128i second = _mm_add_epi32(first, vNb);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + y), first);
            // Clears the lanes where the second offset equals oMax, which closes the circle as in
            // quantizeRow.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + y),
                             _mm_andnot_si128(_mm_cmpeq_epi32(second, vMax), second));
            const __m128 weight1 = _mm_mul_ps(fraction, m);
            _mm_storeu_ps(m1 + y, weight1);
            _mm_storeu_ps(m0 + y, _mm_sub_ps(m, weight1));
        } else {
            const __m128i bin = _mm_cvttps_epi32(_mm_add_ps(o, _mm_set1_ps(0.5f)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + y),
                             wrapToZero(multiplyLow32(bin, vNb), vMax));
            _mm_storeu_ps(m0 + y, m);
            _mm_storeu_ps(m1 + y, _mm_setzero_ps());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + y), _mm_setzero_si128());
        }
    }
    for (; y < count; ++y) {
        quantizeRow(orientation[y], magnitude[y], o0[y], o1[y], m0[y], m1[y], nb, norm, oMult, oMax,
                    interpolate);
    }
}

// Adds to hist, so the caller must zero it first. The sign of softBin chooses one orientation bin
// (negative) or two; its parity chooses votes for the own cell (even) or bilinear sharing between
// cells (odd).
void gradHist(float* m, float* o, float* hist, int h, int w, int s, int orientations,
              int softBin, bool fullCircle) {
    // Pixels beyond the last whole cell cast no vote: h = 10 and s = 4 give hb = 2 and h0 = 8.
    const int hb = h / s, wb = w / s, h0 = hb * s, w0 = wb * s, nb = wb * hb;
    if (nb == 0) return;
    // sInv2 scales each vote by 1 / s^2, which makes a cell an average over its pixels.
    const float sInv = 1.0f / static_cast<float>(s), sInv2 = sInv / static_cast<float>(s);
    const bool interpolate = softBin >= 0;
    int* o0 = alignedArray<int>(h);
    int* o1 = alignedArray<int>(h);
    float* m0 = alignedArray<float>(h);
    float* m1 = alignedArray<float>(h);
    const QuantizedColumn q{o0, o1, m0, m1, interpolate};
    float xb = 0.5f * sInv - 0.5f;
    for (int x = 0; x < w0; ++x, xb += sInv) {
        const std::size_t column = static_cast<std::size_t>(x) * h;
        gradQuantize(o + column, m + column, o0, o1, m0, m1, nb, h0, sInv2, orientations,
                     fullCircle, interpolate);
        if (softBin < 0 && softBin % 2 == 0) {
            addOwnCell(hist + (x / s) * hb, o0, m0, o1, m1, hb, s, false);
        } else if (softBin % 2 == 0 || s == 1) {
            // With s == 1 and a negative softBin, gradQuantize has set o1 and m1 to 0, so the
            // second vote changes nothing.
            addOwnCell(hist + (x / s) * hb, o0, m0, o1, m1, hb, s, true);
        } else {
            // For s = 4, column 0 has xb = -0.375: there is no left cell, xb0 = -1, the right cell
            // column is 0 and xd = 0.625. In the last half cell it is the right column that is
            // missing, marked by -1.
            const bool hasLeft = xb >= 0.0f;
            // Accumulated rounding must not carry a column past the grid on very wide images.
            const int xb0 = hasLeft ? std::min(static_cast<int>(xb), wb - 1) : -1;
            const int left = hasLeft ? xb0 * hb : -1;
            const int right = xb0 < wb - 1 ? (xb0 + 1) * hb : -1;
            const float xd = xb - static_cast<float>(xb0);
            addInterpolatedColumn(hist, q, left, right, xd, hb, h0, s, sInv);
        }
    }
    alFree(o0);
    alFree(o1);
    alFree(m0);
    alFree(m1);
    // Compares with 0 and not with 1, because -1 % 2 is -1 in C++.
    if (softBin % 2 != 0) scaleEdgeCells(hist, hb, wb, orientations);
}

// Returns (hb + 1) x (wb + 1) inverse norms, one per 2 x 2 block of cells, to be released with
// std::free. With fewer than two cells in a direction no block exists and the entries stay 0.
float* hogNormMatrix(float* hist, int orientations, int hb, int wb, int s) {
    const int column = hb + 1;
    float* norms = zeroedFloats(static_cast<std::size_t>(column) * (wb + 1));
    if (hb < 2 || wb < 2) return norms;
    const float fs = static_cast<float>(s);
    // Votes carry 1 / s^2 and energies therefore 1 / s^4, so eps shrinks in the same way; for s =
    // 4 it is about 9.8e-8. It also keeps empty blocks from dividing by zero.
    const float eps = 2.5e-5f / fs / fs / fs / fs;
    const int nb = hb * wb;
    // Cell energies first, at entry (x + 1, y + 1).
    float* inner = norms + column + 1;
    for (int o = 0; o < orientations; ++o) {
        for (int x = 0; x < wb; ++x) {
            for (int y = 0; y < hb; ++y) {
                const float v = hist[o * nb + x * hb + y];
                inner[x * column + y] += v * v;
            }
        }
    }
    // In place: each entry reads itself and entries that are still energies.
    for (int x = 0; x < wb - 1; ++x) {
        for (int y = 0; y < hb - 1; ++y) {
            float* e = inner + x * column + y;
            const float sum = e[0] + e[1] + e[column] + e[column + 1];
            e[0] = 1.0f / std::sqrt(sum + eps);
        }
    }
    // Border cells lack some of their blocks and reuse the nearest one. This also overwrites the
    // energies left in the last row and column. Rows come before columns so that the corners copy
    // finished values.
    for (int x = 1; x < wb; ++x) {
        norms[x * column] = norms[x * column + 1];
        norms[x * column + hb] = norms[x * column + hb - 1];
    }
    for (int y = 0; y <= hb; ++y) {
        norms[y] = norms[column + y];
        norms[wb * column + y] = norms[(wb - 1) * column + y];
    }
    return norms;
}

// Type 0 overwrites 4 * orientations planes, one set per block norm. Type 1 adds half the sum over
// the four norms to one plane per orientation, at most 0.4 for clip = 0.2. Type 2 sums over the
// orientations into one plane per norm. Types 1 and 2 need a zeroed out.
void hogChannels(float* out, const float* r, const float* norms, int hb, int wb,
                 int orientations, float clip, int type) {
    if (type < 0 || type > 2) return;
    const float textureWeight = 0.2357f;
    const int nb = hb * wb, column = hb + 1;
    for (int o = 0; o < orientations; ++o) {
        for (int x = 0; x < wb; ++x) {
            const float* values = r + o * nb + x * hb;
            // Block norms 0..3 of the cell: the blocks whose corner cells are right-below,
            // right-above, left-below and left-above of it.
            const float* norm[4] = {norms + (x + 1) * column + 1, norms + (x + 1) * column,
                                    norms + x * column + 1, norms + x * column};
            const int cells = x * hb;
            if (type == 0) {
                for (int c = 0; c < 4; ++c) {
                    float* plane = out + (c * orientations + o) * nb + cells;
                    for (int y = 0; y < hb; ++y) plane[y] = std::min(values[y] * norm[c][y], clip);
                }
            } else if (type == 1) {
                float* plane = out + o * nb + cells;
                for (int c = 0; c < 4; ++c) {
                    for (int y = 0; y < hb; ++y) plane[y] += 0.5f * std::min(values[y] * norm[c][y], clip);
                }
            } else {
                for (int c = 0; c < 4; ++c) {
                    float* plane = out + c * nb + cells;
                    for (int y = 0; y < hb; ++y) {
                        plane[y] += textureWeight * std::min(values[y] * norm[c][y], clip);
                    }
                }
            }
        }
    }
}

// out receives 4 * orientations planes of hb * wb cells and needs no zeroing, as type 0 assigns
// its values.
void hog(float* m, float* o, float* out, int h, int w, int s, int orientations, int softBin,
         bool fullCircle, float clip) {
    const int hb = h / s, wb = w / s;
    float* hist = zeroedFloats(static_cast<std::size_t>(orientations) * hb * wb);
    gradHist(m, o, hist, h, w, s, orientations, softBin, fullCircle);
    float* norms = hogNormMatrix(hist, orientations, hb, wb, s);
    hogChannels(out, hist, norms, hb, wb, orientations, clip, 0);
    std::free(norms);
    std::free(hist);
}

// Adds to out, which must be zeroed. For 9 orientations, planes 0 to 17 hold the full-circle bins,
// 18 to 26 the folded ones and 27 to 30 the sums per block norm. o must cover the full circle.
void fhog(float* m, float* o, float* out, int h, int w, int s, int orientations, int softBin,
          float clip) {
    const int hb = h / s, wb = w / s, nb = hb * wb, sensitive = 2 * orientations;
    float* r1 = zeroedFloats(static_cast<std::size_t>(sensitive) * nb);
    gradHist(m, o, r1, h, w, s, sensitive, softBin, true);
    float* r2 = zeroedFloats(static_cast<std::size_t>(orientations) * nb);
    // Folds opposite directions together: with 9 orientations, bins 2 and 11 lie 180 degrees
    // apart. The block norms are taken from these folded histograms and serve all three channel
    // groups.
    for (int i = 0; i < orientations * nb; ++i) r2[i] = r1[i] + r1[i + orientations * nb];
    float* norms = hogNormMatrix(r2, orientations, hb, wb, s);
    hogChannels(out, r1, norms, hb, wb, sensitive, clip, 1);
    hogChannels(out + sensitive * nb, r2, norms, hb, wb, orientations, clip, 1);
    hogChannels(out + 3 * orientations * nb, r1, norms, hb, wb, sensitive, clip, 2);
    std::free(norms);
    std::free(r1);
    std::free(r2);
}

// Takes ownership of block and returns a new array, so the old pointer is invalid afterwards. The
// first row and column are always dropped, the last ones when their flag is 1: 10 x 8 cells with
// flags 1 and 0 become 8 x 7. If nothing remains, both sizes become 0 and the array is empty but
// not null.
float* crop_H(float* block, int* hb, int* wb, int depth, int dropLastRow, int dropLastColumn) {
    const int oldHb = *hb, oldWb = *wb;
    int newHb = oldHb - dropLastRow - 1, newWb = oldWb - dropLastColumn - 1;
    if (newHb <= 0 || newWb <= 0) newHb = newWb = 0;
    float* cropped = new float[static_cast<std::size_t>(newHb) * newWb * depth];
    for (int k = 0; k < depth; ++k) {
        for (int x = 1; x <= newWb; ++x) {
            const float* from = block + (static_cast<std::size_t>(k) * oldWb + x) * oldHb + 1;
            float* to = cropped + (static_cast<std::size_t>(k) * newWb + x - 1) * newHb;
            std::copy(from, from + newHb, to);
        }
    }
    delete[] block;
    *hb = newHb;
    *wb = newWb;
    return cropped;
}

float* fhog(float* m, float* o, int h, int w, int /*channels*/, int* hb, int* wb, int* depth,
            int s, int orientations, float clip, bool crop) {
    *hb = h / s;
    *wb = w / s;
    *depth = 3 * orientations + 5;
    // Block norms need two cells in each direction. A smaller image gives a zero-length array,
    // which the caller still has to delete[].
    if (*hb < 2 || *wb < 2) {
        *hb = *wb = 0;
        return new float[0];
    }
    // The parentheses zero the block, which the adding channel types rely on; the last of the
    // depth planes is not written later and stays 0.
    float* block = new float[static_cast<std::size_t>(*hb) * *wb * *depth]();
    fhog(m, o, block, h, w, s, orientations, -1, clip);
    if (!crop) return block;
    // The last row goes when the leftover pixels fill less than half a cell. With s = 4, h = 33
    // leaves 1 pixel and 8 rows shrink to 6; h = 35 leaves 3 and keeps 7.
    return crop_H(block, hb, wb, *depth, h % s < s / 2, w % s < s / 2);
}
