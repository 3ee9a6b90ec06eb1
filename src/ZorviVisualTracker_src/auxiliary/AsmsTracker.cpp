#include "auxiliary/AsmsTracker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// Far corner of a box, saturated to the int range so that a huge box cannot overflow.
int farCorner(int origin, int extent) {
    const long long corner = static_cast<long long>(origin) + extent;
    return static_cast<int>(std::clamp<long long>(corner, INT_MIN, INT_MAX));
}

// To single precision, then to the nearest int with halves to the even neighbour.
int nearestInt(double v) {
    return static_cast<int>(std::lrint(static_cast<float>(v)));
}

cv::Rect roundedBox(const BBox& box) {
    return cv::Rect(nearestInt(box.x), nearestInt(box.y), nearestInt(box.width), nearestInt(box.height));
}

}  // namespace

CAsmsTracker::CAsmsTracker() : m_scale(0.0f), m_initialWidth(0), m_initialHeight(0) {}

void CAsmsTracker::init(const cv::Mat& frame, const cv::Rect& box) {
    m_initialWidth = box.width;
    m_initialHeight = box.height;
    init_tracker(frame, box.x, box.y, farCorner(box.x, box.width), farCorner(box.y, box.height));
    m_scale = hasModel() ? 1.0f : 0.0f;
}

void CAsmsTracker::update(const cv::Mat&, const cv::Rect&) {}

float CAsmsTracker::processFrame(const cv::Mat& frame, cv::Rect& box) {
    // A model built by init_tracker alone has no first size to relate to.
    if (!hasModel() || m_initialWidth <= 0 || m_initialHeight <= 0) {
        box = cv::Rect();
        m_scale = 0.0f;
        return m_scale;
    }
    if (!acceptsFrame(frame)) {
        box = roundedBox(m_lastBox);
        m_scale = 0.0f;
        return m_scale;
    }

    const std::unique_ptr<BBox> tracked(track(frame, m_lastBox.x, m_lastBox.y, m_lastBox.x + m_lastBox.width,
                                              m_lastBox.y + m_lastBox.height));
    const double relativeSize = (tracked->height / static_cast<double>(m_initialHeight) +
                                 tracked->width / static_cast<double>(m_initialWidth)) *
                                0.5;
    m_scale = static_cast<float>(relativeSize);
    box = roundedBox(*tracked);
    return m_scale;
}

float CAsmsTracker::getScale() const {
    return m_scale;
}
