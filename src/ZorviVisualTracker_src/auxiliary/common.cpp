/*
 * Stateless helpers: a plane rotation that rounds to float once per coordinate, and a median found
 * by partial selection instead of a full sort.
 */
#include "auxiliary/common.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cmt {

cv::Point2f rotate(cv::Point2f p, float rad) {
    const double c = std::cos(static_cast<double>(rad));
    const double s = std::sin(static_cast<double>(rad));
    return cv::Point2f(static_cast<float>(p.x * c - p.y * s), static_cast<float>(p.x * s + p.y * c));
}

float median(std::vector<float>& values) {
    if (values.empty()) return std::numeric_limits<float>::quiet_NaN();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    // Only the middle slot is guaranteed sorted: {4, 1, 3, 2} has middle index 2 and yields 3.
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace cmt
