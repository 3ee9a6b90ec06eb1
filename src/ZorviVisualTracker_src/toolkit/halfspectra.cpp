// Spectra of the channel planes of a feature member, all channels in one pass.
//
// A correlation tracker's frame correlates some three hundred small real planes (31 channels,
// two members, several feature extractions), so the transforms dominate the frame's cost. The planes are real, so
// only columns 0 .. cols / 2 of each spectrum are kept: the others are the complex conjugates
// of those mirrored through the origin. Each one-dimensional transform folds the samples at
// n and N - n together (their cosines are equal and their sines opposite), which halves the
// products; and the channels sit side by side in memory, so that every product runs over all
// channels at once in contiguous, vectorisable loops.
#include "toolkit/halfspectra.h"

#include <algorithm>
#include <cmath>

namespace {

// Channels are padded to a multiple of this, so that the channel loops have a fixed shape.
constexpr int kChannelBlock = 8;

int paddedChannels(int channels) { return (channels + kChannelBlock - 1) / kChannelBlock * kChannelBlock; }

// Eight channels of one value, as one SIMD register, and the same at any float's address.
typedef float ChannelBlock __attribute__((vector_size(kChannelBlock * sizeof(float))));
typedef float UnalignedBlock __attribute__((vector_size(kChannelBlock * sizeof(float)), aligned(4), may_alias));

// Pointers, not references: clang++ drops the lowered alignment of a reference to the type and
// emits aligned moves, while a dereferenced pointer keeps it.
const UnalignedBlock* blockAt(const float* p) { return reinterpret_cast<const UnalignedBlock*>(p); }
UnalignedBlock* blockAt(float* p) { return reinterpret_cast<UnalignedBlock*>(p); }

// An 8 x 8 block of floats in registers transposed in place: lane j of r[i] becomes lane i of
// r[j]. Each shuffle picks lanes 0 .. 7 of its first block and 8 .. 15 of its second (a form
// that g++ and clang++ both take).
__attribute__((always_inline)) inline void transpose(ChannelBlock* r) {
    ChannelBlock t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * i + 1] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = __builtin_shufflevector(t[4 * i], t[4 * i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * i + 1] = __builtin_shufflevector(t[4 * i], t[4 * i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * i + 2] = __builtin_shufflevector(t[4 * i + 1], t[4 * i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * i + 3] = __builtin_shufflevector(t[4 * i + 1], t[4 * i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Eight planes' values at eight neighbouring pixels, transposed: plane c's values at pixels
// x .. x + 7 become channel c of the pixels' blocks. Missing planes (past the last) give zeros.
__attribute__((always_inline)) inline void transposeEight(const float* const* planeRows, int x, float* pixels,
                                                          int stride) {
    ChannelBlock r[8];
    for (int c = 0; c < 8; ++c) r[c] = planeRows[c] ? ChannelBlock(*blockAt(planeRows[c] + x)) : ChannelBlock{};
    transpose(r);
    for (int j = 0; j < 8; ++j) *blockAt(pixels + static_cast<size_t>(j) * stride) = r[j];
}

// cos and sin of 2 pi k n / size for k = 0 .. size / 2 and n = 0 .. size - 1, row k first.
void twiddles(int size, std::vector<float>& cosines, std::vector<float>& sines) {
    const int harmonics = size / 2 + 1;
    cosines.resize(static_cast<size_t>(harmonics) * size);
    sines.resize(cosines.size());
    for (int k = 0; k < harmonics; ++k) {
        for (int n = 0; n < size; ++n) {
            const double angle = 2.0 * CV_PI * static_cast<double>((static_cast<long long>(k) * n) % size) / size;
            cosines[k * size + n] = static_cast<float>(std::cos(angle));
            sines[k * size + n] = static_cast<float>(std::sin(angle));
        }
    }
}

// One weighted sum for every channel of a value: out = start + sum over n = 1 .. last of
// terms(n) * weights[n] (+ middle * middleWeight when middle is given; 0 in place of start when
// start is not). The values of terms lie stride floats apart.
struct WeightedSum {
    float* out;
    const float* start;
    const float* terms;
    const float* weights;
    const float* middle;
    float middleWeight;
};

// Two weighted sums side by side, for kGroup blocks of channels from channel c on, all held in
// registers while the terms stream past: sharing the loop, and the weight when both sums have
// the same weights.
template <int kGroup>
__attribute__((always_inline)) inline void twoWeightedSumsOfGroup(const WeightedSum& a, const WeightedSum& b, int c,
                                                                  int last, int stride) {
    ChannelBlock sumA[kGroup], sumB[kGroup];
    for (int g = 0; g < kGroup; ++g) {
        const int at = c + g * kChannelBlock;
        sumA[g] = a.start ? ChannelBlock(*blockAt(a.start + at)) : ChannelBlock{};
        sumB[g] = b.start ? ChannelBlock(*blockAt(b.start + at)) : ChannelBlock{};
    }
    for (int n = 1; n <= last; ++n) {
        const float* termA = a.terms + static_cast<size_t>(n) * stride + c;
        const float* termB = b.terms + static_cast<size_t>(n) * stride + c;
        const float wa = a.weights[n];
        const float wb = b.weights[n];
        for (int g = 0; g < kGroup; ++g) {
            sumA[g] += *blockAt(termA + g * kChannelBlock) * wa;
            sumB[g] += *blockAt(termB + g * kChannelBlock) * wb;
        }
    }
    for (int g = 0; g < kGroup; ++g) {
        const int at = c + g * kChannelBlock;
        if (a.middle) sumA[g] += *blockAt(a.middle + at) * a.middleWeight;
        if (b.middle) sumB[g] += *blockAt(b.middle + at) * b.middleWeight;
        *blockAt(a.out + at) = sumA[g];
        *blockAt(b.out + at) = sumB[g];
    }
}

// The two sums over all channels, up to four blocks at a time.
__attribute__((always_inline)) inline void twoWeightedSums(const WeightedSum& a, const WeightedSum& b, int last,
                                                           int stride) {
    for (int c = 0; c < stride;) {
        switch (std::min(4, (stride - c) / kChannelBlock)) {
            case 4:
                twoWeightedSumsOfGroup<4>(a, b, c, last, stride);
                c += 4 * kChannelBlock;
                break;
            case 3:
                twoWeightedSumsOfGroup<3>(a, b, c, last, stride);
                c += 3 * kChannelBlock;
                break;
            case 2:
                twoWeightedSumsOfGroup<2>(a, b, c, last, stride);
                c += 2 * kChannelBlock;
                break;
            default:
                twoWeightedSumsOfGroup<1>(a, b, c, last, stride);
                c += kChannelBlock;
                break;
        }
    }
}

// What one transform of real planes works on: the planes (all of one size), the tables of that
// size, the working memory and the output.
struct PlaneTransform {
    const std::vector<cv::Mat>* planes;
    int rows, cols, half, stride;
    const float* rowCos;
    const float* rowNegativeSin;
    const float* colCos;
    const float* colSin;
    float* scratch;
    float* outRe;
    float* outIm;
};

// Forward transforms of real planes of one size: along each row into the half spectrum, then
// along each column of that. Built for AVX2 as well, chosen at load time where the processor has
// it; both versions multiply and add separately, in the same order, so they give the same sums.
__attribute__((target_clones("avx2", "default"))) void transformPlanes(const PlaneTransform& t) {
    const std::vector<cv::Mat>& planes = *t.planes;
    const int rows = t.rows, cols = t.cols, half = t.half, stride = t.stride;
    const int rowPairs = (cols - 1) / 2;
    const int colPairs = (rows - 1) / 2;
    const size_t pixelCount = static_cast<size_t>(rows) * cols * stride;
    const size_t spectrumSize = static_cast<size_t>(rows) * half * stride;
    const size_t rowPairCount = static_cast<size_t>(rowPairs + 1) * stride;
    const size_t colPairCount = static_cast<size_t>(colPairs + 1) * stride;
    float* pixels = t.scratch;
    float* rowRe = pixels + pixelCount;
    float* rowIm = rowRe + spectrumSize;
    float* evenSum = rowIm + spectrumSize;
    float* oddDiff = evenSum + rowPairCount;
    float* evenRe = oddDiff + rowPairCount;
    float* evenIm = evenRe + colPairCount;
    float* oddRe = evenIm + colPairCount;
    float* oddIm = oddRe + colPairCount;
    float* cosRe = oddIm + colPairCount;
    float* cosIm = cosRe + stride;
    float* sinRe = cosIm + stride;
    float* sinIm = sinRe + stride;

    // Pixels with the channels side by side: [(y * cols + x) * stride + c]; padding channels 0.
    // Eight channels and eight pixels at a time, the last pixels of a row one by one.
    const int channels = static_cast<int>(planes.size());
    for (int y = 0; y < rows; ++y) {
        float* line = pixels + static_cast<size_t>(y) * cols * stride;
        for (int c0 = 0; c0 < stride; c0 += kChannelBlock) {
            const float* planeRows[kChannelBlock];
            for (int c = 0; c < kChannelBlock; ++c) {
                planeRows[c] = c0 + c < channels ? planes[c0 + c].ptr<float>(y) : nullptr;
            }
            int x = 0;
            for (; x + kChannelBlock <= cols; x += kChannelBlock) {
                transposeEight(planeRows, x, line + static_cast<size_t>(x) * stride + c0, stride);
            }
            for (; x < cols; ++x) {
                for (int c = 0; c < kChannelBlock; ++c) {
                    line[static_cast<size_t>(x) * stride + c0 + c] = planeRows[c] ? planeRows[c][x] : 0.0f;
                }
            }
        }
    }

    // Along the rows: A(y, v) = sum_x p(y, x) e^(-2 pi i v x / cols), v = 0 .. cols / 2.
    for (int y = 0; y < rows; ++y) {
        const float* line = pixels + static_cast<size_t>(y) * cols * stride;
        for (int x = 1; x <= rowPairs; ++x) {
            const float* a = line + static_cast<size_t>(x) * stride;
            const float* b = line + static_cast<size_t>(cols - x) * stride;
            for (int c = 0; c < stride; c += kChannelBlock) {
                *blockAt(evenSum + x * stride + c) = *blockAt(a + c) + *blockAt(b + c);
                *blockAt(oddDiff + x * stride + c) = *blockAt(a + c) - *blockAt(b + c);
            }
        }
        const float* middle = cols % 2 == 0 ? line + static_cast<size_t>(cols / 2) * stride : nullptr;
        for (int v = 0; v < half; ++v) {
            float* re = rowRe + (static_cast<size_t>(y) * half + v) * stride;
            float* im = rowIm + (static_cast<size_t>(y) * half + v) * stride;
            const float sign = (v % 2 == 0) ? 1.0f : -1.0f;
            twoWeightedSums({re, line, evenSum, t.rowCos + v * cols, middle, sign},
                            {im, nullptr, oddDiff, t.rowNegativeSin + v * cols, nullptr, 0.0f}, rowPairs, stride);
        }
    }

    // Along the columns, both u and rows - u from one pair of sums:
    // B(u) = C - iS and B(rows - u) = C + iS with C = sum_y A(y) cos, S = sum_y A(y) sin.
    auto at = [&](const float* plane, int y, int v) { return plane + (static_cast<size_t>(y) * half + v) * stride; };
    for (int v = 0; v < half; ++v) {
        for (int y = 1; y <= colPairs; ++y) {
            const float* ar = at(rowRe, y, v);
            const float* ai = at(rowIm, y, v);
            const float* br = at(rowRe, rows - y, v);
            const float* bi = at(rowIm, rows - y, v);
            for (int c = 0; c < stride; c += kChannelBlock) {
                *blockAt(evenRe + y * stride + c) = *blockAt(ar + c) + *blockAt(br + c);
                *blockAt(evenIm + y * stride + c) = *blockAt(ai + c) + *blockAt(bi + c);
                *blockAt(oddRe + y * stride + c) = *blockAt(ar + c) - *blockAt(br + c);
                *blockAt(oddIm + y * stride + c) = *blockAt(ai + c) - *blockAt(bi + c);
            }
        }
        for (int u = 0; u <= rows / 2; ++u) {
            const float* cosines = t.colCos + u * rows;
            const float* sines = t.colSin + u * rows;
            const bool even = rows % 2 == 0;
            const float sign = (u % 2 == 0) ? 1.0f : -1.0f;
            twoWeightedSums({cosRe, at(rowRe, 0, v), evenRe, cosines, even ? at(rowRe, rows / 2, v) : nullptr, sign},
                            {cosIm, at(rowIm, 0, v), evenIm, cosines, even ? at(rowIm, rows / 2, v) : nullptr, sign},
                            colPairs, stride);
            twoWeightedSums({sinRe, nullptr, oddRe, sines, nullptr, 0.0f}, {sinIm, nullptr, oddIm, sines, nullptr, 0.0f},
                            colPairs, stride);
            float* re = t.outRe + (static_cast<size_t>(u) * half + v) * stride;
            float* im = t.outIm + (static_cast<size_t>(u) * half + v) * stride;
            for (int c = 0; c < stride; c += kChannelBlock) {
                *blockAt(re + c) = *blockAt(cosRe + c) + *blockAt(sinIm + c);
                *blockAt(im + c) = *blockAt(cosIm + c) - *blockAt(sinRe + c);
            }
            const int mirror = rows - u;
            if (u == 0 || mirror == u) continue;
            re = t.outRe + (static_cast<size_t>(mirror) * half + v) * stride;
            im = t.outIm + (static_cast<size_t>(mirror) * half + v) * stride;
            for (int c = 0; c < stride; c += kChannelBlock) {
                *blockAt(re + c) = *blockAt(cosRe + c) - *blockAt(sinIm + c);
                *blockAt(im + c) = *blockAt(cosIm + c) + *blockAt(sinRe + c);
            }
        }
    }
}

}  // namespace

void HalfSpectraTransform::prepareTables(int rows, int cols) {
    if (m_rows == rows && m_cols == cols) return;
    twiddles(cols, m_rowCos, m_rowNegativeSin);
    for (float& sine : m_rowNegativeSin) sine = -sine;
    twiddles(rows, m_colCos, m_colSin);
    m_rows = rows;
    m_cols = cols;
}

HalfSpectra HalfSpectraTransform::transform(const std::vector<cv::Mat>& planes) {
    HalfSpectra out;
    transform(planes, out);
    return out;
}

// The intermediate sums live in a buffer the transform keeps, so that a frame's three hundred
// transforms allocate nothing.
void HalfSpectraTransform::transform(const std::vector<cv::Mat>& planes, HalfSpectra& out) {
    if (planes.empty()) {
        out.rows = out.cols = out.half = out.stride = 0;
        out.re.clear();
        out.im.clear();
        return;
    }
    const int rows = planes[0].rows;
    const int cols = planes[0].cols;
    const int half = cols / 2 + 1;
    const int stride = paddedChannels(static_cast<int>(planes.size()));
    for (const cv::Mat& plane : planes) CV_Assert(plane.type() == CV_32F && plane.rows == rows && plane.cols == cols);
    prepareTables(rows, cols);
    out.rows = rows;
    out.cols = cols;
    out.half = half;
    out.stride = stride;
    const size_t spectrumSize = static_cast<size_t>(rows) * half * stride;
    out.re.resize(spectrumSize);
    out.im.resize(spectrumSize);

    const size_t pixelCount = static_cast<size_t>(rows) * cols * stride;
    const size_t rowPairCount = static_cast<size_t>((cols - 1) / 2 + 1) * stride;
    const size_t colPairCount = static_cast<size_t>((rows - 1) / 2 + 1) * stride;
    m_scratch.resize(pixelCount + 2 * spectrumSize + 2 * rowPairCount + 4 * colPairCount + 4 * stride);
    transformPlanes({&planes, rows, cols, half, stride, m_rowCos.data(), m_rowNegativeSin.data(), m_colCos.data(),
                     m_colSin.data(), m_scratch.data(), out.re.data(), out.im.data()});
}

namespace {

// Sums over the channels of first * conj(second) for the half spectrum: out[u * half + v].
// Eight frequencies at a time: the products of eight frequencies and eight channels are
// transposed, so that each lane adds its frequency's products channel after channel, in the
// order a sum value by value would. Built for AVX2 as well, chosen at load time where the
// processor has it.
__attribute__((target_clones("avx2", "default"))) void channelSums(const float* ar, const float* ai,
                                                                    const float* br, const float* bi, int values,
                                                                    int stride, float* outRe, float* outIm) {
    for (int first = 0; first < values; first += kChannelBlock) {
        const int count = std::min(kChannelBlock, values - first);
        ChannelBlock sumRe = {}, sumIm = {};
        for (int c = 0; c < stride; c += kChannelBlock) {
            ChannelBlock re[kChannelBlock], im[kChannelBlock];
            for (int f = 0; f < kChannelBlock; ++f) {
                // Past the last value, a lane repeats it; its sums are not written.
                const size_t at = static_cast<size_t>(first + std::min(f, count - 1)) * stride + c;
                const ChannelBlock a = *blockAt(ar + at), ia = *blockAt(ai + at);
                const ChannelBlock b = *blockAt(br + at), ib = *blockAt(bi + at);
                re[f] = a * b + ia * ib;
                im[f] = ia * b - a * ib;
            }
            transpose(re);
            transpose(im);
            for (int k = 0; k < kChannelBlock; ++k) {
                sumRe += re[k];
                sumIm += im[k];
            }
        }
        for (int f = 0; f < count; ++f) {
            outRe[first + f] = sumRe[f];
            outIm[first + f] = sumIm[f];
        }
    }
}

}  // namespace

// Sum over the channels of first * conj(second), as a full complex spectrum; the columns past
// cols / 2 are filled from the mirrored half.
cv::Mat correlateHalfSpectra(const HalfSpectra& first, const HalfSpectra& second) {
    CV_Assert(first.rows == second.rows && first.cols == second.cols && first.stride == second.stride);
    const int rows = first.rows;
    const int cols = first.cols;
    const int half = first.half;
    const int values = rows * half;
    std::vector<float> re(values), im(values);
    channelSums(first.re.data(), first.im.data(), second.re.data(), second.im.data(), values, first.stride,
                re.data(), im.data());
    cv::Mat sum(rows, cols, CV_32FC2);
    for (int u = 0; u < rows; ++u) {
        cv::Vec2f* out = sum.ptr<cv::Vec2f>(u);
        for (int v = 0; v < half; ++v) out[v] = cv::Vec2f(re[u * half + v], im[u * half + v]);
    }
    for (int u = 0; u < rows; ++u) {
        cv::Vec2f* out = sum.ptr<cv::Vec2f>(u);
        const cv::Vec2f* mirror = sum.ptr<cv::Vec2f>((rows - u) % rows);
        for (int v = half; v < cols; ++v) out[v] = cv::Vec2f(mirror[cols - v][0], -mirror[cols - v][1]);
    }
    return sum;
}
