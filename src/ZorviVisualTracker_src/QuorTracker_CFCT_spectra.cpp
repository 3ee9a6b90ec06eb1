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

#include <cmath>

namespace {

// Channels are padded to a multiple of this, so that the channel loops have a fixed shape.
constexpr int kChannelBlock = 8;

int paddedChannels(int channels) { return (channels + kChannelBlock - 1) / kChannelBlock * kChannelBlock; }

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
// middle is given), for every channel. The sums run block by block of channels, with the block
// held in registers while the terms stream past.
template <int kBlock>
__attribute__((always_inline)) inline void weightedSumsIn(float* out, const float* start, const float* terms,
                                                          const float* weights, int last, const float* middle,
                                                          float middleWeight, int stride) {
    for (int block = 0; block < stride; block += kBlock) {
        float sum[kBlock];
        for (int k = 0; k < kBlock; ++k) sum[k] = start ? start[block + k] : 0.0f;
        for (int n = 1; n <= last; ++n) {
            const float* term = terms + n * stride + block;
            const float w = weights[n];
            for (int k = 0; k < kBlock; ++k) sum[k] += term[k] * w;
        }
        if (middle) {
            for (int k = 0; k < kBlock; ++k) sum[k] += middle[block + k] * middleWeight;
        }
        for (int k = 0; k < kBlock; ++k) out[block + k] = sum[k];
    }
}

// Blocks of 32 channels where they fit (a HOG or colour-cell member: 31 channels), else of 8.
// Built for AVX2 as well, chosen at load time where the processor has it; both versions
// multiply and add separately, so they give the same sums.
__attribute__((target_clones("avx2", "default"))) void weightedSums(float* out, const float* start, const float* terms,
                                                                    const float* weights, int last, const float* middle,
                                                                    float middleWeight, int stride) {
    if (stride % 32 == 0) {
        weightedSumsIn<32>(out, start, terms, weights, last, middle, middleWeight, stride);
    } else {
        weightedSumsIn<kChannelBlock>(out, start, terms, weights, last, middle, middleWeight, stride);
    }
}

}  // namespace

const CQuorTracker_CFCT::DftTables& CQuorTracker_CFCT::dftTables(int rows, int cols) const {
    if (m_dftTables.rows != rows || m_dftTables.cols != cols) {
        twiddles(cols, m_dftTables.rowCos, m_dftTables.rowSin);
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

// Forward transforms of real planes of one size: along each row into the half spectrum, then
// along each column of that. The intermediate sums live in a buffer the tracker keeps, so that
// a frame's three hundred transforms allocate nothing.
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

    const int rowPairs = (cols - 1) / 2;
    const int colPairs = (rows - 1) / 2;
    const size_t pixelCount = static_cast<size_t>(rows) * cols * stride;
    const size_t rowPairCount = static_cast<size_t>(rowPairs + 1) * stride;
    const size_t colPairCount = static_cast<size_t>(colPairs + 1) * stride;
    m_spectraScratch.resize(pixelCount + 2 * spectrumSize + 2 * rowPairCount + cols + 4 * colPairCount + 4 * stride);
    float* pixels = m_spectraScratch.data();
    float* rowRe = pixels + pixelCount;
    float* rowIm = rowRe + spectrumSize;
    float* evenSum = rowIm + spectrumSize;
    float* oddDiff = evenSum + rowPairCount;
    float* negativeSines = oddDiff + rowPairCount;
    float* evenRe = negativeSines + cols;
    float* evenIm = evenRe + colPairCount;
    float* oddRe = evenIm + colPairCount;
    float* oddIm = oddRe + colPairCount;
    float* cosRe = oddIm + colPairCount;
    float* cosIm = cosRe + stride;
    float* sinRe = cosIm + stride;
    float* sinIm = sinRe + stride;

    // Pixels with the channels side by side: [(y * cols + x) * stride + c]; padding channels 0.
    std::fill(pixels, pixels + pixelCount, 0.0f);
    for (size_t c = 0; c < planes.size(); ++c) {
        for (int y = 0; y < rows; ++y) {
            const float* src = planes[c].ptr<float>(y);
            float* dst = pixels + static_cast<size_t>(y) * cols * stride + c;
            for (int x = 0; x < cols; ++x) dst[x * stride] = src[x];
        }
    }

    // Along the rows: A(y, v) = sum_x p(y, x) e^(-2 pi i v x / cols), v = 0 .. cols / 2.
    for (int y = 0; y < rows; ++y) {
        const float* line = pixels + static_cast<size_t>(y) * cols * stride;
        for (int x = 1; x <= rowPairs; ++x) {
            const float* a = line + x * stride;
            const float* b = line + (cols - x) * stride;
            for (int c = 0; c < stride; ++c) {
                evenSum[x * stride + c] = a[c] + b[c];
                oddDiff[x * stride + c] = a[c] - b[c];
            }
        }
        const float* middle = cols % 2 == 0 ? line + (cols / 2) * stride : nullptr;
        for (int v = 0; v < half; ++v) {
            float* re = rowRe + (static_cast<size_t>(y) * half + v) * stride;
            float* im = rowIm + (static_cast<size_t>(y) * half + v) * stride;
            const float* sines = tables.rowSin.data() + v * cols;
            for (int x = 1; x <= rowPairs; ++x) negativeSines[x] = -sines[x];
            weightedSums(re, line, evenSum, tables.rowCos.data() + v * cols, rowPairs, middle,
                         (v % 2 == 0) ? 1.0f : -1.0f, stride);
            weightedSums(im, nullptr, oddDiff, negativeSines, rowPairs, nullptr, 0.0f, stride);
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
            for (int c = 0; c < stride; ++c) {
                evenRe[y * stride + c] = ar[c] + br[c];
                evenIm[y * stride + c] = ai[c] + bi[c];
                oddRe[y * stride + c] = ar[c] - br[c];
                oddIm[y * stride + c] = ai[c] - bi[c];
            }
        }
        for (int u = 0; u <= rows / 2; ++u) {
            const float* cosines = tables.colCos.data() + u * rows;
            const float* sines = tables.colSin.data() + u * rows;
            const bool even = rows % 2 == 0;
            const float sign = (u % 2 == 0) ? 1.0f : -1.0f;
            weightedSums(cosRe, at(rowRe, 0, v), evenRe, cosines, colPairs, even ? at(rowRe, rows / 2, v) : nullptr,
                         sign, stride);
            weightedSums(cosIm, at(rowIm, 0, v), evenIm, cosines, colPairs, even ? at(rowIm, rows / 2, v) : nullptr,
                         sign, stride);
            weightedSums(sinRe, nullptr, oddRe, sines, colPairs, nullptr, 0.0f, stride);
            weightedSums(sinIm, nullptr, oddIm, sines, colPairs, nullptr, 0.0f, stride);
            float* re = out.re.data() + (static_cast<size_t>(u) * half + v) * stride;
            float* im = out.im.data() + (static_cast<size_t>(u) * half + v) * stride;
            for (int c = 0; c < stride; ++c) {
                re[c] = cosRe[c] + sinIm[c];
                im[c] = cosIm[c] - sinRe[c];
            }
            const int mirror = rows - u;
            if (u == 0 || mirror == u) continue;
            re = out.re.data() + (static_cast<size_t>(mirror) * half + v) * stride;
            im = out.im.data() + (static_cast<size_t>(mirror) * half + v) * stride;
            for (int c = 0; c < stride; ++c) {
                re[c] = cosRe[c] - sinIm[c];
                im[c] = cosIm[c] + sinRe[c];
            }
        }
    }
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
            for (int c = 0; c < stride; ++c) {
                re[c] = ar[c] * br[c] + ai[c] * bi[c];
                im[c] = ai[c] * br[c] - ar[c] * bi[c];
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
