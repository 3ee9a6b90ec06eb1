// init and processFrame of CQuorTracker_CFCT: decisions of one frame, loss and recovery, bad
// input, and end-to-end tracking on generated and real sequences.
#include "quor_tracker_cfct_probe.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "support/tracker_runs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using zorvi_test::GeneratedCase;
using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;
using zorvi_test::meanOverlapAfterFirst;
using zorvi_test::specWith;
using zorvi_test::trackSequence;

// The expected powers follow from the box and the frame. Downwards, the shorter side may shrink to
// about 17 pixels: 40 * 1.025^-34 is 17.3, and an 8 pixel side needs 1.025^30, about 2.1, to get
// there. Upwards, the box must still fit the frame on both axes: 100 * 1.025^75 is 637 of 640
// pixels, and one more step would give 653.
TEST(CFCTInit, ScaleBoundsFollowTheBoxAndTheFrame) {
    struct Case {
        cv::Size frame;
        cv::Size box;
        int lowerPower, upperPower;
    };
    const Case cases[] = {
        {{640, 480}, {100, 50}, -43, 75},
        {{640, 480}, {40, 40}, -34, 100},
        {{320, 240}, {8, 8}, 30, 137},  // a tiny target may grow but never shrink
    };
    for (const Case& c : cases) {
        CFCTProbe tracker;
        tracker.init(texturedFrame(c.frame, 1), cv::Rect(cv::Point(20, 20), c.box));
        SCOPED_TRACE(testing::Message() << c.box << " on " << c.frame);
        EXPECT_FLOAT_EQ(tracker.m_stCfg.minScaleRatio, static_cast<float>(std::pow(1.025f, c.lowerPower)));
        EXPECT_FLOAT_EQ(tracker.m_stCfg.maxScaleRatio, static_cast<float>(std::pow(1.025f, c.upperPower)));
    }
}

TEST(CFCTInit, FirstModelIsTheWindowedFirstFrame) {
    CFCTProbe tracker;
    const cv::Mat frame = texturedFrame({320, 240}, 2);
    // The odd width gives a centre on a half pixel, 101 + 41 / 2 = 121.5, so a centre cut to whole
    // pixels would fail the check below.
    tracker.init(frame, cv::Rect(101, 80, 41, 30));
    ASSERT_TRUE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.m_targetCentre, cv::Point_<float>(121.5f, 95.0f));
    EXPECT_EQ(tracker.m_targetSize, cv::Size(41, 30));

    // The features are computed here without the window and multiplied by it in the test. This
    // repeats what init has to do before it stores the first model, so the matrices can be
    // compared exactly.
    std::vector<cv::Mat> features = tracker.get_Img_Features(frame, 1.0f, false);
    ASSERT_EQ(features.size(), 2u);
    for (size_t i = 0; i < 2; ++i) features[i] = features[i].mul(tracker.m_windows[i]);
    EXPECT_TRUE(sameMats(tracker.m_modelX, features));
    EXPECT_TRUE(sameMats(tracker.m_ltModelX, tracker.m_modelX));
    EXPECT_NE(tracker.m_ltModelX[0].data, tracker.m_modelX[0].data);  // an independent copy

    // The filters solve the first frame alone.
    CFCTProbe solver;
    solver.init(frame, cv::Rect(101, 80, 41, 30));
    // train writes its result into m_modelAlphaf, so the filters that init made are cloned before
    // the second solve. Equal results mean that init trained on m_modelX with a weight of 1 for
    // both members.
    const std::vector<cv::Mat> alpha = cloneAll(solver.m_modelAlphaf);
    solver.train(solver.m_modelX, {1.0f, 1.0f});
    EXPECT_TRUE(sameMats(solver.m_modelAlphaf, alpha));

    // After init the sample sums already have their final shapes while the sample count is zero,
    // so the first learning frame can add to them directly.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tracker.m_stSumX[i].size(), tracker.m_modelX[i].size());
        EXPECT_EQ(tracker.m_stSumKf[i].type(), CV_32FC2);
    }
    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    EXPECT_FALSE(tracker.m_fgCells.empty());
    EXPECT_FALSE(tracker.m_bgCells.empty());
    EXPECT_GT(tracker.m_fgHistNorm, 0.0f);
}

// The model comes from one textured frame and the features from another. Learning therefore has a
// real difference to move towards, and the features are windowed in the same way as those of the
// model.
class CFCTFrameDecisions : public testing::Test {
protected:
    void SetUp() override {
        const cv::Mat frame = texturedFrame({320, 240}, 3);
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        features = tracker.get_Img_Features(texturedFrame({320, 240}, 4), 1.0f, false);
        for (size_t i = 0; i < features.size(); ++i) features[i] = features[i].mul(tracker.m_windows[i]);
    }
    CFCTProbe tracker;
    std::vector<cv::Mat> features;
};

TEST_F(CFCTFrameDecisions, PeakThresholdsDecideLossAndSamples) {
    struct Case {
        float peak;
        bool lost, shortTerm, longTerm;
    };
    const Case cases[] = {
        {0.0f, true, false, false},
        {0.05f, true, false, false},  // at the threshold: lost
        {std::numeric_limits<float>::quiet_NaN(), true, false, false},
        {0.0501f, false, false, false},
        {0.4555f, false, false, false},   // at the update threshold: no sample
        {0.455502f, false, true, false},  // between the two thresholds: short-term only
        {0.455505f, false, true, false},
        {0.4556f, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "peak " << c.peak);
        EXPECT_EQ(tracker.isLost(c.peak), c.lost);
        // A lost peak ends the case here: learnFrame is driven with peaks of held frames only.
        if (c.lost) continue;
        // Without the reset, the flags and sums of the previous case would still be set and hide a
        // sample that was not taken.
        tracker.multisample_reset();
        tracker.learnFrame(features, c.peak);
        EXPECT_EQ(tracker.m_bStSampled, c.shortTerm);
        EXPECT_EQ(tracker.m_bLtSampled, c.longTerm);
        // The sum was cleared just before, so a largest absolute value above zero shows that the
        // sample really reached it, not only that the flag was raised.
        EXPECT_EQ(cv::norm(tracker.m_stSumX[0], cv::NORM_INF) > 0.0, c.shortTerm);
    }
}

// With a linear blend, a histogram changes by the rate times the distance to the new one. Both
// calls start from the same histograms and use the same features, so the distance cancels and the
// ratio of the changes is the ratio of the rates: about 99 for the foreground and 990 for the
// background.
TEST_F(CFCTFrameDecisions, ColourModelLearnsFastOnlyAboveItsThreshold) {
    const cv::Mat fg = tracker.m_fgHist.clone();
    const cv::Mat bg = tracker.m_bgHist.clone();
    auto changes = [&](float peak) {
        // Both histograms are put back before learning, as the second call would otherwise start
        // from what the first one learned.
        tracker.m_fgHist = fg.clone();
        tracker.m_bgHist = bg.clone();
        tracker.learnFrame(features, peak);
        return std::make_pair(cv::norm(tracker.m_fgHist - fg), cv::norm(tracker.m_bgHist - bg));
    };
    // Both peaks are below the sample thresholds, so no correlation sample is taken here. The
    // value 0.415 lies at the colour threshold itself and still counts as slow.
    const auto fast = changes(0.4151f);
    const auto slow = changes(0.415f);
    // The slow change is the divisor of the ratio below, so it must not be zero.
    ASSERT_GT(slow.first, 0.0);
    EXPECT_NEAR(fast.first / slow.first, 1.0 / 0.0101, 0.1);
    EXPECT_NEAR(fast.second / slow.second, 1.0 / 0.00101, 1.0);
}

TEST(CFCTTracking, OutputRounding) {
    CFCTProbe tracker;
    cv::Rect box;
    tracker.m_roi = cv::Rect_<float>(10.5f, 20.49f, 30.5f, 40.5f);
    tracker.writeBox(box);
    EXPECT_EQ(box, cv::Rect(11, 20, 31, 41));
    tracker.m_roi = cv::Rect_<float>(-1.7f, -0.4f, 9.49f, 0.5f);
    tracker.writeBox(box);
    EXPECT_EQ(box, cv::Rect(-1, 0, 9, 1));  // truncation toward zero after adding 0.5
}

// The correlation status decides which way restartBox copies: when it is set, the current box is
// rounded into m_lastGoodRect; when it is clear, m_lastGoodRect is put back into m_roi.
TEST(CFCTTracking, TheRestartBoxRoundsHalvesToEven) {
    // A tracked frame remembers where it started, rounded to whole pixels with halves going to
    // the even neighbour; a frame after a loss starts again from there.
    const struct {
        cv::Rect_<float> roi;
        cv::Rect remembered;
    } cases[] = {
        {{141.5f, 100.5f, 41.5f, 40.5f}, {142, 100, 42, 40}},
        {{-2.5f, -3.5f, 38.4f, 38.6f}, {-2, -4, 38, 39}},
    };
    for (const auto& c : cases) {
        CFCTProbe tracker;
        tracker.m_bCorrelationStatus = true;
        tracker.m_roi = c.roi;
        tracker.restartBox();
        EXPECT_EQ(tracker.m_lastGoodRect, c.remembered) << c.roi;
        tracker.m_bCorrelationStatus = false;
        // The box is emptied first, so the last check can pass only if restartBox really restores
        // the remembered box.
        tracker.m_roi = cv::Rect_<float>();
        tracker.restartBox();
        EXPECT_EQ(tracker.m_roi, cv::Rect_<float>(c.remembered)) << c.roi;
    }
}

TEST(CFCTTracking, TheScaleSearchAsksTheLongTermModel) {
    // The long-term model is taken from the target seen 1.1 times larger through the same box;
    // the short-term model is the target as it is. On the first frame again, only the
    // long-term model prefers the smaller search patch, where the target looks larger.
    const cv::Mat frame = texturedFrame({320, 240}, 5);
    const cv::Rect box(140, 100, 40, 40);
    cv::Mat zoomed;
    // The zoom is about (160, 120), the centre of the box at (140, 100) with sides of 40. The
    // target grows in place and the same box still sits on its middle.
    cv::warpAffine(frame, zoomed, cv::getRotationMatrix2D(cv::Point2f(160, 120), 0.0, 1.1), frame.size());
    CFCTProbe larger;
    larger.init(zoomed, box);

    CFCTProbe tracker;
    tracker.init(frame, box);
    // Only the long-term model is exchanged; the short-term model and its filters stay those of
    // the unscaled target.
    tracker.m_ltModelX = cloneAll(larger.m_ltModelX);
    // What the tracker derives from the long-term model has to be brought up to date after the
    // exchange and before the next search.
    tracker.refreshLongTermSpectra();
    const float scale = tracker.m_scale;
    cv::Rect out;
    EXPECT_GT(tracker.processFrame(frame, out), 0.4556f);
    // The scale ends one step lower, although a factor of 1.1 is nearly four steps of 1.025
    // (1.025^4 is about 1.104).
    EXPECT_FLOAT_EQ(tracker.m_scale, scale / tracker.m_stCfg.scaleStep);
}

// A loss is forced on a frame that tracks well, by raising the loss threshold above what its peak
// can reach. The frame and the model stay the same, so the cleared samples can be put down to the
// loss alone.
TEST(CFCTTracking, ALostFrameDropsTheSamplesGatheredBeforeIt) {
    const cv::Mat frame = texturedFrame({320, 240}, 5);
    CFCTProbe tracker;
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    cv::Rect out;
    // Three frames are enough to gather samples of both kinds and too few to fold them, which
    // happens on the sixth tracked frame. The sums are therefore still filled when the loss comes.
    for (int i = 0; i < 3; ++i) ASSERT_GT(tracker.processFrame(frame, out), 0.4556f);
    ASSERT_TRUE(tracker.m_bStSampled && tracker.m_bLtSampled);
    ASSERT_GT(cv::norm(tracker.m_stSumX[0], cv::NORM_INF), 0.0);

    stCFTrackParam param;
    tracker.GetTrackParam(&param);
    // The built-in parameters are kept so that tracking can go on with the normal threshold after
    // the forced loss.
    const stCFTrackParam defaults = param;
    param.lostThreshold = 1e9f;
    tracker.SetTrackParam(&param);
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
    // Nothing gathered before the loss may be folded in once the target is found again.
    EXPECT_FALSE(tracker.m_bStSampled);
    EXPECT_FALSE(tracker.m_bLtSampled);
    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    for (size_t i = 0; i < tracker.m_stSumX.size(); ++i) {
        EXPECT_EQ(cv::norm(tracker.m_stSumX[i], cv::NORM_INF), 0.0) << "member " << i;
        EXPECT_EQ(cv::norm(tracker.m_stSumKf[i], cv::NORM_INF), 0.0) << "member " << i;
        EXPECT_EQ(cv::norm(tracker.m_ltSumX[i], cv::NORM_INF), 0.0) << "member " << i;
    }
    tracker.SetTrackParam(&defaults);
    // The loss drops the samples but not the model, so the same frame is found again without a new
    // init.
    EXPECT_GT(tracker.processFrame(frame, out), 0.4556f);
}

// Samples gather in the sums for five frames and leave m_modelX untouched to the last bit. The
// sixth frame blends them into the model and sets the sample count back to zero, so a new round
// can start.
TEST(CFCTTracking, TheSixthTrackedFrameFoldsTheSamples) {
    CFCTProbe tracker;
    const cv::Mat frame = texturedFrame({320, 240}, 5);
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    // The copy must be deep: a plain copy of the matrices would share their data with the model,
    // and a change made in place would go unnoticed.
    const std::vector<cv::Mat> first = cloneAll(tracker.m_modelX);
    cv::Rect box;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_GT(tracker.processFrame(frame, box), 0.4556f);
        EXPECT_TRUE(sameMats(tracker.m_modelX, first)) << "frame " << i;
    }
    tracker.processFrame(frame, box);
    EXPECT_FALSE(sameMats(tracker.m_modelX, first));
    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    EXPECT_NEAR(box.x, 140, 1);
    EXPECT_NEAR(box.y, 100, 1);
}

// The parameter carries the generated sequence together with its limits: the least overlap with
// the truth and the range in which the size ratio of the box has to lie.
class CFCTEndToEnd : public testing::TestWithParam<GeneratedCase> {};

TEST_P(CFCTEndToEnd, FollowsTheTarget) {
    const GeneratedCase& c = GetParam();
    const GeneratedSequence seq = zorvi_test::generateSequence(c.spec);
    CQuorTracker_CFCT tracker;
    const std::vector<cv::Rect2f> boxes = trackSequence(tracker, seq);
    zorvi_test::expectFollowsTheTarget(boxes, seq, c.minOverlap, c.minSizeRatio, c.maxSizeRatio);
    // The status must still be set at the end, so a run whose last frame is reported as lost fails
    // even if its mean overlap is high enough.
    EXPECT_TRUE(tracker.getCorrelationStatus());
}

const cv::Size kFrame(320, 240);
// The size ranges lie around the factor of the path: 1.3 to 1.7 for a growth by 1.6, and 0.5 to
// 0.75 for a shrink to 0.6. A box that kept its starting size, with a ratio of 1, would fail both.
// The gray case uses the same path and limits as the translation in colour.
INSTANTIATE_TEST_SUITE_P(
    Generated, CFCTEndToEnd,
    testing::Values(
        GeneratedCase{"translation", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40})), 0.88, 0.85f, 1.15f},
        GeneratedCase{"growing", specWith(zorvi_test::scalingPath(kFrame, 60, {48, 40}, 1.6f)), 0.78, 1.3f, 1.7f},
        GeneratedCase{"shrinking", specWith(zorvi_test::scalingPath(kFrame, 60, {64, 56}, 0.6f)), 0.8, 0.5f, 0.75f},
        GeneratedCase{"partialExit", specWith(zorvi_test::partialExitPath(kFrame, 60, {48, 40})), 0.9, 0.85f, 1.15f},
        GeneratedCase{"gray", specWith(zorvi_test::translationPath(kFrame, 60, {48, 40}), true), 0.88, 0.85f, 1.15f}),
    [](const testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.name); });

// At the left edge a box 40 pixels wide is pulled in to x = 2 - 40 = -38. Writing it adds 0.5 and
// cuts -37.5 to -37, so the right end comes out at -37 + 40 = 3. At the right and bottom edges the
// box starts on the last column or row, 319 or 239.
TEST(CFCTTracking, ATargetPastAnEdgeLeavesTheBoxInReachOfTheFrame) {
    // The target centre has gone 40 pixels past an edge; the frame shows only background. The
    // search moves the box from that centre, and the clamp after it brings the box back to
    // within a pixel or two of the frame, where the next search still sees the frame.
    const cv::Mat frame = texturedFrame({320, 240}, 5);
    const cv::Mat flat(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
    const struct {
        const char* edge;
        cv::Point2f centre;
        // This picks the side of the box that faces the frame, the one that the clamp places. The
        // lambdas capture nothing, so they convert to a plain function pointer.
        int (*edgeOf)(const cv::Rect&);
        int expected;
    } cases[] = {
        // The box ends 2 pixels into the frame, 3 once its corner is written as whole pixels.
        {"left", {-40, 120}, [](const cv::Rect& b) { return b.x + b.width; }, 3},
        {"top", {160, -40}, [](const cv::Rect& b) { return b.y + b.height; }, 3},
        {"right", {360, 120}, [](const cv::Rect& b) { return b.x; }, 319},
        {"bottom", {160, 280}, [](const cv::Rect& b) { return b.y; }, 239},
    };
    for (const auto& c : cases) {
        CFCTProbe tracker;
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        // The centre and the box are moved together, as the tracker keeps both: the corner lies
        // half a side, 20 pixels, before the centre.
        tracker.m_targetCentre = c.centre;
        tracker.m_roi = cv::Rect_<float>(c.centre.x - 20, c.centre.y - 20, 40, 40);
        cv::Rect box;
        // The peak must be above the loss threshold, because a lost frame reports an empty box and
        // would say nothing about the clamp.
        ASSERT_GT(tracker.processFrame(flat, box), 0.05f) << c.edge;
        EXPECT_EQ(c.edgeOf(box), c.expected) << c.edge << ": " << box;
    }
}

TEST(CFCTTracking, VanishedTargetIsLostAndFoundAgainNearItsLastBox) {
    // Between the key positions at frames 30 and 69 the target moves by just 10 by 5 pixels. When
    // it shows again it is still near the box where the tracker lost it, which is where the search
    // starts again.
    SequenceSpec spec = specWith({{0, {120, 110}, {40, 36}}, {30, {150, 120}, {40, 36}}, {69, {160, 125}, {40, 36}}});
    spec.frameCount = 70;
    spec.hiddenFrom = 30;
    spec.hiddenTo = 45;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);

    // Over clutter the merged peak of an empty patch stays near 0.4, far above the built-in
    // loss threshold; a client that wants losses reported sets a higher one.
    CFCTProbe tracker;
    std::vector<float> confidences;
    tracker.init(seq.frames[0], seq.truthRect(0));
    // The parameters are read back first and one value is changed, so the others keep what the
    // tracker runs with.
    stCFTrackParam param;
    tracker.GetTrackParam(&param);
    param.lostThreshold = 0.6f;
    tracker.SetTrackParam(&param);

    cv::Rect lastGood;
    int lostFrames = 0;
    for (size_t i = 1; i < seq.frames.size(); ++i) {
        // The box starts with values that no check accepts, so a call that left it unwritten would
        // be noticed.
        cv::Rect box(-1, -1, -1, -1);
        const float confidence = tracker.processFrame(seq.frames[i], box);
        if (i < 30) {
            EXPECT_GT(confidence, 0.6f) << "frame " << i;
        } else if (i < 45) {
            // The test does not ask for a loss on each hidden frame, as clutter may pass for the
            // target now and then. The frames that do report a loss must give an empty box and a
            // cleared status, and the count after the loop asks for at least 12 of the 15.
            if (confidence == 0.0f) {
                EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
                EXPECT_FALSE(tracker.getCorrelationStatus());
                // The first lost frame only records the remembered box. From the second on it must
                // stay the same, since a loss has no new position to offer and the search has to
                // start again from the old one.
                if (lostFrames++ > 0) {
                    EXPECT_EQ(tracker.m_lastGoodRect, lastGood) << "frame " << i;
                }
                lastGood = tracker.m_lastGoodRect;
            }
        } else if (i >= 48) {
            EXPECT_GT(confidence, 0.6f) << "frame " << i;
            EXPECT_GT(zorvi_test::overlap(cv::Rect2f(box), seq.truth[i]), 0.7) << "frame " << i;
        }
    }
    EXPECT_GE(lostFrames, 12);
}

TEST(CFCTBadInput, NoModelMeansALossReport) {
    const cv::Mat frame = texturedFrame({320, 240}, 6);
    // The list holds empty and negative sides, boxes that lie wholly beside the frame (one from
    // -60 with a width of 40 ends at -20), and a left edge so near the largest int that adding the
    // width would overflow. The last two do overlap the frame, but with sides of 2000000000 and
    // 40000000 pixels they are refused as well.
    const cv::Rect bad[] = {{100, 100, 0, 40},  {100, 100, 40, 0},  {100, 100, -40, 40},
                            {100, 100, 40, -5}, {-60, 100, 40, 40}, {320, 100, 40, 40},
                            {100, -40, 40, 40}, {100, 500, 40, 40}, {INT32_MAX - 5, 10, 40, 40},
                            {-1000000000, 10, 2000000000, 40}, {10, -20000000, 40, 40000000}};
    for (const cv::Rect& box : bad) {
        CFCTProbe tracker;
        tracker.init(frame, box);
        // The output starts with a box that is not empty, so the check below proves that
        // processFrame cleared it.
        cv::Rect out(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(frame, out), 0.0f) << box;
        EXPECT_EQ(out, cv::Rect(0, 0, 0, 0)) << box;
        EXPECT_FALSE(tracker.getCorrelationStatus()) << box;
        EXPECT_TRUE(tracker.m_modelX.empty()) << box;
    }

    CFCTProbe tracker;
    cv::Rect out(1, 2, 3, 4);
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);  // before any init
    EXPECT_EQ(out, cv::Rect(0, 0, 0, 0));
    // An empty first frame gives no model either, although the box itself is valid.
    tracker.init(cv::Mat(), cv::Rect(10, 10, 40, 40));
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);

    // A model-less init replaces a model that was there; the next valid init tracks again.
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    EXPECT_GT(tracker.processFrame(frame, out), 0.4556f);
    tracker.init(frame, cv::Rect(140, 100, 0, 0));
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    EXPECT_GT(tracker.processFrame(frame, out), 0.4556f);

    // With both feature members off there is nothing to correlate, so a valid frame and box still
    // end in a loss report.
    stEnCF_Cfg cfg;
    cfg.useHog = false;
    cfg.useCN = false;
    CFCTProbe noMembers(&cfg);
    noMembers.init(frame, cv::Rect(140, 100, 40, 40));
    EXPECT_EQ(noMembers.processFrame(frame, out), 0.0f);
    EXPECT_EQ(out, cv::Rect(0, 0, 0, 0));
}

// The values are zero, negative, NaN or infinite, or too large for the cell size. NaN needs its
// own case because a test such as "not above zero" and one such as "zero or below" disagree on it:
// NaN compares false in both comparisons.
TEST(CFCTBadInput, AConfigurationThatCannotTrackBuildsNoModel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(stEnCF_Cfg&, float value);
        float value;
    };
    // The integer settings get no NaN or infinity, since casting those to an integer is undefined.
    // The largest value tried, 2147483520, is the greatest float below 2^31, so the cast still
    // fits an int32_t.
    const auto cellSize = [](stEnCF_Cfg& c, float v) { c.cellSize = static_cast<int32_t>(v); };
    const auto templateSize = [](stEnCF_Cfg& c, float v) { c.templateSize = static_cast<int32_t>(v); };
    const auto scaleStep = [](stEnCF_Cfg& c, float v) { c.scaleStep = v; };
    const auto padding = [](stEnCF_Cfg& c, float v) { c.paddingSquare = v; };
    const auto lambda = [](stEnCF_Cfg& c, float v) { c.lambda = v; };
    const Case cases[] = {
        {"cell size", cellSize, 0},         {"cell size", cellSize, -4},       {"cell size", cellSize, 2147483520.0f},
        {"template size", templateSize, 0},
        {"template size", templateSize, -108}, {"scale step", scaleStep, 0},   {"scale step", scaleStep, -1.025f},
        {"scale step", scaleStep, nan},     {"scale step", scaleStep, inf},    {"padding", padding, 0},
        {"padding", padding, -2.55f},       {"padding", padding, nan},         {"padding", padding, inf},
        {"lambda", lambda, 0},              {"lambda", lambda, -0.001f},       {"lambda", lambda, nan},
        {"lambda", lambda, inf},
    };
    const cv::Mat frame = texturedFrame({320, 240}, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        stEnCF_Cfg cfg;
        c.spoil(cfg, c.value);
        CFCTProbe tracker(&cfg);
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        EXPECT_FALSE(tracker.getCorrelationStatus());
        // An empty model shows that init stopped before it stored features, not just that it
        // cleared the status.
        EXPECT_TRUE(tracker.m_modelX.empty());
        cv::Rect out(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
        EXPECT_EQ(out, cv::Rect(0, 0, 0, 0));
    }
}

// Configurations that build a model but push the step to its extremes: an infinite weight makes
// the merged peak infinite, a scale step of 1e-30 or 1e30 asks for side-scale windows without
// pixels or of a billion pixels beyond an int. Each step still ends in a finite confidence and a
// defined box.
TEST(CFCTBadInput, ExtremeConfigurationsGiveDefinedSteps) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(stEnCF_Cfg&);
    };
    const Case cases[] = {
        {"infinite colour weight", [](stEnCF_Cfg& c) { c.cnWeightSquare = std::numeric_limits<float>::infinity(); }},
        {"infinite merge factor", [](stEnCF_Cfg& c) { c.mergeFactor = std::numeric_limits<float>::infinity(); }},
        {"tiny scale step", [](stEnCF_Cfg& c) { c.scaleStep = 1e-30f; }},
        {"huge scale step", [](stEnCF_Cfg& c) { c.scaleStep = 1e30f; }},
    };
    const cv::Mat frame = texturedFrame({320, 240}, 6);
    const cv::Mat moved = texturedFrame({320, 240}, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stEnCF_Cfg cfg;
        c.spoil(cfg);
        CFCTProbe tracker(&cfg);
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        // The frame in the middle has another texture, so the model meets a poor match between two
        // good ones and is driven through both kinds of step.
        for (const cv::Mat& f : {frame, moved, frame}) {
            cv::Rect out(1, 2, 3, 4);
            // It starts as infinity, so a confidence that was not written fails the finite check
            // below.
            float confidence = inf;
            ASSERT_NO_THROW(confidence = tracker.processFrame(f, out));
            EXPECT_TRUE(std::isfinite(confidence)) << confidence;
            // A step may end in a loss with an empty box or in a held box that overlaps the frame;
            // a held box wholly outside the frame is an error.
            EXPECT_TRUE(out == cv::Rect() || (out & cv::Rect(0, 0, f.cols, f.rows)).area() > 0) << out;
        }
    }
}

// A side of 40 pixels times 1e12 is far beyond an int, and times the largest float it overflows to
// infinity. The window still has to come out at its cap, with a usable model.
TEST(CFCTBadInput, APaddingBeyondAnyFrameGivesTheCappedWindow) {
    const cv::Mat frame = texturedFrame({320, 240}, 6);
    for (bool square : {true, false}) {
        for (float padding : {1.0e12f, std::numeric_limits<float>::max()}) {
            SCOPED_TRACE(testing::Message() << (square ? "square " : "non-square ") << padding);
            stEnCF_Cfg cfg;
            cfg.squarePatch = square;
            // Which padding applies depends on squarePatch, so both are set and each round meets
            // the huge value.
            cfg.paddingSquare = cfg.paddingNonSquare = padding;
            CFCTProbe tracker(&cfg);
            tracker.init(frame, cv::Rect(140, 100, 40, 40));
            ASSERT_TRUE(tracker.getCorrelationStatus());
            // The scale is the number of frame pixels per template pixel, so a capped window gives
            // maxPatchWidth / templateSize. The cast comes before the division, as dividing two
            // integers would cut the fraction.
            EXPECT_FLOAT_EQ(tracker.getScale(), static_cast<float>(cfg.maxPatchWidth) / cfg.templateSize);
        }
    }
}

TEST(CFCTBadInput, UnusableFramesReportALossAndKeepTheModel) {
    const cv::Mat frame = texturedFrame({320, 240}, 7);
    CFCTProbe tracker;
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    cv::Rect out;
    // One tracked frame comes first, so there is a remembered box to restart from and the sample
    // sums can hold something that a bad frame might disturb.
    tracker.processFrame(frame, out);
    const std::vector<cv::Mat> modelX = cloneAll(tracker.m_modelX);
    const std::vector<cv::Mat> alpha = cloneAll(tracker.m_modelAlphaf);
    const std::vector<cv::Mat> sums = cloneAll(tracker.m_stSumX);

    // The frames are an empty one, one of floats, one with 16 bits and one with two channels. The
    // last three have the right size, so only their type can be the reason to refuse them.
    const cv::Mat unusable[] = {cv::Mat(), cv::Mat(240, 320, CV_32FC3, cv::Scalar::all(0.5)),
                                cv::Mat(240, 320, CV_16UC1, cv::Scalar::all(9)), cv::Mat(240, 320, CV_8UC2)};
    for (const cv::Mat& bad : unusable) {
        out = cv::Rect(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(bad, out), 0.0f);
        EXPECT_EQ(out, cv::Rect(0, 0, 0, 0));
        EXPECT_FALSE(tracker.getCorrelationStatus());
        EXPECT_TRUE(sameMats(tracker.m_modelX, modelX));
        EXPECT_TRUE(sameMats(tracker.m_modelAlphaf, alpha));
        // This differs from a loss by a low peak, which clears the sums: a frame that cannot be
        // read says nothing about the target, so the samples gathered so far are kept.
        EXPECT_TRUE(sameMats(tracker.m_stSumX, sums));
    }
    // The next good frame carries on from the box of the last tracked frame.
    EXPECT_GT(tracker.processFrame(frame, out), 0.4556f);
    EXPECT_NEAR(out.x, 140, 1);
    EXPECT_NEAR(out.y, 100, 1);
}

TEST(CFCTBadInput, TinyFramesAndBoxesAtTheEdgeStayDefined) {
    const cv::Mat frame = texturedFrame({320, 240}, 8);
    const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(10, 200, 30));
    // The small frames are cloned from views of the large one, so they own their pixels and have
    // no neighbours in memory outside their own rows.
    const cv::Mat strip = frame(cv::Rect(0, 0, 320, 2)).clone();

    const cv::Mat column = frame(cv::Rect(150, 0, 1, 240)).clone();
    const cv::Mat row = frame(cv::Rect(0, 120, 320, 1)).clone();
    // A box one pixel wide held at the left edge, then a taller frame of one column: the move
    // to the left there pulls the box back in at x = 2 - width, beside that column.
    const cv::Mat edgeFrame = texturedFrame({204, 213}, 15);
    const cv::Mat tallColumn = texturedFrame({3, 715}, 65)(cv::Rect(1, 0, 1, 715)).clone();
    // A box reported as held is on the frame, however small the frame.
    const auto onFrame = [](const cv::Rect& box, const cv::Mat& f) {
        return box == cv::Rect() || (box & cv::Rect(0, 0, f.cols, f.rows)).area() > 0;
    };

    struct Case {
        const char* what;
        cv::Mat initFrame;
        cv::Rect box;
        std::vector<cv::Mat> frames;
    };
    const Case tinyFrames[] = {
        {"1 x 1 frame", pixel, {0, 0, 1, 1}, {pixel, pixel, pixel}},
        {"one-column frame, then a pixel", column, {0, 100, 1, 40}, {column, column, pixel, pixel}},
        {"one-row frame, then a pixel", row, {140, 0, 40, 1}, {row, row, pixel, pixel}},
        {"wider box on one column", column, {-20, 100, 41, 40}, {column, column, column}},
        {"one-pixel-wide box, then one column", edgeFrame, {0, 150, 1, 100}, {edgeFrame, edgeFrame, edgeFrame, tallColumn}},
    };
    cv::Rect out;
    for (const Case& c : tinyFrames) {
        SCOPED_TRACE(c.what);
        CFCTProbe onTiny;
        onTiny.init(c.initFrame, c.box);
        // The frames may change size within one run. The box and scale left by one frame then meet
        // a frame that can be much smaller, where a position that was valid before lies outside.
        for (const cv::Mat& f : c.frames) {
            const float confidence = onTiny.processFrame(f, out);
            EXPECT_FALSE(std::isnan(confidence));
            EXPECT_TRUE(onFrame(out, f)) << out << " on " << f.size();
        }
    }

    CFCTProbe tracker;
    tracker.init(frame, cv::Rect(-20, -15, 50, 40));  // partly outside
    ASSERT_TRUE(tracker.getCorrelationStatus());
    // Tiny and full frames alternate on one tracker, so what a degenerate frame leaves behind is
    // used by a normal one and the other way round.
    for (const cv::Mat& f : {pixel, strip, column, frame, pixel, row, column, frame}) {
        const float confidence = tracker.processFrame(f, out);
        EXPECT_FALSE(std::isnan(confidence));
        EXPECT_GE(confidence, 0.0f);
        EXPECT_TRUE(onFrame(out, f)) << out << " on " << f.size();
        // checkRange with its defaults rejects NaN and infinity. It is tested after each frame
        // because a bad value that enters the model would spread through later blends.
        for (const cv::Mat& m : tracker.m_modelAlphaf) EXPECT_TRUE(cv::checkRange(m));
        for (const cv::Mat& m : tracker.m_modelX) EXPECT_TRUE(cv::checkRange(m));
    }

    CFCTProbe large;
    // The box runs from -1000 to 500 across and to 400 down, so the 320 x 240 frame lies inside
    // it.
    large.init(frame, cv::Rect(-1000, -1000, 1500, 1400));  // covers the whole frame and more
    EXPECT_TRUE(large.getCorrelationStatus());
    EXPECT_FALSE(std::isnan(large.processFrame(frame, out)));
}

// The colour member has 31 rows for a model started on colour and 5 for one started on gray. The
// later frames have to be brought to the kind of the first, since features with another row count
// could not be compared with the model.
TEST(CFCTBadInput, ChannelCountOfTheFirstFrameIsKept) {
    SequenceSpec spec = specWith(zorvi_test::translationPath(kFrame, 30, {48, 40}));
    spec.frameCount = 30;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);
    std::vector<cv::Mat> gray(seq.frames.size()), bgra(seq.frames.size());
    for (size_t i = 0; i < seq.frames.size(); ++i) {
        // The converted sequences show the same pictures, so one set of true boxes serves the
        // three kinds of frame.
        cv::cvtColor(seq.frames[i], gray[i], cv::COLOR_BGR2GRAY);
        cv::cvtColor(seq.frames[i], bgra[i], cv::COLOR_BGR2BGRA);
    }

    // Colour first, then frames of every kind; and gray first, then colour.
    struct Case {
        const std::vector<cv::Mat>* first;
        int rowsOfCnMember;
    };
    for (const Case c : {Case{&seq.frames, 31}, Case{&gray, 5}, Case{&bgra, 31}}) {
        CFCTProbe tracker;
        tracker.init((*c.first)[0], seq.truthRect(0));
        std::vector<cv::Rect2f> boxes;
        for (size_t i = 1; i < seq.frames.size(); ++i) {
            // The kinds take turns by frame number: frame 1 is gray, frame 2 has four channels,
            // frame 3 is plain colour, then gray again. Each tracker therefore meets the two kinds
            // it was not started on.
            const std::vector<cv::Mat>* source = i % 3 == 0 ? &seq.frames : (i % 3 == 1 ? &gray : &bgra);
            cv::Rect box;
            tracker.processFrame((*source)[i], box);
            boxes.emplace_back(box);
        }
        // The row count is read after the whole run, so it shows that the mixed frames did not
        // replace the model with one of another shape.
        EXPECT_EQ(tracker.m_modelX[1].rows, c.rowsOfCnMember);
        EXPECT_GT(meanOverlapAfterFirst(boxes, seq.truth), 0.7);
    }
}

TEST(CFCTTracking, ConfigurationsWithOneMemberOrNonSquarePatchesTrack) {
    SequenceSpec spec = specWith(zorvi_test::translationPath(kFrame, 40, {48, 40}));
    spec.frameCount = 40;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);
    struct Case {
        const char* name;
        stEnCF_Cfg cfg;
    };
    // The four entries start from the default configuration and change one flag each, so a failure
    // points to that flag. The deep flag is added while the other two members stay on, and
    // tracking must be as good as the common limit asks.
    std::vector<Case> cases(4);
    cases[0].name = "HOG only";
    cases[0].cfg.useCN = false;
    cases[1].name = "CN only";
    cases[1].cfg.useHog = false;
    cases[2].name = "deep flag";
    cases[2].cfg.useDeep = true;
    cases[3].name = "non-square";
    cases[3].cfg.squarePatch = false;
    for (const Case& c : cases) {
        CQuorTracker_CFCT tracker(&c.cfg);
        EXPECT_GT(meanOverlapAfterFirst(trackSequence(tracker, seq), seq.truth), 0.75) << c.name;
    }
}

struct RealCase {
    const char* name;
    double minOverlap;
};

class CFCTRealSequence : public testing::TestWithParam<RealCase> {};

// The sequence has to be followed without a single reported loss, since a confidence of 0 fails at
// its frame, and the mean overlap must also reach the limit of the case.
TEST_P(CFCTRealSequence, TracksThrough) {
    ZORVI_REQUIRE_SEQUENCE(seq, GetParam().name);
    CQuorTracker_CFCT tracker;
    tracker.init(seq.frame(0), seq.truthRect(0));
    std::vector<cv::Rect2f> boxes;
    for (size_t i = 1; i < seq.size(); ++i) {
        cv::Rect box;
        EXPECT_GT(tracker.processFrame(seq.frame(i), box), 0.0f) << "frame " << i;
        boxes.emplace_back(box);
    }
    // Frame 0 was used for init and has no tracked box. The truth is therefore taken from its
    // second entry on, which pairs boxes[0] with the true box of frame 1.
    EXPECT_GT(zorvi_test::meanOverlap(boxes, std::vector<cv::Rect2f>(seq.truth.begin() + 1, seq.truth.end())),
              GetParam().minOverlap);
}

INSTANTIATE_TEST_SUITE_P(Shared, CFCTRealSequence,
                         testing::Values(RealCase{"Crossing", 0.70}, RealCase{"Dudek20", 0.88}),
                         [](const testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

}  // namespace
