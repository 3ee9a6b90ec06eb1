#pragma once
// Small geometric and statistical helpers of the keypoint tracker.

#include <opencv2/core.hpp>

#include <vector>

namespace cmt {

// The point turned by the angle in radians about the origin, computed in double precision;
// a positive angle turns the x axis towards the y axis.
cv::Point2f rotate(cv::Point2f p, float rad);

// The element a full ascending sort would put at position size / 2: the middle value for an
// odd count, the upper of the two middle values for an even one (never their mean). The
// vector is reordered. Empty: quiet NaN.
float median(std::vector<float>& values);

}  // namespace cmt
