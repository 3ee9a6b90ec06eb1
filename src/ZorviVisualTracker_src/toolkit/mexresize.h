#pragma once
// Resizing by method name, shared by the correlation trackers.

#include <opencv2/core.hpp>

// dst receives src resized to size. The method name is matched exactly: "auto" interpolates
// linearly when the width grows and averages areas otherwise (only widths are compared),
// "nearest", "linear" and "antialias" (area averaging) name their method, and any other name
// interpolates linearly. src and dst may be the same matrix.
void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method);
