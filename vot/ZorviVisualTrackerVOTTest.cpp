// ZorviVisualTrackerVOTTest: serves the correlation tracker (method KCF) over TraX, so the
// VOT toolkit can drive it. Takes no arguments; the client that starts it talks to it over
// standard input and output (or the channel TRAX_SOCKET / TRAX_IN / TRAX_OUT name). Always
// exits with status 0: however the session ends, the client has had every reply it asked for.

// <iostream> before the connection object: its initialiser sets up std::cout, which the
// TraX layer flushes while the object is being built.
#include <iostream>

#include "IZorviVisualTracker.h"
#include "vot.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

// The session is open, and the initialisation answered, before main starts.
VOT vot;
IZorviVisTracker* pTracker = nullptr;

namespace {

// Whole pixels, truncated toward zero. Clamped first: a float beyond int's range has no
// int value, and a box a billion pixels away is as lost as any farther one.
int toPixels(float value) {
    constexpr float kLimit = 1e9f;
    return static_cast<int>(std::clamp(value, -kLimit, kLimit));
}

// The toolkit reads confidences in [0, 1); the layer sends a NaN as 0.
float replyConfidence(float peak) {
    return peak > 0.9999f ? 0.9999f : peak;
}

void storeBox(const cv::Rect& box, vot_region* region) {
    region->x = static_cast<float>(box.x);
    region->y = static_cast<float>(box.y);
    region->width = static_cast<float>(box.width);
    region->height = static_cast<float>(box.height);
}

}  // namespace

int main() {
    if (!vot.m_pRegion) return 0;  // no session to serve

    vot_region* region = vot_region_copy(vot.m_pRegion);
    cv::Rect box(toPixels(region->x), toPixels(region->y), toPixels(region->width), toPixels(region->height));
    const char* path = vot.vot_frame();
    cv::Mat frame = cv::imread(path ? path : "", cv::IMREAD_COLOR);
    if (frame.empty()) {
        // Nothing to build a model from: end the session rather than track an empty image.
        vot.vot_quit();
        vot_region_release(&region);
        return 0;
    }

    pTracker = fnCreateZorviVisTracker(KCF);
    pTracker->init(frame, box);
    while (!vot.vot_end()) {
        path = vot.vot_frame();
        if (!path || !*path) break;
        frame = cv::imread(path, cv::IMREAD_COLOR);
        // An unreadable frame is answered as a lost target; the tracker keeps its model.
        float confidence = 0.0f;
        cv::Rect reported;
        if (!frame.empty()) {
            confidence = pTracker->processRGBFrame(frame, box);
            reported = box;
        }
        storeBox(reported, region);
        vot.vot_report2(region, replyConfidence(confidence));
    }
    fnReleaseZorviVisTracker(&pTracker);
    vot_region_release(&region);
    return 0;
}
