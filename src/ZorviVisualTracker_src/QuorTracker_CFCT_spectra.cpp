// Spectra of the channel planes of a feature member, all channels in one pass.
//
// Every frame correlates some three hundred small real planes (31 channels, two members, five
// feature extractions), so the transforms dominate the frame's cost. The planes are real, so
// only columns 0 .. cols / 2 of each spectrum are kept: the others are the complex conjugates
// of those mirrored through the origin. Each one-dimensional transform folds the samples at
// n and N - n together (their cosines are equal and their sines opposite), which halves the
// products; and the channels sit side by side in memory, so that every product runs over all
// channels at once in contiguous, vectorisable loops.
#include "QuorTracker_CFCT.h"

#include <algorithm>
#include <cmath>

namespace {

// Channels are padded to a multiple of this, so that the channel loops have a fixed shape.
constexpr int kChannelBlock = 8;

int paddedChannels(int channels) { return (channels + kChannelBlock - 1) / kChannelBlock * kChannelBlock; }

// Eight channels of one value, as one SIMD register, and the same at any float's address.
typedef float ChannelBlock __attribute__((vector_size(kChannelBlock * sizeof(float))));
typedef float UnalignedBlock __attribute__((vector_size(kChannelBlock * sizeof(float)), aligned(4), may_alias));
typedef int BlockIndex __attribute__((vector_size(kChannelBlock * sizeof(int))));

const UnalignedBlock& blockAt(const float* p) { return *reinterpret_cast<const UnalignedBlock*>(p); }
UnalignedBlock& blockAt(float* p) { return *reinterpret_cast<UnalignedBlock*>(p); }

// Eight planes' values at eight neighbouring pixels, transposed: plane c's values at pixels
// x .. x + 7 become channel c of the pixels' blocks. Missing planes (past the last) give zeros.
__attribute__((always_inline)) inline void transposeEight(const float* const* planeRows, int x, float* pixels,
                                                          int stride) {
    ChannelBlock r[8];
    for (int c = 0; c < 8; ++c) r[c] = planeRows[c] ? ChannelBlock(blockAt(planeRows[c] + x)) : ChannelBlock{};
    const BlockIndex low = {0, 8, 1, 9, 4, 12, 5, 13}, high = {2, 10, 3, 11, 6, 14, 7, 15};
    const BlockIndex pairsLow = {0, 1, 8, 9, 4, 5, 12, 13}, pairsHigh = {2, 3, 10, 11, 6, 7, 14, 15};
    const BlockIndex halvesLow = {0, 1, 2, 3, 8, 9, 10, 11}, halvesHigh = {4, 5, 6, 7, 12, 13, 14, 15};
    ChannelBlock t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = __builtin_shuffle(r[2 * i], r[2 * i + 1], low);
        t[2 * i + 1] = __builtin_shuffle(r[2 * i], r[2 * i + 1], high);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = __builtin_shuffle(t[4 * i], t[4 * i + 2], pairsLow);
        u[4 * i + 1] = __builtin_shuffle(t[4 * i], t[4 * i + 2], pairsHigh);
        u[4 * i + 2] = __builtin_shuffle(t[4 * i + 1], t[4 * i + 3], pairsLow);
        u[4 * i + 3] = __builtin_shuffle(t[4 * i + 1], t[4 * i + 3], pairsHigh);
    }
    for (int j = 0; j < 4; ++j) {
        blockAt(pixels + static_cast<size_t>(j) * stride) = __builtin_shuffle(u[j], u[j + 4], halvesLow);
        blockAt(pixels + static_cast<size_t>(j + 4) * stride) = __builtin_shuffle(u[j], u[j + 4], halvesHigh);
    }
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

// out = start + sum over n = 1 .. last of terms(n) * weights[n] (+ middle * middleWeight when
// middle is given; 0 in place of start when start is not), for kGroup blocks of channels held in
// registers while the terms stream past. Values lie stride floats apart.
template <int kGroup>
__attribute__((always_inline)) inline void weightedSumsOfGroup(float* out, const float* start, const float* terms,
                                                               const float* weights, int last, const float* middle,
                                                               float middleWeight, int stride) {
    ChannelBlock sum[kGroup];
    for (int g = 0; g < kGroup; ++g) sum[g] = start ? ChannelBlock(blockAt(start + g * kChannelBlock)) : ChannelBlock{};
    for (int n = 1; n <= last; ++n) {
        const float* term = terms + static_cast<size_t>(n) * stride;
        const float w = weights[n];
        for (int g = 0; g < kGroup; ++g) sum[g] += blockAt(term + g * kChannelBlock) * w;
    }
    if (middle) {
        for (int g = 0; g < kGroup; ++g) sum[g] += blockAt(middle + g * kChannelBlock) * middleWeight;
    }
    for (int g = 0; g < kGroup; ++g) blockAt(out + g * kChannelBlock) = sum[g];
}

// The same for all channels of the values, up to four blocks at a time.
__attribute__((always_inline)) inline void weightedSums(float* out, const float* start, const float* terms,
                                                        const float* weights, int last, const float* middle,
                                                        float middleWeight, int stride) {
    for (int c = 0; c < stride;) {
        const float* groupStart = start ? start + c : nullptr;
        const float* groupMiddle = middle ? middle + c : nullptr;
        switch (std::min(4, (stride - c) / kChannelBlock)) {
            case 4:
                weightedSumsOfGroup<4>(out + c, groupStart, terms + c, weights, last, groupMiddle, middleWeight,
                                        stride);
                c += 4 * kChannelBlock;
                break;
            case 3:
                weightedSumsOfGroup<3>(out + c, groupStart, terms + c, weights, last, groupMiddle, middleWeight,
                                        stride);
                c += 3 * kChannelBlock;
                break;
            case 2:
                weightedSumsOfGroup<2>(out + c, groupStart, terms + c, weights, last, groupMiddle, middleWeight,
                                        stride);
                c += 2 * kChannelBlock;
                break;
            default:
                weightedSumsOfGroup<1>(out + c, groupStart, terms + c, weights, last, groupMiddle, middleWeight,
                                        stride);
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
                blockAt(evenSum + x * stride + c) = blockAt(a + c) + blockAt(b + c);
                blockAt(oddDiff + x * stride + c) = blockAt(a + c) - blockAt(b + c);
            }
        }
        const float* middle = cols % 2 == 0 ? line + static_cast<size_t>(cols / 2) * stride : nullptr;
        for (int v = 0; v < half; ++v) {
            float* re = rowRe + (static_cast<size_t>(y) * half + v) * stride;
            float* im = rowIm + (static_cast<size_t>(y) * half + v) * stride;
            weightedSums(re, line, evenSum, t.rowCos + v * cols, rowPairs, middle, (v % 2 == 0) ? 1.0f : -1.0f, stride);
            weightedSums(im, nullptr, oddDiff, t.rowNegativeSin + v * cols, rowPairs, nullptr, 0.0f, stride);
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
                blockAt(evenRe + y * stride + c) = blockAt(ar + c) + blockAt(br + c);
                blockAt(evenIm + y * stride + c) = blockAt(ai + c) + blockAt(bi + c);
                blockAt(oddRe + y * stride + c) = blockAt(ar + c) - blockAt(br + c);
                blockAt(oddIm + y * stride + c) = blockAt(ai + c) - blockAt(bi + c);
            }
        }
        for (int u = 0; u <= rows / 2; ++u) {
            const float* cosines = t.colCos + u * rows;
            const float* sines = t.colSin + u * rows;
            const bool even = rows % 2 == 0;
            const float sign = (u % 2 == 0) ? 1.0f : -1.0f;
            weightedSums(cosRe, at(rowRe, 0, v), evenRe, cosines, colPairs, even ? at(rowRe, rows / 2, v) : nullptr,
                         sign, stride);
            weightedSums(cosIm, at(rowIm, 0, v), evenIm, cosines, colPairs, even ? at(rowIm, rows / 2, v) : nullptr,
                         sign, stride);
            weightedSums(sinRe, nullptr, oddRe, sines, colPairs, nullptr, 0.0f, stride);
            weightedSums(sinIm, nullptr, oddIm, sines, colPairs, nullptr, 0.0f, stride);
            float* re = t.outRe + (static_cast<size_t>(u) * half + v) * stride;
            float* im = t.outIm + (static_cast<size_t>(u) * half + v) * stride;
            for (int c = 0; c < stride; c += kChannelBlock) {
                blockAt(re + c) = blockAt(cosRe + c) + blockAt(sinIm + c);
                blockAt(im + c) = blockAt(cosIm + c) - blockAt(sinRe + c);
            }
            const int mirror = rows - u;
            if (u == 0 || mirror == u) continue;
            re = t.outRe + (static_cast<size_t>(mirror) * half + v) * stride;
            im = t.outIm + (static_cast<size_t>(mirror) * half + v) * stride;
            for (int c = 0; c < stride; c += kChannelBlock) {
                blockAt(re + c) = blockAt(cosRe + c) - blockAt(sinIm + c);
                blockAt(im + c) = blockAt(cosIm + c) + blockAt(sinRe + c);
            }
        }
    }
}

}  // namespace

const CQuorTracker_CFCT::DftTables& CQuorTracker_CFCT::dftTables(int rows, int cols) const {
    if (m_dftTables.rows != rows || m_dftTables.cols != cols) {
        twiddles(cols, m_dftTables.rowCos, m_dftTables.rowNegativeSin);
        for (float& sine : m_dftTables.rowNegativeSin) sine = -sine;
        twiddles(rows, m_dftTables.colCos, m_dftTables.colSin);
        m_dftTables.rows = rows;
        m_dftTables.cols = cols;
    }
    return m_dftTables;
}

CQuorTracker_CFCT::HalfSpectra CQuorTracker_CFCT::planeSpectra(const std::vector<cv::Mat>& planes) const {
    HalfSpectra out;
    planeSpectra(planes, out);
    return out;
}

// The intermediate sums live in a buffer the tracker keeps, so that a frame's three hundred
// transforms allocate nothing.
void CQuorTracker_CFCT::planeSpectra(const std::vector<cv::Mat>& planes, HalfSpectra& out) const {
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
    const DftTables& tables = dftTables(rows, cols);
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
    m_spectraScratch.resize(pixelCount + 2 * spectrumSize + 2 * rowPairCount + 4 * colPairCount + 4 * stride);
    transformPlanes({&planes, rows, cols, half, stride, tables.rowCos.data(), tables.rowNegativeSin.data(),
                     tables.colCos.data(), tables.colSin.data(), m_spectraScratch.data(), out.re.data(),
                     out.im.data()});
}

// Sum over the channels of first * conj(second), as a full complex spectrum; the columns past
// cols / 2 are filled from the mirrored half.
cv::Mat CQuorTracker_CFCT::correlate(const HalfSpectra& first, const HalfSpectra& second) const {
    CV_Assert(first.rows == second.rows && first.cols == second.cols && first.stride == second.stride);
    const int rows = first.rows;
    const int cols = first.cols;
    const int half = first.half;
    const int stride = first.stride;
    cv::Mat sum(rows, cols, CV_32FC2);
    std::vector<float> re(stride), im(stride);
    for (int u = 0; u < rows; ++u) {
        cv::Vec2f* out = sum.ptr<cv::Vec2f>(u);
        for (int v = 0; v < half; ++v) {
            const size_t offset = (static_cast<size_t>(u) * half + v) * stride;
            const float* ar = first.re.data() + offset;
            const float* ai = first.im.data() + offset;
            const float* br = second.re.data() + offset;
            const float* bi = second.im.data() + offset;
            for (int c = 0; c < stride; c += kChannelBlock) {
                const ChannelBlock a = blockAt(ar + c), b = blockAt(br + c), ia = blockAt(ai + c), ib = blockAt(bi + c);
                blockAt(re.data() + c) = a * b + ia * ib;
                blockAt(im.data() + c) = ia * b - a * ib;
            }
            float r = 0.0f, i = 0.0f;
            for (int c = 0; c < stride; ++c) {
                r += re[c];
                i += im[c];
            }
            out[v] = cv::Vec2f(r, i);
        }
    }
    for (int u = 0; u < rows; ++u) {
        cv::Vec2f* out = sum.ptr<cv::Vec2f>(u);
        const cv::Vec2f* mirror = sum.ptr<cv::Vec2f>((rows - u) % rows);
        for (int v = half; v < cols; ++v) out[v] = cv::Vec2f(mirror[cols - v][0], -mirror[cols - v][1]);
    }
    return sum;
}
