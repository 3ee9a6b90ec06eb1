/*
 * Checks which frames are accepted, how they convert to one or three channels, and which boxes
 * count as meeting a frame. Both tests walk a table of cases. The conversion is asked for by
 * channel count, and its verdict has to agree with isReadableFrame for the same frame.
 */
#include "toolkit/frameinput.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(FrameInput, ReadableFramesAndTheirConversionToTheInitLayout) {
    struct Case {
        const char* name;
        cv::Mat frame;
        bool readable;
        int grayChannels, colourChannels;  // channels of the converted frame for a gray / colour init
    };
    const Case cases[] = {
        {"gray", cv::Mat(4, 5, CV_8UC1, cv::Scalar(9)), true, 1, 3},
        {"BGR", cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)), true, 1, 3},
        {"BGRA", cv::Mat(4, 5, CV_8UC4, cv::Scalar(1, 2, 3, 4)), true, 1, 3},
        {"empty", cv::Mat(), false, 0, 0},
        {"two channels", cv::Mat(4, 5, CV_8UC2), false, 0, 0},
        {"16-bit", cv::Mat(4, 5, CV_16UC3), false, 0, 0},
        {"float", cv::Mat(4, 5, CV_32FC1), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isReadableFrame(c.frame), c.readable);
        cv::Mat gray, colour;
        EXPECT_EQ(toFrameLayout(c.frame, 1, gray), c.readable);
        EXPECT_EQ(toFrameLayout(c.frame, 3, colour), c.readable);
        if (!c.readable) {
            // Both outputs start empty, so this shows that a refused frame leaves nothing half
            // converted behind.
            EXPECT_TRUE(gray.empty() && colour.empty());
            continue;
        }
        EXPECT_EQ(gray.channels(), c.grayChannels);
        EXPECT_EQ(colour.channels(), c.colourChannels);
        EXPECT_EQ(gray.size(), c.frame.size());
        EXPECT_EQ(colour.size(), c.frame.size());
    }
    // A frame already in the layout is passed on, not copied.
    const cv::Mat bgr(4, 5, CV_8UC3);
    cv::Mat out;
    ASSERT_TRUE(toFrameLayout(bgr, 3, out));
    EXPECT_EQ(out.data, bgr.data);
}

TEST(FrameInput, BoxesMeetTheFrameWithinTheFloatGeometry) {
    const cv::Size frame(640, 480);
    struct Case {
        cv::Rect box;
        bool meets;
    };
    // Overlap alone is not enough. The box starting at -(2^24) - 1 reaches column 8, yet is
    // refused: a float holds consecutive integers only up to 2^24, so that left edge would be
    // rounded. {0, 0, INT_MAX, INT_MAX} covers the frame and its edges fit an int, but they too
    // lie beyond that range.
    const Case cases[] = {
        {{10, 10, 50, 40}, true},
        {{-30, -20, 50, 40}, true},         // partly outside
        {{-100, -100, 1000, 1000}, true},   // larger than the frame
        {{639, 479, 1, 1}, true},
        {{640, 10, 5, 5}, false},           // right of the frame
        {{10, 480, 5, 5}, false},           // below it
        {{-50, 10, 50, 5}, false},          // ends at its left edge
        {{10, 10, 0, 5}, false},
        {{10, 10, 5, -1}, false},
        {{INT_MAX - 5, 10, 10, 10}, false},  // the right edge overflows an int
        {{-(1 << 24) - 1, 0, (1 << 24) + 10, 10}, false},
        {{0, 0, INT_MAX, INT_MAX}, false},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(boxMeetsFrame(c.box, frame), c.meets) << c.box;
}

}  // namespace
