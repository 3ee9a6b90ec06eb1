#include "toolkit/mexresize.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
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
// the row loop runs without data-dependent branches.
struct ShareTable {
    int perSample = 0;
    std::vector<int> offsets;   // source byte offset of each share
    std::vector<float> alphas;  // its weight
};

ShareTable shareTable(const std::vector<AreaWeight>& weights, int dstSize, int cn) {
    ShareTable table;
    std::vector<int> counts(dstSize, 0);
    for (const AreaWeight& w : weights) table.perSample = std::max(table.perSample, ++counts[w.dst]);
    table.offsets.assign(static_cast<size_t>(dstSize) * table.perSample, 0);
    table.alphas.assign(table.offsets.size(), 0.0f);
    std::fill(counts.begin(), counts.end(), 0);
    for (const AreaWeight& w : weights) {
        const size_t slot = static_cast<size_t>(w.dst) * table.perSample + counts[w.dst]++;
        table.offsets[slot] = w.src * cn;
        table.alphas[slot] = w.alpha;
    }
    return table;
}

// One source row summed along x into row (size.width * cn samples). Share by share over the
// whole row: each sample still adds its shares in order, and the samples of one pass do not
// wait for each other. The channel count is a template argument for the usual images.
template <int kFixedChannels>
void sumAlongX(const float* pixels, const ShareTable& x, int width, int channels, float* row) {
    const int cn = kFixedChannels > 0 ? kFixedChannels : channels;
    std::fill(row, row + static_cast<size_t>(width) * cn, 0.0f);
    for (int j = 0; j < x.perSample; ++j) {
        for (int dx = 0; dx < width; ++dx) {
            const size_t slot = static_cast<size_t>(dx) * x.perSample + j;
            const float* p = pixels + x.offsets[slot];
            const float alpha = x.alphas[slot];
            for (int c = 0; c < cn; ++c) row[dx * cn + c] += p[c] * alpha;
        }
    }
}

// Area averaging of an 8-bit image by a non-integral factor of at least 1 on both axes, with
// the arithmetic of OpenCV's INTER_AREA (float sums in the same order, rounded to nearest), so
// that the result is the same to the bit. It is faster because the sums run without
// data-dependent branches and a source row shared by two destination rows is summed once.
void shrinkByArea(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    const cv::Mat source = src;  // src may be dst itself: keep its pixels and size past dst.create
    const int cn = source.channels();
    const ShareTable x =
        shareTable(areaWeights(source.cols, size.width, shrinkFactor(source.cols, size.width)), size.width, cn);
    const std::vector<AreaWeight> yWeights =
        areaWeights(source.rows, size.height, shrinkFactor(source.rows, size.height));
    dst.create(size, source.type());

    const int width = size.width * cn;
    std::vector<float> pixels(static_cast<size_t>(source.cols) * cn), row(width), sum(width, 0.0f);
    int rowSource = -1;
    int sumRow = yWeights.empty() ? 0 : yWeights.front().dst;
    for (const AreaWeight& y : yWeights) {
        if (y.src != rowSource) {
            const uchar* s = source.ptr<uchar>(y.src);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = s[i];
            switch (cn) {
                case 1:
                    sumAlongX<1>(pixels.data(), x, size.width, cn, row.data());
                    break;
                case 3:
                    sumAlongX<3>(pixels.data(), x, size.width, cn, row.data());
                    break;
                default:
                    sumAlongX<0>(pixels.data(), x, size.width, cn, row.data());
                    break;
            }
            rowSource = y.src;
        }
        if (y.dst != sumRow) {
            uchar* d = dst.ptr<uchar>(sumRow);
            for (int i = 0; i < width; ++i) {
                d[i] = cv::saturate_cast<uchar>(sum[i]);
                sum[i] = y.alpha * row[i];
            }
            sumRow = y.dst;
        } else {
            for (int i = 0; i < width; ++i) sum[i] += y.alpha * row[i];
        }
    }
    uchar* d = dst.ptr<uchar>(sumRow);
    for (int i = 0; i < width; ++i) d[i] = cv::saturate_cast<uchar>(sum[i]);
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
