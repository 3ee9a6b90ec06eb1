// Patches, the translation feature maps, the Hann window and the Gaussian label, and the
// moves between the circular layout of the Fourier domain and the displacement grid.
#include "staple/StapleTracker.h"

#include "toolkit/fhog.h"
#include "toolkit/fhog_rev.h"
#include "toolkit/hann.h"
#include "toolkit/mexresize.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The integer part of v, saturated to the int range, so that a centre far outside the frame
// cannot overflow the conversion.
int truncatedToInt(double v) {
    return static_cast<int>(std::max(static_cast<double>(INT_MIN), std::min(static_cast<double>(INT_MAX), v)));
}

// The frame's part of a cut of `extent` pixels that starts at `first` (clamped so that at least
// one frame pixel is inside): inside [begin, end), and the margins past the frame's edges.
struct Span {
    int begin, end;
    int before, after;
};

Span spanOf(long long first, int extent, int frameExtent) {
    first = std::max(1LL - extent, std::min(static_cast<long long>(frameExtent) - 1, first));
    const long long last = std::max(first + extent - 1, 0LL);
    Span span;
    span.begin = static_cast<int>(std::max(first, 0LL));
    span.end = static_cast<int>(std::min(last, static_cast<long long>(frameExtent) - 1)) + 1;
    span.before = span.begin - static_cast<int>(first);
    span.after = static_cast<int>(last - span.end + 1);
    return span;
}

cv::Size cutSize(const cv::Size& scaled) { return cv::Size(std::max(scaled.width, 2), std::max(scaled.height, 2)); }

cv::Mat frameArea(const cv::Mat& frame, const Span& x, const Span& y) {
    return frame(cv::Rect(x.begin, y.begin, x.end - x.begin, y.end - y.begin));
}

// Owns a HOG map record until the scope ends, whatever leaves it.
struct FeatureMapRecord {
    CvLSVMFeatureMapCaskade* map = nullptr;
    FeatureMapRecord() = default;
    FeatureMapRecord(const FeatureMapRecord&) = delete;
    FeatureMapRecord& operator=(const FeatureMapRecord&) = delete;
    ~FeatureMapRecord() { freeFeatureMapObject(&map); }
};

// Only a translation patch fills the interior of the cell grid exactly; any other patch would
// read or write past the window and the map.
bool isTranslationPatch(const cv::Mat& patch, const cv::Size& normBgArea, const cv::Mat& window, const cv::Size& grid) {
    const int channels = patch.channels();
    return !patch.empty() && patch.depth() == CV_8U && (channels == 1 || channels == 3) && patch.size() == normBgArea &&
           !window.empty() && window.size() == grid && grid.width >= 3 && grid.height >= 3;
}

// The count of an inclusive range, 0 for a reversed one. Counted in 64 bits: the span of a range
// from near INT_MIN to near INT_MAX overflows an int.
int rangeLength(const cv::Range& range) {
    const long long length = static_cast<long long>(range.end) - range.start + 1;
    return static_cast<int>(std::max(0LL, std::min(length, static_cast<long long>(INT_MAX))));
}

}  // namespace

void CStapleTracker::mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) {
    ::mexResize(src, dst, size, method);
}

void CStapleTracker::getSubwindow(const cv::Mat& frame, cv::Point2f centre, cv::Size model, cv::Size scaled,
                                  cv::Mat& out) {
    const cv::Size s = cutSize(scaled);
    const float cx = centre.x + 1.0f;
    const float cy = centre.y + 1.0f;
    const Span x = spanOf(truncatedToInt(cx - s.width * 0.5), s.width, frame.cols);
    const Span y = spanOf(truncatedToInt(cy - s.height * 0.5), s.height, frame.rows);
    cv::Mat patch = frameArea(frame, x, y);
    if (x.before > 0 || x.after > 0 || y.before > 0 || y.after > 0) {
        // Isolated: the border repeats the frame's own edge even where the frame is a view into a
        // larger image, whose pixels beyond the view are not the caller's.
        cv::copyMakeBorder(patch, patch, y.before, y.after, x.before, x.after,
                           cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    }
    mexResize(patch, out, model, "auto");
}

void CStapleTracker::getSubwindowFloor(const cv::Mat& frame, cv::Point2f centre, cv::Size model, cv::Size scaled,
                                       cv::Mat& out) {
    const cv::Size s = cutSize(scaled);
    const long long x0 = static_cast<long long>(truncatedToInt(centre.x + 1.0f)) - static_cast<int>(s.width * 0.5);
    const long long y0 = static_cast<long long>(truncatedToInt(centre.y + 1.0f)) - static_cast<int>(s.height * 0.5);
    mexResize(frameArea(frame, spanOf(x0, s.width, frame.cols), spanOf(y0, s.height, frame.rows)), out, model, "auto");
}

// A window of one point has nothing to taper: it is 1 rather than 0 / 0.
void CStapleTracker::calculateHann(cv::Size size, cv::Mat& out) {
    if (size.width <= 0 || size.height <= 0) {
        out = cv::Mat();
        return;
    }
    auto hann = [](int length) {
        std::vector<float> w(length, 1.0f);
        if (length < 2) return w;
        for (int i = 0; i < length; ++i) w[i] = static_cast<float>(hannValue(i, length));
        return w;
    };
    const std::vector<float> hx = hann(size.width);
    const std::vector<float> hy = hann(size.height);
    out.create(size, CV_32F);
    for (int r = 0; r < size.height; ++r) {
        float* row = out.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) row[c] = hy[r] * hx[c];
    }
}

void CStapleTracker::get_CHoG_FeatureMap(const cv::Mat& patch, const char*, cv::Mat& out) {
    if (!isTranslationPatch(patch, m_norm_bg_area, m_cf_window, m_cf_response_size)) {
        out = cv::Mat();
        return;
    }
    IplImage header = cvIplImage(patch);
    FeatureMapRecord record;
    const bool built = getFeatureMaps_rev(&header, m_cell_size, &record.map) == FEATURE_MAP_OK &&
                       normalizeAndTruncate_rev(record.map, 0.2f) == FEATURE_MAP_OK &&
                       PCAFeatureMaps_rev(record.map) == FEATURE_MAP_OK;
    if (!built) throw std::bad_alloc();

    const int features = record.map->featuresPerCell;
    const cv::Size grid = m_cf_response_size;
    out = cv::Mat::zeros(grid, CV_32FC(features));
    for (int r = 1; r < grid.height - 1; ++r) {
        const float* window = m_cf_window.ptr<float>(r);
        const float* cells = record.map->cellFeatures + static_cast<size_t>(r - 1) * record.map->cellsX * features;
        float* dst = out.ptr<float>(r);
        for (int c = 1; c < grid.width - 1; ++c) {
            const float* cell = cells + static_cast<size_t>(c - 1) * features;
            float* to = dst + static_cast<size_t>(c) * features;
            for (int f = 0; f < features; ++f) to[f] = cell[f] * window[c];
        }
    }
}

void CStapleTracker::getFeatureMap_SSE(const cv::Mat& patch, const char*, cv::Mat& out) {
    if (!isTranslationPatch(patch, m_norm_bg_area, m_cf_window, m_cf_response_size)) {
        out = cv::Mat();
        return;
    }
    fhog28(out, patch, m_cell_size, 9, 0.2f, false);
    cv::Mat gray = patch;
    if (m_cell_size >= 2) mexResize(patch, gray, m_cf_response_size, "auto");
    if (gray.channels() > 1) cv::cvtColor(gray, gray, cv::COLOR_BGR2GRAY);

    const int channels = out.channels();
    for (int r = 0; r < m_cf_response_size.height; ++r) {
        const uchar* g = gray.ptr<uchar>(r);
        const float* window = m_cf_window.ptr<float>(r);
        float* cell = out.ptr<float>(r);
        for (int c = 0; c < m_cf_response_size.width; ++c, cell += channels) {
            for (int k = 0; k < channels; ++k) cell[k] *= window[c];
            cell[0] = (static_cast<float>(g[c]) * static_cast<float>(1.0 / 255.0) - 0.5f) * window[c];
        }
    }
}

void CStapleTracker::gaussianResponse(cv::Size size, float sigma, cv::Mat& out) {
    const int W = size.width;
    const int H = size.height;
    if (W <= 0 || H <= 0) {
        out = cv::Mat();
        return;
    }
    const int hx = (W - 1) / 2;
    const int hy = (H - 1) / 2;
    cv::Mat X, Y;
    meshgrid(cv::Range(-hx, W - hx - 1), cv::Range(-hy, H - hy - 1), X, Y);
    out = cv::Mat::zeros(H, W, CV_32FC2);
    const float twoSigmaSquared = (sigma * 2.0f) * sigma;
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            const int t = X.at<int>(i, j);
            const int u = Y.at<int>(i, j);
            // The peak is 1 whatever the width, also for a width of 0, where the quotient is 0 / 0.
            const float value =
                t == 0 && u == 0 ? 1.0f : std::exp(-static_cast<float>(t * t + u * u) / twoSigmaSquared);
            out.at<cv::Vec2f>((u + H - 1) % H, (t + W - 1) % W) = cv::Vec2f(value, 0.0f);
        }
    }
}

void CStapleTracker::cropFilterResponse(const cv::Mat& response, cv::Size size, cv::Mat& out) {
    const int R = response.rows;
    const int C = response.cols;
    const int W = size.width;
    const int H = size.height;
    if (response.type() != CV_32F || W <= 0 || H <= 0 || W > C || H > R) {
        out = cv::Mat();
        return;
    }
    const int hx = W / 2;
    const int hy = H / 2;
    cv::Mat cropped(H, W, CV_32F);
    for (int j = -hy; j < H - hy; ++j) {
        const float* src = response.ptr<float>((R + j - 1) % R);
        float* dst = cropped.ptr<float>(j + hy);
        for (int i = -hx; i < W - hx; ++i) dst[i + hx] = src[(C + i - 1) % C];
    }
    out = cropped;
}

void CStapleTracker::matsplit(const cv::Mat& map, std::vector<cv::Mat>& out) {
    const int channels = map.channels();
    if (map.depth() != CV_32F || (channels != 28 && channels != 31)) return;
    const size_t first = out.size();
    for (int k = 0; k < channels; ++k) out.emplace_back(map.rows, map.cols, CV_32FC2);
    for (int r = 0; r < map.rows; ++r) {
        const float* src = map.ptr<float>(r);
        for (int k = 0; k < channels; ++k) {
            cv::Vec2f* dst = out[first + k].ptr<cv::Vec2f>(r);
            for (int c = 0; c < map.cols; ++c) dst[c] = cv::Vec2f(src[c * channels + k], 0.0f);
        }
    }
}

void CStapleTracker::meshgrid(cv::Range xr, cv::Range yr, cv::Mat& X, cv::Mat& Y) {
    const int columns = rangeLength(xr);
    const int rows = rangeLength(yr);
    X.create(rows, columns, CV_32S);
    Y.create(rows, columns, CV_32S);
    for (int i = 0; i < rows; ++i) {
        int* x = X.ptr<int>(i);
        int* y = Y.ptr<int>(i);
        for (int j = 0; j < columns; ++j) {
            x[j] = xr.start + j;
            y[j] = yr.start + i;
        }
    }
}

cv::Mat CStapleTracker::ensure_real(const cv::Mat& complex) {
    cv::Mat real;
    cv::extractChannel(complex, real, 0);
    return real;
}
