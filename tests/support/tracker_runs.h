#pragma once
// Runs a tracker over a sequence the way the end-to-end tests do: an init on the first frame,
// then one processFrame a frame.

#include "support/sequence_generator.h"

#include <omp.h>
#include <opencv2/core.hpp>

#include <vector>

namespace zorvi_test {

// The boxes from the second frame on; each frame gets a box the tracker has to overwrite, and
// its peaks go to `peaks` where one is given.
template <class Tracker>
std::vector<cv::Rect2f> trackFrames(Tracker& tracker, const std::vector<cv::Mat>& frames, cv::Rect first,
                                    std::vector<float>* peaks = nullptr) {
    tracker.init(frames[0], first);
    std::vector<cv::Rect2f> boxes;
    for (size_t i = 1; i < frames.size(); ++i) {
        cv::Rect box(-1, -1, -1, -1);
        const float peak = tracker.processFrame(frames[i], box);
        if (peaks) peaks->push_back(peak);
        boxes.emplace_back(box);
    }
    return boxes;
}

// The same over a generated sequence, from its first true box.
template <class Tracker>
std::vector<cv::Rect2f> trackSequence(Tracker& tracker, const GeneratedSequence& seq,
                                      std::vector<float>* peaks = nullptr) {
    return trackFrames(tracker, seq.frames, seq.truthRect(0), peaks);
}

// A generated sequence and what following its target means there: the mean overlap after the
// first frame, and the range of the last box's width over the first true width.
struct GeneratedCase {
    const char* name;
    SequenceSpec spec;
    double minOverlap;
    float minSizeRatio, maxSizeRatio;
};

// Expects the boxes reported from the second frame on to overlap the truth by more than
// minOverlap on average, and the last box's width over the first true width to lie in
// [minSizeRatio, maxSizeRatio].
void expectFollowsTheTarget(const std::vector<cv::Rect2f>& boxes, const GeneratedSequence& seq, double minOverlap,
                            float minSizeRatio, float maxSizeRatio);

// The boxes and peaks of one run, to compare runs on thread teams of different sizes.
struct TrackedSteps {
    std::vector<cv::Rect2f> boxes;
    std::vector<float> peaks;
};

// A new Tracker over the sequence on a team of `threads`; one thread again afterwards.
template <class Tracker>
TrackedSteps trackOnThreads(int threads, const GeneratedSequence& seq) {
    omp_set_num_threads(threads);
    Tracker tracker;
    TrackedSteps steps;
    steps.boxes = trackSequence(tracker, seq, &steps.peaks);
    omp_set_num_threads(1);
    return steps;
}

}  // namespace zorvi_test
