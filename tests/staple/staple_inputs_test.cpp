// Bad and unusual inputs of CStapleTracker: every frame and box gets a defined answer.
#include "staple_probe.h"

#include "support/test_matrices.h"
#include "toolkit/frameinput.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <functional>
#include <vector>

namespace {

// The gray frame is derived from the colour one, so their order of definition matters. Copying a
// cv::Mat shares its pixels, so a test that wrote into a copy would change the frames of the other
// tests.
const cv::Mat kColour = texturedFrame({320, 240}, 21);
const cv::Mat kGray = grayOf(kColour);

bool finiteBox(const cv::Rect& box) {
    // Widened to long long because the absolute value of INT_MIN does not fit an int. The limit,
    // 2^24, rejects the huge coordinates that a broken float conversion tends to give. Zero sides
    // pass, since an empty box is a valid answer.
    return std::abs(static_cast<long long>(box.x)) < (1 << 24) && std::abs(static_cast<long long>(box.y)) < (1 << 24) &&
           box.width >= 0 && box.height >= 0 && box.width < (1 << 24) && box.height < (1 << 24);
}

// Whether a box keeps at least one pixel on a frame of the given size.
bool meetsFrame(const cv::Rect& box, const cv::Size& frame) {
    // The sums are widened because a position plus a side near INT_MAX would overflow an int. The
    // comparison is strict: a box at x = -40 with width 40 ends at 0 and covers no column.
    return box.width > 0 && box.height > 0 && box.x < frame.width && box.y < frame.height &&
           static_cast<long long>(box.x) + box.width > 0 && static_cast<long long>(box.y) + box.height > 0;
}

struct InputCase {
    const char* name;
    cv::Mat initFrame;
    cv::Rect box;
    bool initialised;            // whether init builds a model
    std::vector<cv::Mat> later;  // frames tracked after init
};

TEST(StapleInputs, EveryFrameAndBoxGetsADefinedAnswer) {
    const cv::Rect box(140, 100, 40, 40);
    // Whether a model is built does not follow from overlap alone: a box filling the 2-row or
    // 1-column frame is refused, while the 1 x 1 frame is accepted. The refused cases still get a
    // good frame afterwards, to show that tracking does not start by itself.
    const InputCase cases[] = {
        {"empty frame", cv::Mat(), box, false, {kColour}},
        {"16-bit frame", cv::Mat(240, 320, CV_16UC3, cv::Scalar(500)), box, false, {kColour}},
        {"float frame", cv::Mat(240, 320, CV_32FC1, cv::Scalar(0.5)), box, false, {kColour}},
        {"two-channel frame", cv::Mat(240, 320, CV_8UC2, cv::Scalar(9, 9)), box, false, {kColour}},
        {"BGRA frames", bgraOf(kColour), box, true, {bgraOf(kColour), kColour}},
        {"colour, then gray frames", kColour, box, true, {kGray, kGray, bgraOf(kColour)}},
        {"gray, then colour frames", kGray, box, true, {kColour, bgraOf(kColour), kGray}},
        {"zero width", kColour, {140, 100, 0, 40}, false, {kColour}},
        {"negative height", kColour, {140, 100, 40, -40}, false, {kColour}},
        {"right of the frame", kColour, {320, 100, 40, 40}, false, {kColour}},
        {"ends at the left edge", kColour, {-40, 100, 40, 40}, false, {kColour}},
        {"near INT_MAX", kColour, {INT_MAX - 10, INT_MAX - 10, 40, 40}, false, {kColour}},
        {"sides near INT_MAX", kColour, {0, 0, INT_MAX, INT_MAX}, false, {kColour}},
        {"partly outside", kColour, {-20, -20, 40, 40}, true, {kColour, kColour}},
        {"larger than the frame", kColour, {-50, -50, 500, 400}, true, {kColour, kColour}},
        {"1 x 1 box", kColour, {160, 120, 1, 1}, true, {kColour, kColour}},
        {"10 x 70 box", kColour, {150, 80, 10, 70}, true, {kColour, kColour}},
        {"2 x 100 box", kColour, {150, 70, 2, 100}, true, {kColour, kColour}},
        {"100 x 2 box", kColour, {110, 120, 100, 2}, true, {kColour, kColour}},
        {"1 x 1 frame", texturedFrame({1, 1}, 22), {0, 0, 1, 1}, true, {texturedFrame({1, 1}, 23)}},
        {"2-row frame", texturedFrame({100, 2}, 24), {0, 0, 100, 2}, false, {kColour}},
        {"1-column frame", texturedFrame({1, 100}, 25), {0, 0, 1, 100}, false, {kColour}},
        {"frame shrinking to 1 x 1 and back", kColour, box, true,
         {kColour, texturedFrame({1, 1}, 26), texturedFrame({1, 1}, 27), kColour, kColour}},
        {"frame shrinking to 2 x 2", kColour, box, true, {texturedFrame({2, 2}, 28), kGray}},
        {"featureless frames after a box at the corner", kColour, {0, 0, 30, 30}, true,
         std::vector<cv::Mat>(12, cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90)))},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        StapleProbe tracker;
        testing::internal::CaptureStdout();
        tracker.init(c.initFrame, c.box);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(tracker.getCorrelationStatus(), c.initialised);
        for (const cv::Mat& frame : c.later) {
            // Negative sides would fail finiteBox, so a call that leaves the box untouched is
            // noticed.
            cv::Rect out(-7, -7, -7, -7);
            const float peak = tracker.processFrame(frame, out);
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_TRUE(std::isfinite(tracker.getScale()));
            EXPECT_TRUE(finiteBox(out)) << out;
            // Without a model the answer must be exactly the empty box. With one, the box must
            // still touch the frame, even after the frame shrinks: on a 1 x 1 frame it has to
            // cover pixel (0, 0).
            if (!c.initialised) {
                EXPECT_EQ(out, cv::Rect());
            } else if (isReadableFrame(frame)) {
                EXPECT_TRUE(meetsFrame(out, frame.size())) << out << " on " << frame.size();
            }
            // Learning from each frame before the next is tracked lets a bad value in the models
            // reach the later answers and the checks after the loop.
            tracker.update(frame, out);
        }
        EXPECT_EQ(tracker.getCorrelationStatus(), c.initialised);
        // The models are blended over time, and a NaN stays in every later blend, so checking once
        // after the last frame also covers the earlier ones.
        EXPECT_TRUE(allFinite(tracker.m_fg_hist) && allFinite(tracker.m_bg_hist));
        for (const cv::Mat& num : tracker.m_cf_num) EXPECT_TRUE(allFinite(num));
        EXPECT_TRUE(allFinite(tracker.m_scale_num));
    }
}

// A frame that cannot be read after init: the last box, 0, and the models as they were, also
// when it is given to the training or the scale sample directly.
TEST(StapleInputs, AnUnreadableFrameKeepsTheModels) {
    StapleProbe tracker;
    testing::internal::CaptureStdout();
    tracker.init(kColour, cv::Rect(140, 100, 40, 40));
    cv::Rect box;
    // One tracked frame comes first, so the box and peak to be kept are results of tracking and
    // not just the state init leaves.
    tracker.processFrame(kColour, box);
    testing::internal::GetCapturedStdout();
    const cv::Rect last = box;
    // Cloned because a plain cv::Mat copy shares its data, and an update in place would then
    // change the reference as well.
    const cv::Mat num = tracker.m_cf_num[3].clone();
    const cv::Mat hist = tracker.m_fg_hist.clone();
    const cv::Mat scaleNum = tracker.m_scale_num.clone();
    const cv::Point2f pos = tracker.m_pos;
    const float peak = tracker.getPeakVal();
    for (const cv::Mat& frame : {cv::Mat(), cv::Mat(240, 320, CV_16UC1), cv::Mat(240, 320, CV_8UC2)}) {
        // Reset each time so that equality with the last box shows the call wrote it.
        box = cv::Rect(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
        EXPECT_EQ(box, last);
        tracker.update(frame, box);
        EXPECT_NO_THROW(tracker.staple_train(frame, true));
        EXPECT_NO_THROW(tracker.staple_train(frame, false));
        // Starts with content, so an empty result proves that the call released it and did not
        // merely return early.
        cv::Mat samples(2, 2, CV_32FC2);
        EXPECT_NO_THROW(tracker.getScaleSubwindow(frame, tracker.m_pos, samples));
        EXPECT_TRUE(samples.empty());
    }
    EXPECT_EQ(cv::norm(tracker.m_cf_num[3], num, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.m_fg_hist, hist, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.m_scale_num, scaleNum, cv::NORM_INF), 0.0);
    EXPECT_EQ(tracker.m_pos, pos);
    // The call returned 0 for the unreadable frames, but the stored peak is still that of the last
    // frame that could be read.
    EXPECT_EQ(tracker.getPeakVal(), peak);
}

// A BGRA frame is its BGR frame; a gray frame after a colour init is its colour conversion: in
// the tracking step, the training and the scale sample alike.
TEST(StapleInputs, ConvertedFramesTrackAsTheirConversions) {
    struct Case {
        const char* name;
        cv::Mat initFrame, frame, converted;
    };
    cv::Mat grayAsColour;
    cv::cvtColor(kGray, grayAsColour, cv::COLOR_GRAY2BGR);
    // The third field is what the tracker should see: init fixes the channel layout, so after a
    // colour init gray is expanded to three channels, and after a gray init colour is reduced to
    // one.
    const Case cases[] = {
        {"BGRA after BGR", kColour, bgraOf(kColour), kColour},
        {"gray after BGR", kColour, kGray, grayAsColour},
        {"BGR after gray", kGray, kColour, kGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trackers start from the same init and differ only in the form of the later frame,
        // so boxes, peaks and models are compared for exact equality.
        StapleProbe given, converted;
        testing::internal::CaptureStdout();
        given.init(c.initFrame, cv::Rect(140, 100, 40, 40));
        converted.init(c.initFrame, cv::Rect(140, 100, 40, 40));
        cv::Rect a, b;
        const float peakGiven = given.processFrame(c.frame, a);
        const float peakConverted = converted.processFrame(c.converted, b);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(a, b);
        EXPECT_EQ(peakGiven, peakConverted);

        // Called directly, without processFrame in front, so the training has to convert the frame
        // itself. The scale sample below is tested the same way.
        given.staple_train(c.frame, false);
        converted.staple_train(c.converted, false);
        EXPECT_EQ(cv::norm(given.m_fg_hist, converted.m_fg_hist, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(given.m_cf_num[5], converted.m_cf_num[5], cv::NORM_INF), 0.0);
        cv::Mat samplesGiven, samplesConverted;
        given.getScaleSubwindow(c.frame, given.m_pos, samplesGiven);
        converted.getScaleSubwindow(c.converted, converted.m_pos, samplesConverted);
        // Two empty matrices would agree without proving anything, so the reference must hold
        // samples before the two are compared.
        ASSERT_FALSE(samplesConverted.empty());
        EXPECT_EQ(cv::norm(samplesGiven, samplesConverted, cv::NORM_INF), 0.0);
    }
}

}  // namespace
