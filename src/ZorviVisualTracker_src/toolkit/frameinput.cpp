/*
 * Stateless input checks: a frame must pass the readability test before its channels are
 * converted, while a box is tested only against the frame's size.
 */
#include "toolkit/frameinput.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace {

// Inclusive limit: 16777216 passes, and 16777217 is the first whole number a float cannot hold.
constexpr long long kLargestBoxCoordinate = 1LL << 24;

}  // namespace

bool isReadableFrame(const cv::Mat& frame) {
    const int channels = frame.channels();
    return !frame.empty() && frame.dims == 2 && frame.depth() == CV_8U && (channels == 1 || channels == 3 || channels == 4);
}

bool toFrameLayout(const cv::Mat& frame, int channels, cv::Mat& out) {
    if (!isReadableFrame(frame)) return false;
    const int given = frame.channels();
    if (given == channels) {
        // Shares the caller's pixels instead of copying them, so a later in-place write to either
        // shows in both.
        out = frame;
    } else if (channels == 1) {
        cv::cvtColor(frame, out, given == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    } else {
        cv::cvtColor(frame, out, given == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    }
    return true;
}

bool boxMeetsFrame(const cv::Rect& box, const cv::Size& frame) {
    // In 64 bits: the right and bottom edges of a box near INT_MAX overflow an int.
    const long long right = static_cast<long long>(box.x) + box.width;
    const long long bottom = static_cast<long long>(box.y) + box.height;
    const bool representable = std::llabs(box.x) <= kLargestBoxCoordinate &&
                               std::llabs(box.y) <= kLargestBoxCoordinate &&
                               std::llabs(right) <= kLargestBoxCoordinate &&
                               std::llabs(bottom) <= kLargestBoxCoordinate;
    // Right and bottom edges are exclusive: x = -10 with width 10 ends at 0 and misses the frame,
    // while width 11 covers column 0.
    return box.width > 0 && box.height > 0 && right > 0 && bottom > 0 && box.x < frame.width &&
           box.y < frame.height && representable;
}
