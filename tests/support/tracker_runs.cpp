/*
 * Judges a tracker's run by its mean overlap with the truth and its final box width.
 */
#include "support/tracker_runs.h"

#include "support/real_sequences.h"

#include <gtest/gtest.h>

namespace zorvi_test {

void expectFollowsTheTarget(const std::vector<cv::Rect2f>& boxes, const GeneratedSequence& seq, double minOverlap,
                            float minSizeRatio, float maxSizeRatio) {
    // Stops here on an empty list, since back() below needs an element.
    ASSERT_FALSE(boxes.empty());
    EXPECT_GT(meanOverlapAfterFirst(boxes, seq.truth), minOverlap);
    const float ratio = boxes.back().width / static_cast<float>(seq.truthRect(0).width);
    EXPECT_GE(ratio, minSizeRatio);
    EXPECT_LE(ratio, maxSizeRatio);
}

}  // namespace zorvi_test
