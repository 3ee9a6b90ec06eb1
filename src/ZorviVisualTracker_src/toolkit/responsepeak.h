#pragma once
// Where a correlation response peaks, refined to a fraction of a cell by a parabola through the
// maximum and its two neighbours on each axis.

#include <opencv2/core.hpp>

// Offset from the middle sample of the vertex of the parabola through left, centre and right
// (one cell apart); 0 where the three leave it no curvature.
float parabolicPeakOffset(float left, float centre, float right);

// Displacement of the response maximum (the first in row-major order) from (cols / 2,
// rows / 2), where a target that did not move peaks in a response that is not rearranged. Each
// axis is refined where the maximum has a neighbour on both sides; peak receives the maximum.
cv::Point2f parabolicPeakDisplacement(const cv::Mat& response, float& peak);
