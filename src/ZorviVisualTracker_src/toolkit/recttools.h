#pragma once
// Sub-window cutting and gray conversion shared by the trackers' feature extraction.

#include <opencv2/core.hpp>

namespace RectTools {

// The image inside window, always window.width x window.height (an empty matrix for a window
// without area), of the image's type. The part of the window outside the image is filled by
// borderType (a cv::copyMakeBorder rule, value 0), using only the image's own pixels. A window
// wholly inside the image comes back as a view that shares the image's buffer.
//
// A window that misses the image on an axis is first moved into the image, keeping its size:
// a coordinate v with image extent E and window extent s becomes 0 when v < 0 and E - s when
// v >= E - s - 1. When the moved window still does not fit (it is larger than the image) the
// rest is filled by borderType as well. An empty image gives a zero-filled window.
cv::Mat subwindow(const cv::Mat& image, const cv::Rect& window, int borderType);

// A one-channel image as it is (sharing its buffer), else its gray conversion from BGR or BGRA,
// of the image's depth.
cv::Mat grayOf(const cv::Mat& image);

// The image as one-channel 32-bit float gray, 0..1 (BGR weighted by OpenCV's BGR-to-gray
// conversion; a one-channel image is only scaled). The caller's pixels are left unchanged.
cv::Mat getGrayImage(cv::Mat image);

// The correlation trackers' clamps of their float box on a frame of frameSize, keeping its
// size; each test sees the values the previous one left. Before the detection a box that left
// the frame comes back to overlap it by one pixel, or to start on its second-last pixel, so
// that the search patch still meets the frame; after the move the limits are two pixels and
// the last pixel.
void clampBeforeDetection(cv::Rect_<float>& box, const cv::Size& frameSize);
void clampAfterMove(cv::Rect_<float>& box, const cv::Size& frameSize);

// box moved, keeping its size, by the least amount that leaves at least one of its pixels on a
// frame of frameSize. The trackers' clamps work on float boxes: on a frame one pixel across, or
// for a box about a pixel wide once rounded, the box they report could lie just beside the
// frame. A box without area is returned as it is.
cv::Rect touchingFrame(const cv::Rect& box, const cv::Size& frameSize);

}  // namespace RectTools
