// CEnSCF's scale: the decisions of the three-scale search, its two sections against one thread,
// errors raised inside a section, and the one-dimensional scale filter.
#include "staple/enscf_probe.h"
#include "support/sequence_generator.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Comparisons with it are false, which decides the outcome of the cases that use it as a peak.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The side with the larger peak is tried, growth on a tie. It wins only if its penalised peak is
// strictly above the current one and the ratio has not reached that side's bound; the other side
// is not tried afterwards.
TEST(EnSCFScaleSearch, DecisionTable) {
    EnSCFProbe tracker;  // penalty 0.985, bounds 0.25 and 15.55
    // Taken from the tracker so that the case of an equal penalised peak is computed with the very
    // float the search uses.
    const float q = tracker.m_scalePenalty;
    struct Case {
        const char* what;
        float peak, shrinkPeak, growPeak, ratio;
        int step;
    };
    // 0.985 * 0.6 = 0.591 beats 0.5 but not 0.6. In the failed shrink, 0.8 picks the shrink side,
    // which is blocked at 0.25; growth is not tried although 0.985 * 0.7 = 0.6895 would beat 0.5.
    // If either side peak is not a number, the shrink peak does not compare as larger and growth
    // is tried. It wins with 0.6, but a grow peak that is not a number cannot win, so nothing
    // changes even though shrinking would have paid.
    const Case cases[] = {
        {"the example: 0.985 * 0.6 beats 0.5", 0.5f, 0.6f, 0.4f, 1.0f, -1},
        {"growth", 0.5f, 0.4f, 0.6f, 1.0f, 1},
        {"equal side peaks try growth", 0.5f, 0.6f, 0.6f, 1.0f, 1},
        {"equal side peaks at the upper bound do not shrink", 0.5f, 0.6f, 0.6f, 15.55f, 0},
        {"penalised side peak equal to the peak", q * 0.6f, 0.6f, 0.4f, 1.0f, 0},
        {"penalised side peak just below the peak", 0.6f, 0.6f, 0.4f, 1.0f, 0},
        {"shrinking at the lower bound", 0.5f, 0.6f, 0.4f, 0.25f, 0},
        {"a failed shrink does not try growth", 0.5f, 0.8f, 0.7f, 0.25f, 0},
        {"growing at the upper bound", 0.5f, 0.4f, 0.6f, 15.55f, 0},
        {"just inside the bounds", 0.5f, 0.6f, 0.4f, 0.2500001f, -1},
        {"shrink side not a number tries growth", 0.5f, kNaN, 0.6f, 1.0f, 1},
        {"grow side not a number changes nothing", 0.5f, 0.6f, kNaN, 1.0f, 0},
        {"peak not a number changes nothing", kNaN, 0.6f, 0.4f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tracker.chooseScaleStep(c.peak, c.shrinkPeak, c.growPeak, c.ratio), c.step) << c.what;
    }

    // The sequential search's second step: only when its penalised peak beats the first step's.
    EXPECT_TRUE(tracker.secondStepPays(0.6f, 0.61f));
    // The penalty falls on the second peak: 0.985 * 0.61 = 0.60085 passes 0.6 above, while 0.985 *
    // 0.6 = 0.591 does not. A penalised peak equal to the first does not pay either.
    EXPECT_FALSE(tracker.secondStepPays(0.6f, 0.6f));
    EXPECT_FALSE(tracker.secondStepPays(q * 0.61f, 0.61f));
    EXPECT_FALSE(tracker.secondStepPays(0.6f, kNaN));
}

TEST(EnSCFScaleSearch, StepsScaleTheTrackerAndTheBoxTogether) {
    EnSCFProbe tracker;
    tracker.m_scale = 2.0f;
    const struct {
        int steps;
        double change;
    } cases[] = {{-1, 1 / 1.025}, {1, 1.025}, {-2, 1 / (1.025 * 1.025)}, {2, 1.025 * 1.025}, {0, 1.0}};
    for (const auto& c : cases) {
        tracker.m_scale = 2.0f;
        cv::Rect_<float> box(10, 20, 40, 30);
        tracker.applyScaleSteps(c.steps, 1.025, box);
        EXPECT_FLOAT_EQ(tracker.m_scale, static_cast<float>(2.0 * c.change)) << c.steps;
        EXPECT_FLOAT_EQ(box.width, static_cast<float>(40 * c.change)) << c.steps;
        EXPECT_FLOAT_EQ(box.height, static_cast<float>(30 * c.change)) << c.steps;
        // The corner stays, so a caller that wants the centre kept has to move the box itself:
        // with one step up, 40 x 30 becomes 41 x 30.75 at the same (10, 20).
        EXPECT_EQ(box.tl(), cv::Point2f(10, 20));
    }
}

class EnSCFScaleOnFrames : public testing::Test {
protected:
    void SetUp() override {
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        ASSERT_TRUE(tracker.hasModel());
    }
    const cv::Mat frame = texturedFrame({320, 240}, 31);
    EnSCFProbe tracker;
};

TEST_F(EnSCFScaleOnFrames, SearchPlacesTheBoxAtTheDisplacementOfTheChosenScale) {
    const cv::Rect_<float> start = tracker.m_roi;
    const float scale = tracker.m_scale;
    // No side scale beats a peak of 10: the box only moves, by cells at the current scale.
    cv::Rect_<float> box = tracker.ComputeScale_Default(frame, {0, 0}, tracker.m_tmpl, 10.0f);
    EXPECT_EQ(box, start);
    EXPECT_EQ(tracker.m_scale, scale);

    // This search writes the box it returns back into m_roi, so the start is restored before the
    // next call.
    tracker.m_roi = start;
    box = tracker.ComputeScale_Default(frame, {1.0f, -2.0f}, tracker.m_tmpl, 10.0f);
    // A cell is 4 pixels at scale 1, so (1, -2) cells move the box by (4, -8) times the scale.
    EXPECT_FLOAT_EQ(box.x, start.x + 4 * scale);
    EXPECT_FLOAT_EQ(box.y, start.y - 8 * scale);
    EXPECT_EQ(box.size(), start.size());
    EXPECT_EQ(tracker.m_roi, box);

    // Every side scale beats a negative peak: the old centre plus the displacement at the new
    // scale, the size changed by one step.
    tracker.m_roi = start;
    box = tracker.ComputeScale_Default(frame, {1.0f, 0.0f}, tracker.m_tmpl, -1.0f);
    const float newScale = tracker.m_scale;
    // Which side wins depends on the frame's content, so one step either way is accepted.
    EXPECT_TRUE(std::abs(newScale / scale - 1.025f) < 1e-6f || std::abs(newScale * 1.025f / scale - 1) < 1e-6f);
    EXPECT_FLOAT_EQ(box.width, start.width * newScale / scale);
    // Centres are compared because the width has changed too. One cell counts as 4 pixels at the
    // new scale, not the old.
    EXPECT_FLOAT_EQ(box.x + 0.5f * box.width, start.x + 0.5f * start.width + 4 * newScale);
    EXPECT_FLOAT_EQ(box.y + 0.5f * box.height, start.y + 0.5f * start.height);
}

TEST_F(EnSCFScaleOnFrames, SequentialSearchLeavesTheBoxWhereItWas) {
    const cv::Rect_<float> start = tracker.m_roi;
    const float scale = tracker.m_scale;
    cv::Rect_<float> box = tracker.ComputeScale_R1(frame, {1.0f, 1.0f}, tracker.m_tmpl, 10.0f);
    // Unlike ComputeScale_Default, this search only returns the moved box and leaves m_roi, though
    // it does write m_scale.
    EXPECT_EQ(tracker.m_roi, start);
    EXPECT_FLOAT_EQ(box.x, start.x + 4 * scale);
    EXPECT_EQ(box.size(), start.size());

    // Against a negative peak both steps pay only if the double step beats the single one; the
    // size changes by one or two steps, and the box stays centred on the moved centre.
    box = tracker.ComputeScale_R1(frame, {0.0f, 0.0f}, tracker.m_tmpl, -1.0f);
    const float change = tracker.m_scale / scale;
    // The logarithm turns the change into a number of steps: 1.025 * 1.025 gives 2, and 1 / 1.025
    // gives 1 once the sign is dropped.
    const float steps = std::abs(std::log(change) / std::log(1.025f));
    EXPECT_NEAR(steps, std::round(steps), 1e-3);
    EXPECT_GE(std::round(steps), 1.0f);
    EXPECT_LE(std::round(steps), 2.0f);
    EXPECT_FLOAT_EQ(box.x + 0.5f * box.width, start.x + 0.5f * start.width);
    EXPECT_EQ(tracker.m_roi, start);
}

// An exception may not leave an OpenMP section by itself: it has to be caught in the thread that
// raised it and thrown again after the parallel region, or the program ends.
TEST_F(EnSCFScaleOnFrames, AnErrorInsideTheSectionsReachesTheCaller) {
    // Templates of another shape than the model's: every detection raises OpenCV's error.
    const std::vector<cv::Mat> wrong(2, cv::Mat::ones(5, 676, CV_32F));
    EXPECT_THROW(tracker.ComputeScale_Default(frame, {0, 0}, wrong, 0.5f), cv::Exception);
    EXPECT_THROW(tracker.ComputeScale_R1(frame, {0, 0}, wrong, 0.5f), cv::Exception);
    // The tracker still searches afterwards.
    EXPECT_NO_THROW(tracker.ComputeScale_Default(frame, {0, 0}, tracker.m_tmpl, 0.5f));
}

// One thread and two run the two sections of every frame's search and must agree bit for bit:
// the sections write no member and keep no shared cache.
TEST(EnSCFScaleThreads, OneAndTwoThreadsTrackIdentically) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = {320, 240};
    spec.frameCount = 25;
    spec.path = zorvi_test::scalingPath(spec.frameSize, 25, {48, 40}, 1.3f);
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);

    struct Run {
        std::vector<cv::Rect> boxes;
        std::vector<float> peaks, scales;
        std::vector<cv::Mat> tmpl, alphaf;
    };
    auto run = [&](int threads) {
        // The setting outlives this lambda, which is why the test puts it back to one thread after
        // both runs.
        omp_set_num_threads(threads);
        EnSCFProbe tracker;
        tracker.init(seq.frames[0], seq.truthRect(0));
        Run r;
        for (size_t i = 1; i < seq.frames.size(); ++i) {
            cv::Rect box;
            r.peaks.push_back(tracker.processFrame(seq.frames[i], box));
            r.boxes.push_back(box);
            r.scales.push_back(tracker.m_scale);
        }
        r.tmpl = cloneAll(tracker.m_tmpl);
        r.alphaf = cloneAll(tracker.m_alphaf);
        return r;
    };
    const Run one = run(1);
    const Run two = run(2);
    omp_set_num_threads(1);
    EXPECT_EQ(one.boxes, two.boxes);
    EXPECT_EQ(one.peaks, two.peaks);
    EXPECT_EQ(one.scales, two.scales);
    EXPECT_TRUE(sameMats(one.tmpl, two.tmpl));
    EXPECT_TRUE(sameMats(one.alphaf, two.alphaf));
    EXPECT_NE(one.scales.front(), one.scales.back());  // the search did change the scale
}

// ---- Scale filter ----

stEnSCF_Cfg withScaleFilter() {
    stEnSCF_Cfg cfg;
    cfg.useScaleFilter = true;
    return cfg;
}

class EnSCFScaleFilter : public testing::Test {
protected:
    // Keeps whatever init prints out of the test output. The capture has to be ended by
    // GetCapturedStdout before a test can start its own.
    void SetUp() override {
        testing::internal::CaptureStdout();
        tracker.init(frame, box);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(tracker.hasScaleFilter());
    }
    // cfg has to stand before tracker: members are built in the order of declaration, and the
    // tracker's constructor is given a pointer to cfg.
    const stEnSCF_Cfg cfg = withScaleFilter();
    const cv::Mat frame = texturedFrame({320, 240}, 32);
    const cv::Rect box{140, 100, 40, 36};
    EnSCFProbe tracker{&cfg};
};

TEST_F(EnSCFScaleFilter, SetUpFactorsWindowAndLabel) {
    const cv::Mat& f = tracker.m_scaleFactors;
    ASSERT_EQ(f.cols, 33);
    EXPECT_EQ(f.at<float>(16), 1.0f);
    // The factors fall from left to right: 1.02^16, about 1.373, at column 0, then 1 at column 16
    // and about 0.728 at column 32. Columns at the same distance from the middle are reciprocal.
    EXPECT_FLOAT_EQ(f.at<float>(0), std::pow(1.02f, 16.0f));
    for (int j = 1; j <= 16; ++j) EXPECT_NEAR(f.at<float>(16 - j) * f.at<float>(16 + j), 1.0f, 1e-6f) << j;
    EXPECT_EQ(tracker.m_scaleWindow.at<float>(0), 0.0f);
    EXPECT_EQ(tracker.m_scaleWindow.at<float>(32), 0.0f);
    EXPECT_FLOAT_EQ(tracker.m_scaleWindow.at<float>(16), 1.0f);
    EXPECT_EQ(tracker.m_ysf.size(), cv::Size(33, 1));
    EXPECT_EQ(tracker.m_ysf.type(), CV_32FC2);
    EXPECT_EQ(tracker.m_baseTargetSize, box.size());
    EXPECT_EQ(tracker.m_currentScaleFactor, 1.0f);
    EXPECT_EQ(tracker.m_minScaleFactor, 0.25f);
    EXPECT_EQ(tracker.m_maxScaleFactor, 15.55f);
    EXPECT_EQ(tracker.m_sfDen.size(), cv::Size(33, 1));
    EXPECT_EQ(tracker.m_sfNum.cols, 33);
}

TEST_F(EnSCFScaleFilter, SampleColumnsAreTheWindowedFirstMemberMapsCellsFirst) {
    const cv::Point_<float> pos(160.0f, 118.0f);
    cv::Mat sample;
    tracker.getScaleSubwindow(frame, pos, sample);
    cv::Mat patch;
    tracker.getSubwindowFloor(frame, pos, tracker.m_templSize, box.size(), patch);
    const cv::Mat features = tracker.get_CHoG_FeatureMap(patch);
    // cv::Size takes the width first: 33 columns, one per factor, and one row per feature value.
    // With 31 channels and 676 cells that is 20956 rows, and 20956 * 33 * 8 bytes make about 5.5
    // MB.
    ASSERT_EQ(sample.size(), cv::Size(33, features.rows * features.cols));
    ASSERT_EQ(sample.type(), CV_32FC2);

    std::vector<cv::Mat> planes;
    cv::split(sample, planes);
    EXPECT_EQ(cv::norm(planes[1], cv::NORM_INF), 0.0);  // no imaginary parts
    // The window is 0 at both ends, so the largest and the smallest factor add nothing to the
    // sample.
    EXPECT_EQ(cv::norm(planes[0].col(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(planes[0].col(32), cv::NORM_INF), 0.0);
    // Column 16: factor 1 and window 1, value e = cell * channels + channel.
    const cv::Mat transposed = features.t();
    const cv::Mat cellsFirst = transposed.reshape(1, features.rows * features.cols);
    EXPECT_EQ(cv::norm(planes[0].col(16), cellsFirst, cv::NORM_INF), 0.0);
    // Guards against two zero columns counting as a match.
    EXPECT_GT(cv::norm(planes[0].col(16), cv::NORM_INF), 0.0);

    // The 5.5 MB sample of a frame is kept for the next.
    tracker.train_scale_filter(frame, false);
    const uchar* kept = tracker.m_scaleSample.data;
    tracker.train_scale_filter(frame, false);
    EXPECT_EQ(tracker.m_scaleSample.data, kept);
}

TEST_F(EnSCFScaleFilter, ClippedWindows) {
    // Every pixel tells its own position: column in channel 0, row in channel 1.
    cv::Mat positions(60, 80, CV_8UC3);
    for (int y = 0; y < positions.rows; ++y) {
        // Columns up to 79 and rows up to 59 fit a byte, so no two pixels are alike and a shift by
        // one shows.
        for (int x = 0; x < positions.cols; ++x) positions.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 0);
    }
    struct Case {
        const char* what;
        cv::Point_<float> pos;
        cv::Size size;
        cv::Rect region;  // what the window keeps of the frame
    };
    // The window starts at the truncated position less half the size, plus 1: 20 - 5 + 1 = 16 and
    // 30 - 4 + 1 = 27. What falls outside is cut, not filled: for x = 2 it starts at -2, loses two
    // of its ten columns and keeps 8. For (78, 58) it starts at (74, 55) and keeps 80 - 74 = 6
    // columns and 60 - 55 = 5 rows.
    const Case cases[] = {
        {"inside, one pixel right of pos - w / 2", {20, 30}, {10, 8}, {16, 27, 10, 8}},
        {"fractions truncated", {20.7f, 30.2f}, {10, 8}, {16, 27, 10, 8}},
        {"below 2 pixels raised to 2", {20, 30}, {0, 1}, {20, 30, 2, 2}},
        {"over the left edge cut at column 0", {2, 30}, {10, 8}, {0, 27, 8, 8}},
        {"over the bottom right corner", {78, 58}, {10, 8}, {74, 55, 6, 5}},
        {"far outside keeps one pixel", {-500, 1000}, {10, 8}, {0, 59, 1, 1}},
        {"a position that is not a number counts as 0", {kNaN, 30}, {10, 8}, {0, 27, 5, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat out;
        // Resized to its own size the region comes back pixel for pixel.
        tracker.getSubwindowFloor(positions, c.pos, c.region.size(), c.size, out);
        ASSERT_EQ(out.size(), c.region.size());
        EXPECT_EQ(cv::norm(out, positions(c.region), cv::NORM_INF), 0.0);
    }
    // Filled beforehand, so the check shows that an empty frame clears an output that held
    // something.
    cv::Mat out(3, 3, CV_8UC1);
    tracker.getSubwindowFloor(cv::Mat(), {5, 5}, {4, 4}, {10, 10}, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(EnSCFScaleFilter, EstimateOnTheTrainingFrameKeepsTheSizeAndSaysSo) {
    const cv::Rect_<float> start = tracker.m_roi;
    const float scale = tracker.m_scale;
    testing::internal::CaptureStdout();
    const cv::Rect_<float> result = tracker.ComputeScale_DSST(frame, {0, 0}, tracker.m_tmpl, 0.5f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DSST scale_step = 1.000000 \n");
    EXPECT_EQ(tracker.m_scale, scale);
    EXPECT_FLOAT_EQ(result.width, start.width);
    EXPECT_FLOAT_EQ(result.height, start.height);
    EXPECT_FLOAT_EQ(result.x, start.x);
    EXPECT_EQ(tracker.m_roi, start);  // the filter's estimate never moves the tracker's box
}

TEST(EnSCFScaleFilterBounds, ARatioAtTheBoundChangesNoSize) {
    // The target grows by a third between two frames: the filter asks for a larger size.
    zorvi_test::SequenceSpec spec;
    spec.frameSize = {320, 240};
    spec.frameCount = 2;
    // Growing from 48 to 64 is a factor of about 1.33, still below the filter's largest, about
    // 1.37.
    spec.path = {{0, {160, 120}, {48, 40}}, {1, {160, 120}, {64, 53}}};
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    const stEnSCF_Cfg cfg = withScaleFilter();

    for (const bool atBound : {false, true}) {
        SCOPED_TRACE(atBound ? "at the upper bound" : "inside the bounds");
        EnSCFProbe tracker(&cfg);
        testing::internal::CaptureStdout();
        tracker.init(seq.frames[0], seq.truthRect(0));
        // The upper bound is put at the ratio the tracker already has, so a larger size has to be
        // refused.
        if (atBound) tracker.m_maxScaleFactor = tracker.m_scale / tracker.m_initScale;
        const float width = tracker.m_roi.width;
        const cv::Rect_<float> result = tracker.ComputeScale_DSST(seq.frames[1], {0, 0}, tracker.m_tmpl, 0.5f);
        const std::string printed = testing::internal::GetCapturedStdout();
        // In both runs the filter asks for a change, so at the bound the size stays because of the
        // bound and not for lack of an answer.
        EXPECT_NE(printed, "DSST scale_step = 1.000000 \n");
        // 1.01 lies below one filter step of 1.02, so even the smallest growth counts.
        EXPECT_EQ(result.width > width * 1.01f, !atBound) << printed;
        EXPECT_EQ(tracker.m_scale > tracker.m_initScale, !atBound);
        // The growth is kept in m_scale; this factor stays 1 in either run.
        EXPECT_FLOAT_EQ(tracker.m_currentScaleFactor, 1.0f);
    }
}

TEST(EnSCFScaleFilterOff, EstimateIsTheSequentialSearchAndPrintsNothing) {
    const cv::Mat frame = texturedFrame({320, 240}, 33);
    const cv::Mat later = texturedFrame({320, 240}, 34);
    // Two trackers with the same start are needed, because a search can change m_scale and so
    // alter what the next one finds.
    EnSCFProbe filterOff, sequential;
    filterOff.init(frame, cv::Rect(140, 100, 40, 40));
    sequential.init(frame, cv::Rect(140, 100, 40, 40));
    testing::internal::CaptureStdout();
    const cv::Rect_<float> a = filterOff.ComputeScale_DSST(later, {1, 0}, filterOff.m_tmpl, 0.2f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const cv::Rect_<float> b = sequential.ComputeScale_R1(later, {1, 0}, sequential.m_tmpl, 0.2f);
    EXPECT_EQ(a, b);
    EXPECT_EQ(filterOff.m_scale, sequential.m_scale);
    EXPECT_FALSE(filterOff.hasScaleFilter());
}

// Without their set-up the searches and the filter change nothing and answer with the box.
TEST(EnSCFScaleWithoutSetUp, ChangesNothingAndReturnsTheBox) {
    const cv::Mat frame = texturedFrame({320, 240}, 35);
    const stEnSCF_Cfg cfg = withScaleFilter();
    // A braced list needs one type for its elements, so nullptr is cast to the type of &cfg.
    for (const stEnSCF_Cfg* c : {static_cast<const stEnSCF_Cfg*>(nullptr), &cfg}) {
        EnSCFProbe tracker(c);
        const float scale = tracker.m_scale;
        testing::internal::CaptureStdout();
        EXPECT_EQ(tracker.ComputeScale_Default(frame, {1, 1}, tracker.m_tmpl, 0.5f), tracker.m_roi);
        EXPECT_EQ(tracker.ComputeScale_R1(frame, {1, 1}, tracker.m_tmpl, 0.5f), tracker.m_roi);
        EXPECT_EQ(tracker.ComputeScale_DSST(frame, {1, 1}, tracker.m_tmpl, 0.5f), tracker.m_roi);
        tracker.train_scale_filter(frame, false);
        tracker.train_scale_filter(frame, true);
        // The 7 is a marker: if it is still there, getScaleSubwindow returned without touching its
        // output.
        cv::Mat out(2, 2, CV_32F, cv::Scalar(7));
        tracker.getScaleSubwindow(frame, {100, 100}, out);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(out.at<float>(0, 0), 7.0f);
        EXPECT_EQ(tracker.m_scale, scale);
        EXPECT_TRUE(tracker.m_sfNum.empty());
        EXPECT_EQ(tracker.m_roi, cv::Rect_<float>());
    }
}

}  // namespace
