// CEnSCF's tracking step: the saved box, the clamps and the rounding, the states a client drives
// through the thresholds, frames of another kind than the init frame, and bad input.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <limits>

namespace {

const cv::Rect kBox(140, 100, 40, 40);

bool finiteBox(const cv::Rect& box) {
    // Ints are always finite; a box built from a value that was not is (0, ...) or huge.
    return std::abs(box.x) < (1 << 30) && std::abs(box.y) < (1 << 30) && box.width >= 0 && box.height >= 0;
}

TEST(EnSCFStep, BoxesAreRoundedHalfToEvenWithinTheIntRange) {
    EnSCFProbe tracker;
    const struct {
        cv::Rect_<float> roi;
        cv::Rect rounded;
    } cases[] = {
        {{0.5f, 1.5f, 2.5f, 3.5f}, {0, 2, 2, 4}},
        {{-0.5f, -1.5f, 10.49f, 10.51f}, {0, -2, 10, 11}},
        {{std::numeric_limits<float>::quiet_NaN(), 1e20f, -1e20f, 7.0f}, {0, 1 << 30, -(1 << 30), 7}},
    };
    for (const auto& c : cases) {
        tracker.m_roi = c.roi;
        EXPECT_EQ(tracker.roundedRoi(), c.rounded) << c.roi;
    }

    // The first frame after init saves the init box; a fractional box is saved rounded.
    const cv::Mat frame = texturedFrame({320, 240}, 41);
    tracker.init(frame, kBox);
    cv::Rect box;
    tracker.processFrame(frame, box);
    EXPECT_EQ(tracker.m_savedRect, kBox);
    tracker.m_roi = cv::Rect_<float>(140.5f, 99.5f, 40.5f, 39.5f);
    tracker.processFrame(frame, box);
    EXPECT_EQ(tracker.m_savedRect, cv::Rect(140, 100, 40, 40));
}

// A client drives the states through the thresholds: lost at once, staying lost, recovered
// with the long-term model, and the fold count through all of it.
TEST(EnSCFStep, ThresholdsDriveLossStayingLostAndRecovery) {
    const cv::Mat frame = texturedFrame({320, 240}, 42);
    EnSCFProbe tracker;
    tracker.init(frame, kBox);
    stCFTrackParam defaults;
    tracker.GetTrackParam(&defaults);

    stCFTrackParam param = defaults;
    param.lostThreshold = 10.0f;  // above every peak
    param.redetectThreshold = 10.0f;
    tracker.SetTrackParam(&param);
    cv::Rect box;
    const float lossPeak = tracker.processFrame(frame, box);
    EXPECT_GT(lossPeak, 0.5f);  // the peak is returned, not 0
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_EQ(box, kBox);  // the last box, not the zero box
    EXPECT_EQ(tracker.m_updateCounter, 1);  // the losing call is the first of the next six

    const std::vector<cv::Mat> tmplLt = cloneAll(tracker.m_tmplLt);
    for (int i = 0; i < 3; ++i) {
        box = cv::Rect();
        const float peak = tracker.processFrame(frame, box);
        EXPECT_GT(peak, 0.0f);
        EXPECT_LT(peak, 10.0f);
        EXPECT_EQ(box, kBox);
        EXPECT_FALSE(tracker.getCorrelationStatus());
        EXPECT_EQ(tracker.m_updateCounter, 1);  // lost frames do not count
    }
    EXPECT_TRUE(sameMats(tracker.m_tmplLt, tmplLt));

    // Make the current model differ, then recover: it restarts as a copy of the long-term one.
    for (cv::Mat& t : tracker.m_tmpl) t *= 0.5;
    tracker.refreshTemplateSpectra();
    param = defaults;
    param.redetectThreshold = 0.0f;
    tracker.SetTrackParam(&param);
    tracker.processFrame(frame, box);
    EXPECT_TRUE(tracker.getCorrelationStatus());
    EXPECT_TRUE(sameMats(tracker.m_tmpl, tracker.m_tmplLt));
    EXPECT_NE(tracker.m_tmpl[0].data, tracker.m_tmplLt[0].data);
    EXPECT_NE(tracker.m_alphaf[0].data, tracker.m_alphafLt[0].data);
    EXPECT_EQ(tracker.m_updateCounter, 2);
    EXPECT_NEAR(box.x, kBox.x, 1);
    EXPECT_NEAR(box.y, kBox.y, 1);

    // The recovery frame counted as the first: the fold falls on the fifth tracking frame.
    const std::vector<cv::Mat> beforeFold = cloneAll(tracker.m_tmpl);
    for (int frameNo = 2; frameNo <= 4; ++frameNo) {
        tracker.processFrame(frame, box);
        EXPECT_EQ(tracker.m_updateCounter, frameNo + 1);
        EXPECT_TRUE(sameMats(tracker.m_tmpl, beforeFold));
    }
    tracker.processFrame(frame, box);
    EXPECT_EQ(tracker.m_updateCounter, 0);
    EXPECT_FALSE(sameMats(tracker.m_tmpl, beforeFold));
}

TEST(EnSCFStep, ThePeakReturnedIsTheDetectionOfTheWindowedFrame) {
    // Right after init both templates are equal, so the current one stands: the step's shared
    // spectra must give exactly what the public detection gives on the same features.
    const cv::Mat first = texturedFrame({320, 240}, 53);
    cv::Mat later;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(first, later, shift, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    EnSCFProbe tracker;
    tracker.init(first, kBox);
    float expected = 0.0f;
    const cv::Point_<float> pos = tracker.detectCellStaple(
        tracker.m_tmpl, tracker.windowed(tracker.get_Img_Features(later, 1.0f, false)), tracker.m_alphaf, expected);
    cv::Rect box;
    EXPECT_EQ(tracker.processFrame(later, box), expected);
    EXPECT_NEAR(pos.x * 4 * tracker.m_initScale, 3.0f, 2.0f);  // the shift, in pixels
    EXPECT_NEAR(box.x, kBox.x + 3, 1);
    EXPECT_NEAR(box.y, kBox.y - 2, 1);
}

TEST(EnSCFStep, LongTermTemplateWinsOnlyWhenTrustedAndClearlyBetter) {
    const cv::Mat frame = texturedFrame({320, 240}, 43);
    EnSCFProbe tracker;
    tracker.init(frame, kBox);
    // A current template of noise: the long-term template detects far better.
    tracker.m_tmpl[0] = randomMat(tracker.m_tmpl[0].rows, tracker.m_tmpl[0].cols, CV_32F, 5, -0.01, 0.01);
    tracker.refreshTemplateSpectra();
    cv::Rect box;
    const float peak = tracker.processFrame(frame, box);
    EXPECT_GT(peak, 0.5f);
    EXPECT_NEAR(box.x, kBox.x, 1);

    // Trusted only above refPeakThreshold.
    EnSCFProbe distrusting;
    distrusting.init(frame, kBox);
    distrusting.m_tmpl[0] = tracker.m_tmpl[0].clone();
    distrusting.refreshTemplateSpectra();
    stCFTrackParam param;
    distrusting.GetTrackParam(&param);
    param.refPeakThreshold = 10.0f;
    distrusting.SetTrackParam(&param);
    EXPECT_LT(distrusting.processFrame(frame, box), peak);
}

TEST(EnSCFStep, HogOnlyTrackerHasNoColourModel) {
    stEnSCF_Cfg cfg;
    cfg.useCN = false;
    EnSCFProbe tracker(&cfg);
    const cv::Mat frame = texturedFrame({320, 240}, 44);
    tracker.init(frame, kBox);
    cv::Rect box;
    for (int i = 0; i < 3; ++i) EXPECT_GT(tracker.processFrame(frame, box), 0.5f);
    EXPECT_TRUE(tracker.m_fgCells.empty());
    EXPECT_TRUE(tracker.m_fgHist.empty());
    EXPECT_EQ(tracker.m_tmpl.size(), 1u);
}

TEST(EnSCFStep, FrameKindDecidesTheParameterSetWhateverTheConfiguration) {
    const cv::Mat colour = texturedFrame({320, 240}, 45);
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    const struct {
        bool grayInput;
        const cv::Mat* frame;
        float padding, mergeFactor;
        int cnRows;
    } cases[] = {
        {false, &gray, 3.5f, 0.0f, 5},
        {true, &gray, 3.5f, 0.0f, 5},
        {true, &colour, 2.5f, 0.4f, 31},
        {false, &colour, 2.5f, 0.4f, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "grayInput " << c.grayInput << ", " << c.frame->channels() << " channels");
        stEnSCF_Cfg cfg;
        cfg.grayInput = c.grayInput;
        EnSCFProbe tracker(&cfg);
        tracker.init(*c.frame, kBox);
        EXPECT_EQ(tracker.m_padding, c.padding);
        EXPECT_EQ(tracker.m_mergeFactor, c.mergeFactor);
        ASSERT_EQ(tracker.m_tmpl.size(), 2u);
        EXPECT_EQ(tracker.m_tmpl[1].rows, c.cnRows);
        cv::Rect box;
        EXPECT_GT(tracker.processFrame(*c.frame, box), 0.5f);
    }
}

// Frames of another kind than the init frame are converted to it, so the colour member never
// meets a 5-row map against its 31-row model (or the reverse).
TEST(EnSCFStep, FramesAreConvertedToTheInitFramesKind) {
    const cv::Mat colour = texturedFrame({320, 240}, 46);
    cv::Mat gray, bgra;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
    const cv::Mat* const firsts[] = {&colour, &gray, &bgra};
    const cv::Mat* const laters[] = {&gray, &colour, &bgra, &gray};
    for (const cv::Mat* first : firsts) {
        EnSCFProbe tracker;
        tracker.init(*first, kBox);
        ASSERT_TRUE(tracker.hasModel());
        const int rows = tracker.m_tmpl[1].rows;
        for (const cv::Mat* later : laters) {
            cv::Rect box;
            const float peak = tracker.processFrame(*later, box);
            SCOPED_TRACE(testing::Message() << first->channels() << " then " << later->channels() << " channels");
            EXPECT_GT(peak, 0.3f);
            EXPECT_TRUE(tracker.getCorrelationStatus());
            EXPECT_EQ(tracker.m_sumTmpl[1].rows, rows);
            EXPECT_EQ(tracker.m_fgHist.rows, rows);
            EXPECT_NEAR(box.x, kBox.x, 2);
        }
    }
}

TEST(EnSCFStep, UnreadableFramesChangeNothingAndRepeatTheLastBox) {
    const cv::Mat frame = texturedFrame({320, 240}, 47);
    EnSCFProbe tracker;
    tracker.init(frame, kBox);
    cv::Rect last;
    for (int i = 0; i < 3; ++i) tracker.processFrame(frame, last);
    const std::vector<cv::Mat> tmpl = cloneAll(tracker.m_tmpl), alphaf = cloneAll(tracker.m_alphaf);
    const std::vector<cv::Mat> sums = cloneAll(tracker.m_sumTmpl), sumsLt = cloneAll(tracker.m_sumTmplLt);
    const cv::Mat fgHist = tracker.m_fgHist.clone();
    const int counter = tracker.m_updateCounter;

    const cv::Mat unreadable[] = {cv::Mat(), cv::Mat(240, 320, CV_32FC3, cv::Scalar::all(0.5)),
                                  cv::Mat(240, 320, CV_16UC1, cv::Scalar::all(9)), cv::Mat(240, 320, CV_8UC2)};
    for (const cv::Mat& bad : unreadable) {
        cv::Rect box(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(bad, box), 0.0f);
        EXPECT_EQ(box, last);
        EXPECT_TRUE(tracker.getCorrelationStatus());
        EXPECT_EQ(tracker.m_updateCounter, counter);
        EXPECT_TRUE(sameMats(tracker.m_tmpl, tmpl));
        EXPECT_TRUE(sameMats(tracker.m_alphaf, alphaf));
        EXPECT_TRUE(sameMats(tracker.m_sumTmpl, sums));
        EXPECT_TRUE(sameMats(tracker.m_sumTmplLt, sumsLt));
        EXPECT_TRUE(sameMats({tracker.m_fgHist}, {fgHist}));
    }
}

TEST(EnSCFStep, APeakThatIsNotFiniteIsALossReportedAsZero) {
    const cv::Mat frame = texturedFrame({320, 240}, 48);
    EnSCFProbe tracker;
    tracker.init(frame, kBox);
    cv::Rect box;
    tracker.processFrame(frame, box);
    for (cv::Mat& a : tracker.m_alphaf) a.setTo(std::numeric_limits<float>::quiet_NaN());
    cv::Rect lost;
    EXPECT_EQ(tracker.processFrame(frame, lost), 0.0f);
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_EQ(lost, box);
}

// One table of input that must never crash or give a box from a value that is not finite. The
// sanitizer run holds it to that.
TEST(EnSCFBadInput, NoCrashAndFiniteBoxes) {
    const cv::Mat frame = texturedFrame({320, 240}, 49);
    cv::Mat gray, bgra;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(10, 200, 30));
    const cv::Mat column = frame(cv::Rect(150, 0, 1, 240)).clone();
    const cv::Mat row = frame(cv::Rect(0, 120, 320, 1)).clone();
    const cv::Mat small = frame(cv::Rect(0, 0, 60, 45)).clone();
    const cv::Mat large = texturedFrame({480, 360}, 50);

    stEnSCF_Cfg noMembers;
    noMembers.useHog = noMembers.useCN = false;
    stEnSCF_Cfg oneScale;
    oneScale.useScaleFilter = true;
    oneScale.numScales = 1;
    stEnSCF_Cfg scaleFilter;
    scaleFilter.useScaleFilter = true;

    struct Case {
        const char* what;
        const stEnSCF_Cfg* cfg;
        cv::Mat initFrame;
        cv::Rect initBox;
        std::vector<cv::Mat> frames;
        bool tracks;  // init builds a model
    };
    const Case cases[] = {
        {"empty init frame", nullptr, cv::Mat(), kBox, {frame}, false},
        {"2-channel init frame", nullptr, cv::Mat(240, 320, CV_8UC2, cv::Scalar::all(9)), kBox, {frame}, false},
        {"16-bit init frame", nullptr, cv::Mat(240, 320, CV_16UC3, cv::Scalar::all(9)), kBox, {frame}, false},
        {"zero box", nullptr, frame, {100, 100, 0, 40}, {frame}, false},
        {"negative box", nullptr, frame, {100, 100, -40, 40}, {frame}, false},
        {"box outside", nullptr, frame, {400, 100, 40, 40}, {frame}, false},
        {"huge box", nullptr, frame, {-1000000000, 10, 2000000000, 40}, {frame}, false},
        {"member-less configuration", &noMembers, frame, kBox, {frame}, false},
        {"scale filter of one scale", &oneScale, frame, kBox, {frame}, false},
        {"box larger than the frame", nullptr, frame, {-100, -80, 520, 400}, {frame, frame}, true},
        {"box partly outside", nullptr, frame, {-20, -15, 50, 40}, {frame, gray, frame}, true},
        {"gray after colour", nullptr, frame, kBox, {gray, gray, frame}, true},
        {"colour after gray", nullptr, gray, kBox, {frame, bgra, gray}, true},
        {"4 channels", nullptr, bgra, kBox, {bgra, frame}, true},
        {"1 x 1 frames", nullptr, pixel, {0, 0, 1, 1}, {pixel, pixel, frame}, true},
        {"1 x 1 frames, then unreadable ones", nullptr, pixel, {0, 0, 1, 1},
         {pixel, pixel, cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.5)), cv::Mat()}, true},
        {"one-column frames", nullptr, column, {-20, 100, 41, 40}, {column, column, column}, true},
        {"one-row frames", nullptr, row, {140, -20, 40, 41}, {row, row, row}, true},
        {"frames changing size", nullptr, frame, kBox, {small, pixel, large, frame}, true},
        {"scale filter on changing frames", &scaleFilter, frame, kBox, {small, gray, pixel, frame}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnSCFProbe tracker(c.cfg);
        testing::internal::CaptureStdout();
        tracker.init(c.initFrame, c.initBox);
        EXPECT_EQ(tracker.hasModel(), c.tracks);
        EXPECT_EQ(tracker.getCorrelationStatus(), c.tracks);
        cv::Rect lastBox;
        for (const cv::Mat& f : c.frames) {
            cv::Rect box(1, 2, 3, 4);
            const float peak = tracker.processFrame(f, box);
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_TRUE(finiteBox(box)) << box;
            // An unreadable frame repeats the box last reported; a held target is on the frame,
            // however small the frame.
            if (f.empty() || f.depth() != CV_8U) {
                if (c.tracks) {
                    EXPECT_EQ(box, lastBox);
                }
            } else if (tracker.getCorrelationStatus()) {
                EXPECT_GT((box & cv::Rect(0, 0, f.cols, f.rows)).area(), 0) << box << " on " << f.size();
            }
            lastBox = box;
            if (!c.tracks) {
                EXPECT_EQ(peak, 0.0f);
                EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
            }
        }
        testing::internal::GetCapturedStdout();
    }

    // Before any init: the zero box, 0 and a false status.
    EnSCFProbe fresh;
    cv::Rect box(1, 2, 3, 4);
    EXPECT_EQ(fresh.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
    EXPECT_FALSE(fresh.getCorrelationStatus());
}

TEST(EnSCFBadInput, TinyBoxAtTheLowestScaleStaysDefined) {
    // A 2 x 2 box has a search window of 5 pixels; at a quarter of its init scale the window is
    // barely one pixel. Every frame differs, so the side scales win in turn; the scale may pass
    // its bound by one step at most.
    EnSCFProbe tracker;
    tracker.init(texturedFrame({160, 120}, 52), cv::Rect(80, 60, 2, 2));
    ASSERT_TRUE(tracker.hasModel());
    tracker.m_scale = tracker.m_initScale * 0.25f;
    const float lowest = 0.25f / 1.025f * 0.9999f;
    for (int i = 0; i < 40; ++i) {
        const cv::Mat frame = texturedFrame({160, 120}, 60 + i);
        cv::Rect box;
        const float peak = tracker.processFrame(frame, box);
        ASSERT_TRUE(std::isfinite(peak));
        ASSERT_TRUE(finiteBox(box)) << box;
        // Forced steps: every side scale beats a negative peak.
        const cv::Rect_<float> searched = tracker.ComputeScale_Default(frame, {0, 0}, tracker.m_tmpl, -1.0f);
        ASSERT_TRUE(std::isfinite(searched.x) && std::isfinite(searched.width));
        ASSERT_GE(tracker.m_scale / tracker.m_initScale, lowest);
    }
}

TEST(EnSCFBadInput, InitAgainAfterALossTracksAgain) {
    const cv::Mat frame = texturedFrame({320, 240}, 51);
    EnSCFProbe tracker;
    tracker.init(frame, kBox);
    stCFTrackParam param;
    tracker.GetTrackParam(&param);
    const stCFTrackParam defaults = param;
    param.lostThreshold = param.redetectThreshold = 10.0f;
    tracker.SetTrackParam(&param);
    cv::Rect box;
    tracker.processFrame(frame, box);
    ASSERT_FALSE(tracker.getCorrelationStatus());

    tracker.SetTrackParam(&defaults);
    const cv::Rect moved(100, 80, 48, 40);
    tracker.init(frame, moved);
    EXPECT_TRUE(tracker.getCorrelationStatus());
    EXPECT_GT(tracker.processFrame(frame, box), 0.5f);
    EXPECT_NEAR(box.x, moved.x, 1);
    EXPECT_NEAR(box.y, moved.y, 1);
    EXPECT_EQ(tracker.m_updateCounter, 1);

    // A refused init drops the model: the zero box from then on.
    tracker.init(frame, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
}

}  // namespace
