/*
 * Finds the largest cell of a single-channel float response, shifts it on each axis by the offset
 * of a fitted parabola and returns it measured from the middle cell.
 */
#include "toolkit/responsepeak.h"

float parabolicPeakOffset(float left, float centre, float right) {
    // Samples 0.5, 1.0 and 0.7 give den = 0.8 and an offset of 0.5 * 0.2 / 0.8 = 0.125, towards
    // the larger neighbour.
    const float den = (centre + centre) - right - left;
    if (den == 0.0f) return 0.0f;
    return static_cast<float>(0.5 * (right - left) / den);
}

cv::Point2f parabolicPeakDisplacement(const cv::Mat& response, float& peak) {
    double maxValue = 0.0;
    cv::Point maxAt;
    cv::minMaxLoc(response, nullptr, &maxValue, nullptr, &maxAt);
    peak = static_cast<float>(maxValue);
    cv::Point2f p(static_cast<float>(maxAt.x), static_cast<float>(maxAt.y));
    const int px = maxAt.x;
    const int py = maxAt.y;
    if (px > 0 && px < response.cols - 1) {
        p.x += parabolicPeakOffset(response.at<float>(py, px - 1), peak, response.at<float>(py, px + 1));
    }
    if (py > 0 && py < response.rows - 1) {
        p.y += parabolicPeakOffset(response.at<float>(py - 1, px), peak, response.at<float>(py + 1, px));
    }
    p.x -= static_cast<float>(response.cols / 2);
    p.y -= static_cast<float>(response.rows / 2);
    return p;
}
