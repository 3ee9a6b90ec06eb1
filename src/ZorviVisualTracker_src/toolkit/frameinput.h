#pragma once
// The checks that the trackers' init and per-frame calls make on the frames and boxes they are
// given, so that every tracker accepts and refuses the same inputs.

#include <opencv2/core.hpp>

// Whether a frame can be tracked in: not empty, two-dimensional, 8-bit, with 1, 3 or 4 channels.
bool isReadableFrame(const cv::Mat& frame);

// The frame in the layout of an init frame of `channels` channels (1 gray, 3 BGR): the frame
// itself when it has that layout, else a converted copy (gray, BGR and BGRA frames convert).
// False, with out untouched, for a frame that isReadableFrame refuses.
bool toFrameLayout(const cv::Mat& frame, int channels, cv::Mat& out);

// Whether a box has area, meets the frame and lies within the pixel geometry the trackers
// keep in single precision (2^24 pixels from the origin, where a float still holds every whole
// pixel). Boxes partly outside or larger than the frame meet it.
bool boxMeetsFrame(const cv::Rect& box, const cv::Size& frame);
