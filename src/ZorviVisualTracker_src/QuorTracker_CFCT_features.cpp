// Feature maps: the search patch, the sub-pixel patch of the scale search, and the HOG and
// colour-cell extractors with their gray versions.
#include "QuorTracker_CFCT.h"

#include "toolkit/hogfeatures.h"
#include "toolkit/mexresize.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

cv::Mat toGray(const cv::Mat& patch) {
    if (patch.channels() == 1) return patch;
    cv::Mat gray;
    cv::cvtColor(patch, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Bilinear weights in units of 1/256 for the fractions (u, t), summing to exactly 256: the
// rounding remainder goes to the largest weight.
struct SubpixelWeights {
    int topLeft, topRight, bottomLeft, bottomRight;
};

SubpixelWeights subpixelWeights(float u, float t) {
    SubpixelWeights w;
    w.topLeft = static_cast<int>((1.0f - u) * (1.0f - t) * 256.0f);
    w.topRight = static_cast<int>(u * (1.0f - t) * 256.0f);
    w.bottomLeft = static_cast<int>((1.0f - u) * t * 256.0f);
    w.bottomRight = static_cast<int>(u * t * 256.0f);
    const int remainder = 256 - (w.topLeft + w.topRight + w.bottomLeft + w.bottomRight);
    int& topWinner = w.topLeft > w.topRight ? w.topLeft : w.topRight;
    int& bottomWinner = w.bottomLeft > w.bottomRight ? w.bottomLeft : w.bottomRight;
    (topWinner > bottomWinner ? topWinner : bottomWinner) += remainder;
    return w;
}

// One run of bytes of a row interpolated between the rows top and bottom, each byte with the
// byte one pixel on. Built for AVX2 as well, chosen at load time where the processor has it:
// integer sums, the same either way, twice as many bytes per instruction.
__attribute__((target_clones("avx2", "default"))) void blendRun(const uchar* top, const uchar* bottom, int run,
                                                                 int bytesPerPixel, const SubpixelWeights& w,
                                                                 uchar* dst) {
    for (int i = 0; i < run; ++i) {
        dst[i] = static_cast<uchar>((w.topLeft * top[i] + w.topRight * top[i + bytesPerPixel] +
                                     w.bottomRight * bottom[i + bytesPerPixel] + w.bottomLeft * bottom[i]) >>
                                    8);
    }
}

// Interpolates every byte of a pixel on its own: for 8-bit frames, every channel. The byte
// count is a template argument for the usual frames, so that the inner loops unroll; a window
// whose columns lie inside the frame reads each row as one run, which vectorises.
template <int kFixedBytes>
void interpolateRows(const cv::Mat& frame, cv::Mat& out, int ix, int iy, const SubpixelWeights& w) {
    const int bytesPerPixel = kFixedBytes > 0 ? kFixedBytes : static_cast<int>(frame.elemSize());
    const bool columnsInside = ix >= 0 && ix + out.cols < frame.cols;
    std::vector<int> left, right;
    if (!columnsInside) {
        left.resize(out.cols);
        right.resize(out.cols);
        for (int c = 0; c < out.cols; ++c) {
            left[c] = std::min(std::max(ix + c, 0), frame.cols - 1) * bytesPerPixel;
            right[c] = std::min(std::max(ix + c + 1, 0), frame.cols - 1) * bytesPerPixel;
        }
    }
    for (int r = 0; r < out.rows; ++r) {
        const uchar* top = frame.ptr<uchar>(std::min(std::max(iy + r, 0), frame.rows - 1));
        const uchar* bottom = frame.ptr<uchar>(std::min(std::max(iy + r + 1, 0), frame.rows - 1));
        uchar* dst = out.ptr<uchar>(r);
        if (columnsInside) {
            blendRun(top + ix * bytesPerPixel, bottom + ix * bytesPerPixel, out.cols * bytesPerPixel, bytesPerPixel, w,
                     dst);
            continue;
        }
        for (int c = 0; c < out.cols; ++c) {
            const uchar* tl = top + left[c];
            const uchar* tr = top + right[c];
            const uchar* bl = bottom + left[c];
            const uchar* br = bottom + right[c];
            for (int b = 0; b < bytesPerPixel; ++b) {
                *dst++ = static_cast<uchar>(
                    (w.topLeft * tl[b] + w.topRight * tr[b] + w.bottomRight * br[b] + w.bottomLeft * bl[b]) >> 8);
            }
        }
    }
}

}  // namespace

std::vector<cv::Mat> CQuorTracker_CFCT::get_Img_Features(const cv::Mat& frame, float scale, bool recordSizes) {
    const float s = scale * m_scale;
    const int width = static_cast<int>(m_tmplSize.width * s);
    const int height = static_cast<int>(m_tmplSize.height * s);
    const int x = static_cast<int>(m_roi.x + m_roi.width * 0.5f - static_cast<float>(width / 2));
    const int y = static_cast<int>(m_roi.y + m_roi.height * 0.5f - static_cast<float>(height / 2));
    // Replicates the frame's edge where the window leaves the frame.
    cv::Mat patch = RectTools::subwindow(frame, cv::Rect(x, y, width, height), cv::BORDER_REPLICATE);
    if (patch.size() != m_tmplSize) mexResize(patch, patch, m_tmplSize, "auto");

    if (recordSizes) m_patchSizes.clear();
    std::vector<cv::Mat> features;
    features.reserve(m_featureFuncs.size());
    for (FeatureFunc extract : m_featureFuncs) {
        features.push_back((this->*extract)(patch));
        if (recordSizes) m_patchSizes.push_back(m_curPatchSize);
    }
    return features;
}

void CQuorTracker_CFCT::mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) {
    ::mexResize(src, dst, size, method);
}

// The integer part is taken with floor, so that a window left of or above the frame keeps its
// fraction on the correct side.
cv::Mat CQuorTracker_CFCT::get_Rect_subpixel(const cv::Mat& frame, cv::Rect_<float> window) {
    const int ix = static_cast<int>(std::floor(window.x));
    const int iy = static_cast<int>(std::floor(window.y));
    const int rows = static_cast<int>(window.height);
    const int cols = static_cast<int>(window.width);
    if (frame.empty() || rows <= 0 || cols <= 0) return cv::Mat(0, 0, frame.type());

    cv::Mat out(rows, cols, frame.type());
    const SubpixelWeights weights = subpixelWeights(window.x - ix, window.y - iy);
    switch (frame.elemSize()) {
        case 1:
            interpolateRows<1>(frame, out, ix, iy, weights);
            break;
        case 3:
            interpolateRows<3>(frame, out, ix, iy, weights);
            break;
        default:
            interpolateRows<0>(frame, out, ix, iy, weights);
            break;
    }
    return out;
}

cv::Mat CQuorTracker_CFCT::scalePatch(const cv::Mat& frame, float scale) {
    const float s = scale * m_scale;
    const float width = m_tmplSize.width * s;
    const float height = s * m_tmplSize.height;
    const float centreX = static_cast<float>(m_roi.x + m_roi.width * 0.5);
    const float centreY = static_cast<float>(m_roi.y + m_roi.height * 0.5);
    const cv::Rect_<float> window(static_cast<float>(centreX - width * 0.5), static_cast<float>(centreY - height * 0.5),
                                  width, height);
    cv::Mat patch = get_Rect_subpixel(frame, window);
    if (patch.size() != m_tmplSize) mexResize(patch, patch, m_tmplSize, "auto");
    return patch;
}

cv::Mat CQuorTracker_CFCT::get_ScaleFeatures(const cv::Mat& frame, float scale, int member) {
    if (!hasMember(member)) return cv::Mat();
    return (this->*m_featureFuncs[member])(scalePatch(frame, scale));
}

// Only three-channel patches are read in colour; every other patch goes through its gray
// conversion.
cv::Mat CQuorTracker_CFCT::get_CHoG_FeatureMap(const cv::Mat& patch) {
    if (patch.channels() != 3) return get_GHoG_FeatureMap(patch);
    return hogFeatureMap(patch);
}

cv::Mat CQuorTracker_CFCT::get_GHoG_FeatureMap(const cv::Mat& patch) { return hogFeatureMap(toGray(patch)); }

cv::Mat CQuorTracker_CFCT::get_Deep_FeatureMap(const cv::Mat& patch) { return get_CHoG_FeatureMap(patch); }

// 31 features per cell (18 contrast-sensitive and 9 contrast-insensitive orientations, 4
// texture values), one ring of cells fewer than the patch holds.
cv::Mat CQuorTracker_CFCT::hogFeatureMap(const cv::Mat& image) {
    return hogFeatureRows(image, m_cellSize, m_curPatchSize);
}

namespace {

// Whether the cell maps can be kept as pixel counts: when the pixels' weight is a power of two
// (the cell side is), every partial sum of it is a whole multiple of it, held exactly, so a
// count times the weight is the float sum of that many weights, to the bit. Other weights are
// added pixel by pixel.
bool sumsAreCounts(float weight) {
    int exponent = 0;
    return std::frexp(weight, &exponent) == 0.5f;
}

// A cell map of binCount rows and cells columns, counted or summed. Every pixel of the grid, row
// after row, adds to the bins that binOffsets gives it (offsets of rows of the map, that is
// bin * cells), so each bin of each cell receives its pixels in the same order either way.
// binOffsets(row, x, offsets) writes kBinsPerPixel offsets for pixel x of the row.
// kFixedK > 0 fixes the cell side (the trackers' 4), so that the loop over a cell's row unrolls.
template <int kBinsPerPixel, int kFixedK, typename BinOffsets>
void fillCellMap(const cv::Mat& patch, int runtimeK, float weight, BinOffsets binOffsets, cv::Mat& features) {
    const int k = kFixedK > 0 ? kFixedK : runtimeK;
    const int cells = features.cols;
    const int cols = cells == 0 ? 0 : std::max(0, patch.cols / k - 2);
    const int rows = cols == 0 ? 0 : cells / cols;
    auto scan = [&](auto* sums, auto step) {
        for (int y = k; y < (rows + 1) * k; ++y) {
            const uchar* row = patch.ptr<uchar>(y);
            auto* cellSums = sums + (y / k - 1) * cols;
            for (int cx = 0; cx < cols; ++cx, ++cellSums) {
                for (int px = 0; px < k; ++px) {
                    int offsets[kBinsPerPixel];
                    binOffsets(row, (cx + 1) * k + px, offsets);
                    for (int i = 0; i < kBinsPerPixel; ++i) cellSums[offsets[i]] += step;
                }
            }
        }
    };
    if (sumsAreCounts(weight)) {
        std::vector<int> counts(static_cast<size_t>(features.rows) * cells, 0);
        scan(counts.data(), 1);
        const int* count = counts.data();
        for (int bin = 0; bin < features.rows; ++bin, count += cells) {
            float* out = features.ptr<float>(bin);
            for (int cell = 0; cell < cells; ++cell) out[cell] = static_cast<float>(count[cell]) * weight;
        }
    } else {
        features.setTo(0);
        scan(features.ptr<float>(), weight);
    }
}

template <int kBinsPerPixel, typename BinOffsets>
void fillCellMap(const cv::Mat& patch, int k, float weight, BinOffsets binOffsets, cv::Mat& features) {
    if (k == 4) {
        fillCellMap<kBinsPerPixel, 4>(patch, k, weight, binOffsets, features);
    } else {
        fillCellMap<kBinsPerPixel, 0>(patch, k, weight, binOffsets, features);
    }
}

}  // namespace

// Rows 0 to N-1 count the colour ids, then five intensity bins for each of B, G and R. Every
// pixel adds 1 / cellSize^2, so each group of rows sums to 1 in every column.
cv::Mat CQuorTracker_CFCT::get_CNCH_FeatureMap(const cv::Mat& patch) {
    if (patch.channels() != 3) return get_GH_FeatureMap(patch);
    const int k = m_cellSize;
    const int rows = std::max(0, patch.rows / k - 2);
    const int cols = std::max(0, patch.cols / k - 2);
    const int idRows = m_cnColours.rows;
    m_curPatchSize = {rows, cols, idRows + 15};
    cv::Mat features(idRows + 15, rows * cols, CV_32F);

    // Map rows by colour id and, per byte of B, G and R, by intensity bin.
    const int cells = rows * cols;
    std::vector<int> idOffset(256), blueOffset(256), greenOffset(256), redOffset(256);
    for (int v = 0; v < 256; ++v) {
        idOffset[v] = v * cells;
        blueOffset[v] = (idRows + m_CH_Table[v]) * cells;
        greenOffset[v] = (idRows + 5 + m_CH_Table[v]) * cells;
        redOffset[v] = (idRows + 10 + m_CH_Table[v]) * cells;
    }
    const uint8_t* rgb2Id = m_pRgb2Id;
    auto binOffsets = [&](const uchar* row, int x, int* offsets) {
        const uchar* pixel = row + 3 * x;
        const int b = pixel[0], g = pixel[1], r = pixel[2];
        offsets[0] = idOffset[rgb2Id[((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3)]];
        offsets[1] = blueOffset[b];
        offsets[2] = greenOffset[g];
        offsets[3] = redOffset[r];
    };
    fillCellMap<4>(patch, k, m_cellAreaInv, binOffsets, features);
    return features;
}

cv::Mat CQuorTracker_CFCT::get_GH_FeatureMap(const cv::Mat& patch) {
    const cv::Mat gray = toGray(patch);
    const int k = m_cellSize;
    const int rows = std::max(0, gray.rows / k - 2);
    const int cols = std::max(0, gray.cols / k - 2);
    m_curPatchSize = {rows, cols, 5};
    cv::Mat features(5, rows * cols, CV_32F);

    const int cells = rows * cols;
    std::vector<int> binOffset(256);
    for (int v = 0; v < 256; ++v) binOffset[v] = m_CH_Table[v] * cells;
    auto binOffsets = [&](const uchar* row, int x, int* offsets) { offsets[0] = binOffset[row[x]]; };
    fillCellMap<1>(gray, k, m_cellAreaInv, binOffsets, features);
    return features;
}

void CQuorTracker_CFCT::SetFeatureMapComputing2GrayVersion() {
    if (m_bUseHog && hasMember(m_nHogIndex)) m_featureFuncs[m_nHogIndex] = &CQuorTracker_CFCT::get_GHoG_FeatureMap;
    if (m_bUseCN && hasMember(m_nCNIndex)) m_featureFuncs[m_nCNIndex] = &CQuorTracker_CFCT::get_GH_FeatureMap;
    if (m_bUseDeep && hasMember(m_nDeepIndex)) m_featureFuncs[m_nDeepIndex] = &CQuorTracker_CFCT::get_GHoG_FeatureMap;
}

void CQuorTracker_CFCT::SetFeatureMapComputing2ColorVersion() {
    if (m_bUseHog && hasMember(m_nHogIndex)) m_featureFuncs[m_nHogIndex] = &CQuorTracker_CFCT::get_CHoG_FeatureMap;
    if (m_bUseCN && hasMember(m_nCNIndex)) m_featureFuncs[m_nCNIndex] = &CQuorTracker_CFCT::get_CNCH_FeatureMap;
    if (m_bUseDeep && hasMember(m_nDeepIndex)) m_featureFuncs[m_nDeepIndex] = &CQuorTracker_CFCT::get_Deep_FeatureMap;
}
