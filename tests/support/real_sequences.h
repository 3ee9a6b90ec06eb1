#pragma once
// The real benchmark sequences beside the project (../shared/data/sequences), and overlap.
//
// Tests that need them call ZORVI_REQUIRE_SEQUENCE, which skips the test with a clear
// message when the data folder is absent. ZORVI_DATA_DIR in the environment overrides the
// folder chosen at configure time.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zorvi_test {

struct RealSequence {
    std::string name;
    std::vector<std::string> framePaths;  // sorted, first frame first
    std::vector<cv::Rect2f> truth;        // one box per frame, x,y,w,h

    size_t size() const { return std::min(framePaths.size(), truth.size()); }
    // The frame as stored (IMREAD_UNCHANGED keeps gray sequences one-channel), or as asked.
    cv::Mat frame(size_t index, int imreadFlags = -1) const;
    // The first frames as stored, at most count of them: a run cut to a few hundred frames.
    std::vector<cv::Mat> firstFrames(size_t count) const;
    cv::Rect truthRect(size_t index) const;  // rounded to whole pixels
};

std::string sharedDataDir();
std::optional<RealSequence> loadRealSequence(const std::string& name);

// Intersection over union; 0 when either box is empty.
double overlap(const cv::Rect2f& a, const cv::Rect2f& b);
double meanOverlap(const std::vector<cv::Rect2f>& boxes, const std::vector<cv::Rect2f>& truth);
// The mean overlap of the boxes a tracker reported from the second frame on with the truth of
// those frames.
double meanOverlapAfterFirst(const std::vector<cv::Rect2f>& boxes, const std::vector<cv::Rect2f>& truth);

}  // namespace zorvi_test

#define ZORVI_REQUIRE_SEQUENCE(var, name)                                                   \
    std::optional<zorvi_test::RealSequence> var##_loaded = zorvi_test::loadRealSequence(name); \
    if (!var##_loaded) {                                                                    \
        GTEST_SKIP() << "sequence '" << (name) << "' not found under "                    \
                     << zorvi_test::sharedDataDir() << "/sequences: shared data absent";    \
    }                                                                                       \
    const zorvi_test::RealSequence& var = *var##_loaded
