/*
 * Exercises the rectangle and image helpers: cutting windows out of an image, converting to gray,
 * and moving boxes back to a frame they have left. Cuts are compared with a pixel-by-pixel model
 * on images whose values encode their position. The tests also fix when a result shares memory
 * with its input, which decides whether writing to it changes the source. The box helpers are
 * checked against tables of expected corners, with sizes unchanged.
 */
#include "toolkit/recttools.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>

namespace {

// Every pixel holds its own position, so a cut shows exactly where each value came from.
cv::Mat positionImage(cv::Size size) {
    // 32-bit values are needed, since row 99, column 99 holds 99099. Positions stay unique while
    // the image is at most 1000 columns wide.
    cv::Mat image(size, CV_32S);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) image.at<int>(y, x) = y * 1000 + x;
    return image;
}

bool sharesBuffer(const cv::Mat& view, const cv::Mat& image) {
    // datastart marks the beginning of the whole buffer, not of the view, so it matches wherever
    // the view begins.
    return view.datastart == image.datastart;
}

// The window at `origin` cut with replicated borders, pixel by pixel.
bool equalsReplicatedCut(const cv::Mat& cut, const cv::Mat& image, cv::Point origin) {
    // The loops follow the size of the cut, so an empty or too small cut would pass. Callers have
    // to check the size first, and both matrices must be CV_32S.
    for (int y = 0; y < cut.rows; ++y) {
        for (int x = 0; x < cut.cols; ++x) {
            const int sy = std::clamp(origin.y + y, 0, image.rows - 1);
            const int sx = std::clamp(origin.x + x, 0, image.cols - 1);
            if (cut.at<int>(y, x) != image.at<int>(sy, sx)) return false;
        }
    }
    return true;
}

struct SubwindowCase {
    const char* name;
    cv::Rect window;
    cv::Point origin;  // where the cut starts in the image (moved for a window that misses it)
    bool view;         // a view into the image rather than a new padded matrix
};

TEST(RectToolsSubwindow, CutsPadsOrMovesEveryWindowToItsOwnSize) {
    const cv::Mat image = positionImage({100, 100});
    // A window that overlaps the image stays where it is and is padded. One that misses it is
    // moved on both axes: 150 becomes 100 - 20 = 80, and a negative x becomes 0 even if only y
    // missed. Near the end, x = 78 is kept but 79 already goes to 80. A window wider than the
    // image lands at 100 - 120 = -20 and still needs padding. With INT_MAX - 5, adding the width
    // would overflow an int.
    const SubwindowCase cases[] = {
        {"inside", {10, 20, 30, 30}, {10, 20}, true},
        {"over the left edge", {-10, 20, 30, 30}, {-10, 20}, false},
        {"over the bottom right corner", {90, 95, 30, 30}, {90, 95}, false},
        {"wholly to the right", {150, 10, 20, 20}, {80, 10}, true},
        {"below, x kept", {78, 150, 20, 20}, {78, 80}, true},
        {"below, x one short of the end moves", {79, 150, 20, 20}, {80, 80}, true},
        {"below, x negative", {-5, 150, 20, 20}, {0, 80}, true},
        {"above and left", {-50, -40, 20, 20}, {0, 0}, true},
        {"far beyond the bottom right", {INT_MAX - 5, INT_MAX - 5, 10, 10}, {90, 90}, true},
        // A window that misses the image and is larger than it is moved and then padded.
        {"right of and wider than the image", {150, 10, 120, 20}, {-20, 10}, false},
        {"left of and taller than the image", {-200, -300, 30, 150}, {0, 0}, false},
        {"covering the image", {-10, -10, 120, 120}, {-10, -10}, false},
    };
    for (const SubwindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat cut = RectTools::subwindow(image, c.window, cv::BORDER_REPLICATE);
        ASSERT_EQ(cut.size(), c.window.size());
        EXPECT_EQ(cut.type(), image.type());
        // Padding needs a new matrix; a window that lies inside, originally or after the move,
        // needs none and stays a view.
        EXPECT_EQ(sharesBuffer(cut, image), c.view);
        EXPECT_TRUE(equalsReplicatedCut(cut, image, c.origin));
    }
}

TEST(RectToolsSubwindow, ViewWritesThroughToTheFrame) {
    cv::Mat frame(50, 50, CV_8UC3, cv::Scalar::all(0));
    // An inside window is no copy, so whoever wants to alter the cut alone has to clone it first.
    cv::Mat view = RectTools::subwindow(frame, {5, 5, 10, 10}, cv::BORDER_REPLICATE);
    view.setTo(cv::Scalar(1, 2, 3));
    EXPECT_EQ(frame.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(frame.at<cv::Vec3b>(4, 4), cv::Vec3b(0, 0, 0));
}

TEST(RectToolsSubwindow, BordersComeFromTheImageEvenWhenItIsAViewOfALargerFrame) {
    const cv::Mat frame = positionImage({100, 100});
    // OpenCV's own border functions may read the parent's pixels around a view. The left columns
    // of the first row must repeat 10010, the view's first pixel, and not show 10005 to 10009 from
    // the frame.
    const cv::Mat image = frame(cv::Rect(10, 10, 50, 50));
    const cv::Mat cut = RectTools::subwindow(image, {-5, 0, 10, 10}, cv::BORDER_REPLICATE);
    EXPECT_TRUE(equalsReplicatedCut(cut, image, {-5, 0}));
}

TEST(RectToolsSubwindow, ConstantRuleFillsWithZero) {
    const cv::Mat image(10, 10, CV_8U, cv::Scalar(7));
    const cv::Mat cut = RectTools::subwindow(image, {-2, 0, 4, 1}, cv::BORDER_CONSTANT);
    // Columns -2 and -1 lie outside and become 0, columns 0 and 1 hold the image's 7. The
    // comparison yields a mask that is nonzero where the two differ.
    EXPECT_EQ(cv::countNonZero(cut != (cv::Mat_<uchar>(1, 4) << 0, 0, 7, 7)), 0);
}

TEST(RectToolsSubwindow, DegenerateInputGivesADefinedResult) {
    // A window without area gives an empty matrix, whereas an empty image still gives the
    // requested size, filled with zeros.
    const cv::Mat image = positionImage({20, 20});
    EXPECT_TRUE(RectTools::subwindow(image, {5, 5, 0, 10}, cv::BORDER_REPLICATE).empty());
    EXPECT_TRUE(RectTools::subwindow(image, {5, 5, 10, -3}, cv::BORDER_REPLICATE).empty());

    const cv::Mat fromEmpty = RectTools::subwindow(cv::Mat(), {0, 0, 8, 6}, cv::BORDER_REPLICATE);
    ASSERT_EQ(fromEmpty.size(), cv::Size(8, 6));
    EXPECT_EQ(cv::countNonZero(fromEmpty), 0);

    const cv::Mat onePixel(1, 1, CV_8UC3, cv::Scalar(9, 8, 7));
    // The window misses the single pixel and is larger than it, so it goes through both the move
    // and the padding.
    const cv::Mat grown = RectTools::subwindow(onePixel, {3, -4, 5, 5}, cv::BORDER_REPLICATE);
    ASSERT_EQ(grown.size(), cv::Size(5, 5));
    EXPECT_EQ(grown.at<cv::Vec3b>(4, 4), cv::Vec3b(9, 8, 7));
}

TEST(RectToolsGrayImage, ScalesOpenCVsGrayToUnitRangeAndKeepsTheCaller) {
    cv::Mat bgr(1, 3, CV_8UC3);
    bgr.at<cv::Vec3b>(0, 0) = {255, 255, 255};
    bgr.at<cv::Vec3b>(0, 1) = {0, 0, 0};
    bgr.at<cv::Vec3b>(0, 2) = {0, 0, 255};
    // A plain assignment would share the pixels and change along with bgr, hiding a write to the
    // caller's image.
    const cv::Mat before = bgr.clone();

    const cv::Mat gray = RectTools::getGrayImage(bgr);
    ASSERT_EQ(gray.type(), CV_32F);
    EXPECT_EQ(gray.at<float>(0, 0), 1.0f);
    EXPECT_EQ(gray.at<float>(0, 1), 0.0f);
    cv::Mat opencvGray;
    cv::cvtColor(before, opencvGray, cv::COLOR_BGR2GRAY);
    // Pure red becomes 76 in 8 bits before scaling. Exact equality needs the same multiplication
    // by 1.0f / 255.0f, as a division by 255 may round differently.
    EXPECT_EQ(gray.at<float>(0, 2), opencvGray.at<uchar>(0, 2) * (1.0f / 255.0f));
    EXPECT_EQ(cv::norm(bgr, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(bgr.type(), CV_8UC3);
}

TEST(RectToolsGrayImage, GrayInputIsOnlyScaled) {
    const cv::Mat gray = (cv::Mat_<uchar>(1, 2) << 0, 51);
    const cv::Mat scaled = RectTools::getGrayImage(gray);
    EXPECT_EQ(scaled.at<float>(0, 1), 51 * (1.0f / 255.0f));
}

TEST(RectToolsClamps, BoxIsBroughtBackToOverlapTheFrameKeepingItsSize) {
    // Before detection, a box that is out on the left or top gets one pixel of overlap, x = 1 - 40
    // = -39; after a move it gets two, x = -38. At the far side the limits are 320 - 2 = 318 and
    // 320 - 1 = 319. Boxes with a fractional overlap stay put: 318.5 is not pulled back to 318,
    // and y = -19.5 with height 20 keeps its half pixel.
    const struct {
        cv::Size frame;
        cv::Rect_<float> box;
        cv::Point2f beforeDetection, afterMove;
    } cases[] = {
        {{320, 240}, {-50, 10, 40, 30}, {-39, 10}, {-38, 10}},   // wholly left: one pixel of overlap, then two
        {{320, 240}, {10, -45, 40, 30}, {10, -29}, {10, -28}},   // wholly above
        {{320, 240}, {-40, -30, 40, 30}, {-39, -29}, {-38, -28}},  // touching the corner from outside
        {{320, 240}, {319, 239, 40, 30}, {318, 238}, {319, 239}},  // at the right and bottom edges
        {{320, 240}, {400, 300, 40, 30}, {318, 238}, {319, 239}},  // beyond them
        {{320, 240}, {318.5f, 100, 40, 30}, {318.5f, 100}, {318.5f, 100}},
        {{320, 240}, {100, 100, 40, 30}, {100, 100}, {100, 100}},
        {{100, 80}, {10.5f, 20, 30, 20}, {10.5f, 20}, {10.5f, 20}},
        {{100, 80}, {-30, 20, 30, 20}, {-29, 20}, {-28, 20}},
        {{100, 80}, {10, -25, 30, 20}, {10, -19}, {10, -18}},
        {{100, 80}, {99, 79, 30, 20}, {98, 78}, {99, 79}},
        {{100, 80}, {150, 90, 30, 20}, {98, 78}, {99, 79}},
        {{100, 80}, {-30, -20, 30, 20}, {-29, -19}, {-28, -18}},
        {{100, 80}, {98.5f, -19.5f, 30, 20}, {98.5f, -19.5f}, {98.5f, -19.5f}},
    };
    for (const auto& c : cases) {
        cv::Rect_<float> box = c.box;
        RectTools::clampBeforeDetection(box, c.frame);
        EXPECT_EQ(box.tl(), c.beforeDetection) << c.box;
        EXPECT_EQ(box.size(), c.box.size());
        // The clamps change the box in place, so the second one has to start from the original
        // again.
        box = c.box;
        RectTools::clampAfterMove(box, c.frame);
        EXPECT_EQ(box.tl(), c.afterMove) << c.box;
        EXPECT_EQ(box.size(), c.box.size());
    }
}

// The trackers' HOG and gray-cell maps read this; a gray patch must not be copied.
TEST(RectToolsGrayOf, GrayIsSharedAndBgrOrBgraConverts) {
    const cv::Mat gray = (cv::Mat_<uchar>(1, 2) << 0, 51);
    EXPECT_TRUE(sharesBuffer(RectTools::grayOf(gray), gray));

    cv::Mat bgr(1, 2, CV_8UC3, cv::Scalar(10, 200, 90));
    // The same colour with an alpha of 7 must give the same gray, so alpha may not enter the
    // result.
    cv::Mat bgra(1, 2, CV_8UC4, cv::Scalar(10, 200, 90, 7));
    cv::Mat expected;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
    for (const cv::Mat& colour : {bgr, bgra}) {
        const cv::Mat converted = RectTools::grayOf(colour);
        ASSERT_EQ(converted.type(), CV_8UC1);
        EXPECT_EQ(cv::norm(converted, expected, cv::NORM_INF), 0.0);
    }
}

TEST(RectToolsTouchingFrame, MovesABoxBesideTheFrameOntoItsNearestPixel) {
    struct Case {
        const char* name;
        cv::Rect box;
        cv::Size frame;
        cv::Rect expected;
    };
    // A box with area ends up with x between 1 - width and the last column, and y likewise. For
    // {INT_MAX - 2, INT_MIN, 2, 5} in an 8 x 8 frame that means x = 7 and y = 1 - 5 = -4, so one
    // pixel overlaps. Such extreme positions leave no room for careless int arithmetic: INT_MIN -
    // 1 would already overflow.
    const Case cases[] = {
        {"inside stays", {3, 4, 5, 6}, {20, 20}, {3, 4, 5, 6}},
        {"meeting by one pixel stays", {-4, 19, 5, 6}, {20, 20}, {-4, 19, 5, 6}},
        {"right of a one-column frame", {1, 0, 1, 7}, {1, 9}, {0, 0, 1, 7}},
        {"below a one-row frame", {2, 1, 4, 1}, {8, 1}, {2, 0, 4, 1}},
        {"left and above", {-1, -3, 1, 2}, {8, 8}, {0, -1, 1, 2}},
        {"far out keeps its size", {INT_MAX - 2, INT_MIN, 2, 5}, {8, 8}, {7, -4, 2, 5}},
        {"no area is left alone", {30, 30, 0, 4}, {8, 8}, {30, 30, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RectTools::touchingFrame(c.box, c.frame), c.expected);
    }
}

}  // namespace
