// Feature maps: the search patch, the sub-pixel patch of the scale search, and the HOG and
// colour-cell extractors with their gray versions.
#include "QuorTracker_CFCT.h"

#include "toolkit/cell_maps.h"
#include "toolkit/hog_rows.h"
#include "toolkit/mexresize.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The sides of a scale sample's window are held to at least one pixel and at most
// kSampledSidesPerFrameSide times the frame's larger side: an extreme scale step (1e-30, 1e30)
// would otherwise ask for a window without pixels, or one of a billion pixels whose corners an
// int cannot hold. The windows of usable steps stay within three frame sides.
constexpr float kSampledSidesPerFrameSide = 8.0f;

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
    const float largestSide = kSampledSidesPerFrameSide * static_cast<float>(std::max({1, frame.cols, frame.rows}));
    const float width = std::clamp(m_tmplSize.width * s, 1.0f, largestSide);
    const float height = std::clamp(s * m_tmplSize.height, 1.0f, largestSide);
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
cv::Mat CQuorTracker_CFCT::get_CHoG_FeatureMap(const cv::Mat& patch) { return colourHogMap(patch, m_curPatchSize); }

cv::Mat CQuorTracker_CFCT::get_GHoG_FeatureMap(const cv::Mat& patch) { return grayHogMap(patch, m_curPatchSize); }

cv::Mat CQuorTracker_CFCT::get_Deep_FeatureMap(const cv::Mat& patch) { return get_CHoG_FeatureMap(patch); }

// Rows 0 to N-1 count the colour ids, then five intensity bins for each of B, G and R. Every
// pixel adds 1 / cellSize^2, so each group of rows sums to 1 in every column.
cv::Mat CQuorTracker_CFCT::get_CNCH_FeatureMap(const cv::Mat& patch) { return colourCellsMap(patch, m_curPatchSize); }

cv::Mat CQuorTracker_CFCT::get_GH_FeatureMap(const cv::Mat& patch) { return grayCellsMap(patch, m_curPatchSize); }

// 31 HOG features per inner cell; see toolkit/hog_rows.h.
cv::Mat CQuorTracker_CFCT::colourHogMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() != 3) return grayHogMap(patch, grid);
    return hogFeatureRows(patch, m_cellSize, grid);
}

cv::Mat CQuorTracker_CFCT::grayHogMap(const cv::Mat& patch, stPatchSize& grid) const {
    return hogFeatureRows(RectTools::grayOf(patch), m_cellSize, grid);
}

cv::Mat CQuorTracker_CFCT::colourCellsMap(const cv::Mat& patch, stPatchSize& grid) const {
    if (patch.channels() != 3) return grayCellsMap(patch, grid);
    return colourCellMap(patch, m_cellSize, m_cellAreaInv, m_pRgb2Id, m_cnColours.rows, m_CH_Table, grid);
}

cv::Mat CQuorTracker_CFCT::grayCellsMap(const cv::Mat& patch, stPatchSize& grid) const {
    return grayCellMap(RectTools::grayOf(patch), m_cellSize, m_cellAreaInv, m_CH_Table, grid);
}

// Every extractor this class registers has a version that returns its grid; null for any other.
CQuorTracker_CFCT::GridFeatureFunc CQuorTracker_CFCT::gridVersionOf(FeatureFunc extract) {
    if (extract == &CQuorTracker_CFCT::get_CHoG_FeatureMap || extract == &CQuorTracker_CFCT::get_Deep_FeatureMap) {
        return &CQuorTracker_CFCT::colourHogMap;
    }
    if (extract == &CQuorTracker_CFCT::get_GHoG_FeatureMap) return &CQuorTracker_CFCT::grayHogMap;
    if (extract == &CQuorTracker_CFCT::get_CNCH_FeatureMap) return &CQuorTracker_CFCT::colourCellsMap;
    if (extract == &CQuorTracker_CFCT::get_GH_FeatureMap) return &CQuorTracker_CFCT::grayCellsMap;
    return nullptr;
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
