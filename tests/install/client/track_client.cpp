// Tracks a textured square moving over a cluttered background through the public interface
// alone, and exits with 0 when the boxes follow it.

#include <IZorviVisualTracker.h>
#include <contentaware/ContentAwareTracker.h>
#include <kcf/CorrelationTracker.h>
#include <kcf/kcftracker.h>
#include <staple/EnSCF.h>
#include <staple/StapleTracker.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <vector>

namespace {

const cv::Size kFrameSize(320, 240);
const cv::Size kTargetSize(48, 40);
const int kFrameCount = 40;

// The square moves 4 pixels right and 2 down per frame. In the last frame, 39, it lies at (216,
// 148) and ends at (264, 188), still inside 320 x 240; more frames or a larger step must keep it
// inside, or taking the view in makeSequence fails.
cv::Rect targetAt(int frame) { return {60 + 4 * frame, 70 + 2 * frame, kTargetSize.width, kTargetSize.height}; }

std::vector<cv::Mat> makeSequence() {
    cv::RNG rng(7);
    cv::Mat background(kFrameSize, CV_8UC3);
    rng.fill(background, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(background, background, cv::Size(0, 0), 3.0);
    cv::Mat target(kTargetSize, CV_8UC3, cv::Scalar(30, 30, 30));
    // One draw per statement, so that every compiler draws the same blobs (in the order that
    // g++ gave the draws of one argument list: last argument first).
    for (int i = 0; i < 12; ++i) {
        const int green = rng.uniform(0, 256);
        const int blue = rng.uniform(0, 256);
        const int radius = rng.uniform(3, 9);
        const int y = rng.uniform(0, kTargetSize.height);
        const int x = rng.uniform(0, kTargetSize.width);
        cv::circle(target, cv::Point(x, y), radius, cv::Scalar(blue, green, 255), cv::FILLED);
    }
    cv::rectangle(target, cv::Rect(cv::Point(0, 0), kTargetSize), cv::Scalar(255, 255, 255), 3);

    std::vector<cv::Mat> frames;
    for (int f = 0; f < kFrameCount; ++f) {
        cv::Mat frame = background.clone();
        target.copyTo(frame(targetAt(f)));
        frames.push_back(frame);
    }
    return frames;
}

// Intersection over union: 1 for equal boxes, 0 for disjoint ones. A 48 x 40 box that is 4 pixels
// off sideways gives 1760 / 2080, about 0.85.
double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    // Two empty boxes have no union, and count as no overlap instead of dividing by zero.
    return uni > 0 ? inter / uni : 0.0;
}

// The same sequence through a tracker class constructed by the client.
template <class Tracker>
double clientTrackerMeanOverlap(const std::vector<cv::Mat>& frames) {
    Tracker tracker;
    cv::Rect box = targetAt(0);
    tracker.init(frames[0], box);
    double overlapSum = 0.0;
    for (int f = 1; f < kFrameCount; ++f) {
        // The box is never reset to the true position, so drift carries on and lowers the mean.
        tracker.processFrame(frames[f], box);
        overlapSum += overlap(box, targetAt(f));
    }
    // Frame 0 only initialises the tracker, which leaves 39 scored frames.
    return overlapSum / (kFrameCount - 1);
}

// Prints the mean overlap of a tracker class on the sequence and tells whether it follows the target.
template <class Tracker>
bool clientTrackerFollows(const char* name, const std::vector<cv::Mat>& frames) {
    const double meanOverlap = clientTrackerMeanOverlap<Tracker>(frames);
    std::printf("%s mean overlap %.3f\n", name, meanOverlap);
    // A box left at its start would miss the target entirely from frame 12 on, when the shift
    // reaches the 48 pixel width, and so fall far below this bound.
    return meanOverlap > 0.8;
}

}  // namespace

int main() {
    std::vector<cv::Mat> frames = makeSequence();
    IZorviVisTracker* tracker = fnCreateZorviVisTracker(KCF);
    cv::Rect box = targetAt(0);
    tracker->init(frames[0], box);
    // Zeroed first, so a call that fills in nothing is caught by the check below.
    stCFTrackParam thresholds{};
    tracker->GetTrackParam(&thresholds);
    if (!(thresholds.lostThreshold > 0.0f)) {
        std::printf("the correlation tracker's thresholds did not come back\n");
        return 1;
    }

    double overlapSum = 0.0;
    for (int f = 1; f < kFrameCount; ++f) {
        tracker->processRGBFrame(frames[f], box);
        overlapSum += overlap(box, targetAt(f));
    }
    // Takes the pointer's address so that it can be cleared; the check after the mean relies on
    // that.
    fnReleaseZorviVisTracker(&tracker);

    const double meanOverlap = overlapSum / (kFrameCount - 1);
    std::printf("mean overlap %.3f\n", meanOverlap);
    if (tracker != nullptr) {
        std::printf("release left the pointer set\n");
        return 1;
    }
    // Written as a negation so that a NaN mean fails too.
    if (!(meanOverlap > 0.9)) return 1;

    if (!clientTrackerFollows<KCFTracker>("KCFTracker", frames)) return 1;
    if (!clientTrackerFollows<CStapleTracker>("CStapleTracker", frames)) return 1;
    if (!clientTrackerFollows<CCorrelationTracker>("CCorrelationTracker", frames)) return 1;
    if (!clientTrackerFollows<CEnSCF>("CEnSCF", frames)) return 1;
    return clientTrackerFollows<CContentAwareTracker>("CContentAwareTracker", frames) ? 0 : 1;
}
