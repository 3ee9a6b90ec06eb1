#include "toolkit/mexresize.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

int interpolationFor(const cv::Mat& src, cv::Size size, const char* method) {
    if (method == nullptr) return cv::INTER_LINEAR;
    if (std::strcmp(method, "auto") == 0) return size.width > src.cols ? cv::INTER_LINEAR : cv::INTER_AREA;
    if (std::strcmp(method, "nearest") == 0) return cv::INTER_NEAREST;
    if (std::strcmp(method, "linear") == 0) return cv::INTER_LINEAR;
    if (std::strcmp(method, "antialias") == 0) return cv::INTER_AREA;
    return cv::INTER_LINEAR;
}

}  // namespace

void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) {
    cv::resize(src, dst, size, 0, 0, interpolationFor(src, size, method));
}
