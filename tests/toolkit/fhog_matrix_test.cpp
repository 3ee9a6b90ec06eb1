// The cv::Mat wrappers fhog, fhog28 and fhog31 over the SSE FHOG.
#include "toolkit/fhog.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

using FhogFunction = void (*)(cv::Mat&, const cv::Mat&, int, int, float, bool);

// One row of the table that lets a test run the same checks on each wrapper; channels is the depth
// its output must have.
struct Wrapper {
    const char* name;
    FhogFunction function;
    int channels;
};

const Wrapper kWrappers[] = {{"fhog", &fhog, 32}, {"fhog28", &fhog28, 28}, {"fhog31", &fhog31, 31}};

// Calls a wrapper with the nine orientations and the clip value 0.2 that the tests share, leaving
// only the crop flag and the cell size to choose.
cv::Mat features(FhogFunction f, const cv::Mat& image, bool crop = false, int cellSize = 4) {
    cv::Mat out;
    f(out, image, cellSize, 9, 0.2f, crop);
    return out;
}

// The upper bound 256 is exclusive, so the bytes cover 0 to 255, and a fixed seed repeats the same
// image.
cv::Mat randomImage(int rows, int cols, int type, int seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Copies count consecutive channels starting at first into a matrix of their own, so that wrappers
// of different depth can be compared plane by plane.
cv::Mat channelRange(const cv::Mat& m, int first, int count) {
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    cv::Mat range;
    cv::merge(std::vector<cv::Mat>(planes.begin() + first, planes.begin() + first + count), range);
    return range;
}

// Size and type are tested first because cv::norm raises an error on matrices that differ in
// either. The comparison is exact, with no tolerance.
bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(FhogMatrix, OutputHasTheCellGridAndTheChannelsOfEachWrapper) {
    const cv::Mat image = randomImage(64, 48, CV_8UC3, 1);
    for (const Wrapper& w : kWrappers) {
        SCOPED_TRACE(w.name);
        const cv::Mat full = features(w.function, image, false);
        EXPECT_EQ(full.type(), CV_32FC(w.channels));
        // 64 / 4 = 16 rows and 48 / 4 = 12 columns of cells.
        EXPECT_EQ(full.rows, 16);
        EXPECT_EQ(full.cols, 12);
        EXPECT_TRUE(full.isContinuous());
        const cv::Mat cropped = features(w.function, image, true);
        EXPECT_EQ(cropped.type(), CV_32FC(w.channels));
        EXPECT_EQ(cropped.rows, 14);  // 64 mod 4 and 48 mod 4 are 0 < 2: both last lines go
        EXPECT_EQ(cropped.cols, 10);
    }
}

TEST(FhogMatrix, WrappersShareTheirPlanes) {
    const cv::Mat image = randomImage(40, 52, CV_8UC3, 2);
    const cv::Mat all = features(&fhog, image);
    const cv::Mat f28 = features(&fhog28, image);
    const cv::Mat f31 = features(&fhog31, image);
    EXPECT_TRUE(identical(channelRange(all, 0, 31), f31));
    // Channel 31 of the full output is a plane of zeros, which fhog31 leaves out.
    EXPECT_EQ(cv::norm(channelRange(all, 31, 1), cv::NORM_INF), 0.0);
    // fhog28 puts a plane of zeros first and then the 27 orientation channels, so its channel k +
    // 1 is channel k of fhog31. The four texture channels are missing from it.
    EXPECT_EQ(cv::norm(channelRange(f28, 0, 1), cv::NORM_INF), 0.0);
    EXPECT_TRUE(identical(channelRange(f28, 1, 27), channelRange(f31, 0, 27)));
    // Guards the comparisons above against passing on features that are all zero.
    EXPECT_GT(cv::norm(f31, cv::NORM_INF), 0.0);
}

TEST(FhogMatrix, GrayImageEqualsTheSameBytesOnThreeChannels) {
    // 33 and 45 are not multiples of the cell size, so leftover rows and columns take part as
    // well.
    const cv::Mat gray = randomImage(33, 45, CV_8UC1, 3);
    cv::Mat colour;
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    for (const Wrapper& w : kWrappers) {
        SCOPED_TRACE(w.name);
        EXPECT_TRUE(identical(features(w.function, gray), features(w.function, colour)));
    }
}

// A smooth pattern with structure in both directions, placed in one colour byte.
cv::Mat patternIn(int byteIndex, const cv::Mat& pattern) {
    // The other two bytes are a constant 90, which has no gradient and cannot win against the
    // pattern.
    std::vector<cv::Mat> bytes(3, cv::Mat(pattern.size(), CV_8UC1, cv::Scalar(90)));
    bytes[byteIndex] = pattern;
    cv::Mat image;
    cv::merge(bytes, image);
    return image;
}

TEST(FhogMatrix, StrongestChannelDecidesWhicheverByteCarriesTheContrast) {
    const cv::Mat pattern = randomImage(24, 28, CV_8UC1, 4);
    const cv::Mat inRed = features(&fhog31, patternIn(2, pattern));
    EXPECT_TRUE(identical(features(&fhog31, patternIn(0, pattern)), inRed));
    EXPECT_TRUE(identical(features(&fhog31, patternIn(1, pattern)), inRed));
}

TEST(FhogMatrix, RedWinsATieWithBlue) {
    // Red ramps across, blue ramps down at the same slope: equal magnitudes everywhere.
    cv::Mat across(32, 32, CV_8UC1), down(32, 32, CV_8UC1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Steps of 4 reach at most 4 * 31 = 124, so the ramp never wraps round in a byte.
            across.at<uchar>(y, x) = static_cast<uchar>(4 * x);
            down.at<uchar>(y, x) = static_cast<uchar>(4 * y);
        }
    cv::Mat tie;
    // The planes are in BGR order: the downward ramp is blue, the flat plane green and the
    // sideways ramp red.
    cv::merge(std::vector<cv::Mat>{down, cv::Mat(32, 32, CV_8UC1, cv::Scalar(90)), across}, tie);
    const cv::Mat fromTie = features(&fhog31, tie);
    EXPECT_TRUE(identical(fromTie, features(&fhog31, patternIn(2, across))));
    // The two ramps point in different directions, so the features show which channel was taken.
    EXPECT_FALSE(identical(fromTie, features(&fhog31, patternIn(0, down))));
}

TEST(FhogMatrix, ContrastSensitiveChannelsTellTheEdgePolarity) {
    // A vertical edge between columns 15 and 16: the gradient points along +x (bin 0) when the
    // right side is brighter and along -x (bin 9) when it is darker; the insensitive channel
    // 18 (bin 0) takes both.
    for (bool brighterRight : {true, false}) {
        cv::Mat image(32, 32, CV_8UC3, cv::Scalar::all(brighterRight ? 40 : 200));
        image.colRange(16, 32).setTo(cv::Scalar::all(brighterRight ? 200 : 40));
        const cv::Mat f = features(&fhog31, image);
        // Row 4, column 3 of the 8 x 8 cell grid covers pixel columns 12 to 15, just left of the
        // edge at 16.
        const cv::Vec<float, 31> cell = f.at<cv::Vec<float, 31>>(4, 3);  // a cell beside the edge
        int strongest = 0;
        // Channels 0 to 17 are the contrast-sensitive bins of 20 degrees over the full circle,
        // which puts the opposite direction nine bins away.
        for (int k = 0; k < 18; ++k)
            if (cell[k] > cell[strongest]) strongest = k;
        EXPECT_EQ(strongest, brighterRight ? 0 : 9);
        // Channels 18 to 26 fold opposite directions together, so 18 must lead for both
        // polarities.
        for (int k = 19; k < 27; ++k) EXPECT_LT(cell[k], cell[18]) << k;
        EXPECT_GT(cell[27], 0.0f);  // texture
    }
}

TEST(FhogMatrix, RegionOfInterestGivesTheSameAsItsCopy) {
    const cv::Mat big = randomImage(50, 60, CV_8UC3, 5);
    const cv::Mat roi = big(cv::Rect(7, 3, 41, 37));
    // The rows of the region are 60 pixels apart but only 41 wide. A wrapper that read them as one
    // packed block would take in pixels from outside the region.
    ASSERT_FALSE(roi.isContinuous());
    for (const Wrapper& w : kWrappers) {
        EXPECT_TRUE(identical(features(w.function, roi), features(w.function, roi.clone()))) << w.name;
    }
}

TEST(FhogMatrix, ImagesBelowTwoCellsGiveAnEmptyMatrixInPlaceOfTheOldOne) {
    // Two cells of 4 need at least 8 pixels on each axis. These have 7 rows, 5 columns, a single
    // pixel, and nothing at all.
    const cv::Mat tiny[] = {cv::Mat(7, 40, CV_8UC3, cv::Scalar::all(9)), cv::Mat(40, 5, CV_8UC1, cv::Scalar(9)),
                            cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(9)), cv::Mat()};
    for (const Wrapper& w : kWrappers) {
        for (const cv::Mat& image : tiny) {
            SCOPED_TRACE(testing::Message() << w.name << " " << image.rows << "x" << image.cols);
            cv::Mat out(3, 3, CV_32FC1, cv::Scalar(5));
            const cv::Mat previous = out;  // shares the old buffer, which must stay untouched
            w.function(out, image, 4, 9, 0.2f, false);
            EXPECT_TRUE(out.empty());
            // Even the empty result carries the wrapper's channel count in its type.
            EXPECT_EQ(out.type(), CV_32FC(w.channels));
            EXPECT_EQ(cv::norm(previous, cv::Mat(3, 3, CV_32FC1, cv::Scalar(5)), cv::NORM_INF), 0.0);
        }
    }
}

TEST(FhogMatrix, UnsupportedArgumentsRaiseAnOpenCvError) {
    struct Case { const char* what; int type; int orientations; int cellSize; };
    // Each case changes one argument from a valid call, which takes 8-bit images of one or three
    // channels, nine orientations and a cell size above zero.
    const Case cases[] = {{"two channels", CV_8UC2, 9, 4},  {"four channels", CV_8UC4, 9, 4},
                          {"16-bit", CV_16UC3, 9, 4},       {"float", CV_32FC1, 9, 4},
                          {"8 orientations", CV_8UC3, 8, 4}, {"18 orientations", CV_8UC1, 18, 4},
                          {"cell size 0", CV_8UC3, 9, 0}};
    for (const Wrapper& w : kWrappers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w.name << ": " << c.what);
            const cv::Mat image(32, 32, c.type, cv::Scalar::all(1));
            cv::Mat out;
            EXPECT_THROW(w.function(out, image, c.cellSize, c.orientations, 0.2f, false), cv::Exception);
        }
    }
}

}  // namespace
