#include "auxiliary/DetectionTracker.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

constexpr float kLowest = std::numeric_limits<float>::lowest();

class PeekTracker : public CDetectTracker {
public:
    int searchRadius() const { return m_searchRadius; }
    bool longTermMatched() const { return m_bLongTermMatched; }
    const std::vector<std::vector<cv::Rect>>& features() const { return m_features; }
    const std::vector<float>& muPos() const { return m_muPos; }
    const std::vector<float>& muNeg() const { return m_muNeg; }
    const std::vector<float>& muLong() const { return m_muLong; }
    const std::vector<cv::Rect>& candidates() const { return m_candidateBoxes; }

    // Gives the positive, negative and long-term models unit deviations around the given means.
    void setModels(float positiveMean, float negativeMean, float longTermMean) {
        const size_t n = static_cast<size_t>(m_featureCount);
        setModel(m_muPos, m_sigmaPos, m_logNormPos, m_invVarPos, std::vector<float>(n, positiveMean));
        setModel(m_muNeg, m_sigmaNeg, m_logNormNeg, m_invVarNeg, std::vector<float>(n, negativeMean));
        setModel(m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong, std::vector<float>(n, longTermMean));
    }
    // Positive and long-term models centred exactly on the features of two boxes of the last
    // frame; a negative model that scores every box alike.
    void centreModelsOn(const cv::Rect& positive, const cv::Rect& longTerm) {
        setModel(m_muPos, m_sigmaPos, m_logNormPos, m_invVarPos, featuresOf(positive));
        setModel(m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong, featuresOf(longTerm));
        m_invVarNeg.assign(m_invVarNeg.size(), 0.0f);
        m_logNormNeg.assign(m_logNormNeg.size(), 0.0f);
    }
    void setSearchState(int radius, bool status) {
        m_searchRadius = radius;
        m_bDetectStatus = status;
    }

private:
    static void setModel(std::vector<float>& mu, std::vector<float>& sigma, std::vector<float>& logNorm,
                         std::vector<float>& invVar, const std::vector<float>& means) {
        mu = means;
        sigma.assign(means.size(), 1.0f);
        logNorm.assign(means.size(), 0.0f);
        invVar.assign(means.size(), -1.0f);
    }
    std::vector<float> featuresOf(const cv::Rect& box) {
        std::vector<cv::Rect> boxes{box};
        std::vector<float> mu(m_featureCount), sigma(m_featureCount), logNorm(m_featureCount), invVar(m_featureCount);
        classifierUpdate_omp(m_integral, boxes, mu, sigma, logNorm, invVar, 0.0f);
        return mu;
    }
};

// A textured 48-pixel target crossing a cluttered 320x240 gray frame, built once.
const GeneratedSequence& translatingTarget() {
    static const GeneratedSequence sequence = [] {
        SequenceSpec spec;
        spec.gray = true;
        spec.frameCount = 60;
        spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(48, 48));
        return zorvi_test::generateSequence(spec);
    }();
    return sequence;
}

cv::Mat flatFrame() { return cv::Mat(240, 320, CV_8U, cv::Scalar(128)); }

// Initialised on the first frame, then fed one flat frame, which is still accepted: every
// later flat frame scores below -100.
void initThenFlatten(CDetectTracker& tracker, cv::Rect& box) {
    cv::Mat first = translatingTarget().frames[0];
    box = translatingTarget().truthRect(0);
    tracker.init(first, box);
    cv::Mat flat = flatFrame();
    tracker.processFrame(flat, box);
}

TEST(DetectTrackerFeatures, RectanglesStayInsideSmallBoxesAndReadsStayInsideTheFrame) {
    // Under 8 pixels the draw bounds cross; every rectangle is kept inside the box.
    const cv::Size sizes[] = {{1, 1}, {3, 5}, {7, 7}, {8, 8}, {6, 30}};
    cv::Mat frame(60, 80, CV_8U);
    cv::randu(frame, 0, 256);
    for (const cv::Size& size : sizes) {
        PeekTracker tracker;
        cv::Rect box(cv::Point(80 - size.width - 1, 60 - size.height - 1), size);  // bottom-right corner
        tracker.init(frame, box);
        for (const std::vector<cv::Rect>& rects : tracker.features()) {
            ASSERT_FALSE(rects.empty());
            for (const cv::Rect& r : rects) {
                EXPECT_GE(r.x, 0) << size;
                EXPECT_GE(r.y, 0) << size;
                EXPECT_GE(r.width, 1) << size;
                EXPECT_GE(r.height, 1) << size;
                EXPECT_LE(r.x + r.width, size.width) << size;
                EXPECT_LE(r.y + r.height, size.height) << size;
            }
        }
        for (int i = 0; i < 3; ++i) tracker.processFrame(frame, box);
        EXPECT_EQ(box.size(), size);  // the box keeps its size for good
    }

    // A caller handing a smaller box than the features were drawn for, at the far corner.
    CDetectTracker tracker;
    cv::Rect large(10, 10, 40, 40);
    tracker.init(frame, large);
    cv::Rect small(70, 50, 8, 8);
    tracker.processFrame(frame, small);
    tracker.update(frame, small, 0.95f);
    tracker.doDetection(frame, small);
    EXPECT_EQ(small.size(), cv::Size(8, 8));
}

TEST(DetectTrackerTracking, BoxFollowsTheWinnerWhileTheRadiusWidensThenTheTargetIsLost) {
    PeekTracker tracker;
    cv::Rect box;
    initThenFlatten(tracker, box);
    cv::Mat flat = flatFrame();
    for (int expectedRadius : {100, 200, 400}) {
        cv::Rect moved(200, 150, box.width, box.height);
        const float score = tracker.processFrame(flat, moved);
        EXPECT_LE(score, -100.0f);
        EXPECT_EQ(tracker.searchRadius(), expectedRadius);
        EXPECT_TRUE(tracker.getDetectStatus());
        // Every candidate of a flat frame scores alike: the first in row-major order wins.
        EXPECT_EQ(moved, tracker.candidates().front());
        EXPECT_NE(moved.tl(), cv::Point(200, 150));
    }

    testing::internal::CaptureStdout();
    const float score = tracker.processFrame(flat, box);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_LT(score, 0.0f);
    EXPECT_FALSE(tracker.getDetectStatus());
    EXPECT_EQ(tracker.searchRadius(), 400);
    EXPECT_NE(output.find("Debug: **************** \nDebug: detector failed  \nDebug: **************** \n"),
              std::string::npos);
    EXPECT_NE(output.find("Debug: detector Coarse searching radioClassifier_omp \n"), std::string::npos);
    char fine[64];
    std::snprintf(fine, sizeof fine, "\n%f\n", score);
    EXPECT_NE(output.find(fine), std::string::npos);
}

TEST(DetectTrackerTracking, DoDetectionSearchesButLearnsOnlyWhenReadopting) {
    cv::Mat first = translatingTarget().frames[0];
    cv::Mat next = translatingTarget().frames[1];

    // Accepted: true, the negative model learns nothing.
    PeekTracker accepted;
    cv::Rect box = translatingTarget().truthRect(0);
    accepted.init(first, box);
    const std::vector<float> muNeg = accepted.muNeg();
    EXPECT_TRUE(accepted.doDetection(next, box));
    EXPECT_EQ(accepted.muNeg(), muNeg);
    EXPECT_EQ(accepted.searchRadius(), 50);
    EXPECT_GT(zorvi_test::overlap(box, translatingTarget().truth[1]), 0.7);

    // Widening: false.
    PeekTracker widening;
    initThenFlatten(widening, box);
    cv::Mat flat = flatFrame();
    EXPECT_FALSE(widening.doDetection(flat, box));
    EXPECT_EQ(widening.searchRadius(), 100);

    // Lost, then found again with a positive score: true, and the models learn fast.
    for (int i = 0; i < 3; ++i) widening.processFrame(flat, box);
    ASSERT_FALSE(widening.getDetectStatus());
    const std::vector<float> lostNeg = widening.muNeg();
    cv::Rect again = translatingTarget().truthRect(0);
    EXPECT_TRUE(widening.doDetection(first, again));
    EXPECT_TRUE(widening.getDetectStatus());
    EXPECT_NE(widening.muNeg(), lostNeg);
    EXPECT_EQ(widening.searchRadius(), 400);
}

TEST(DetectTrackerTracking, DecisionLearnsAtTheRateOfItsCase) {
    // On a black frame every feature of every box and sample is 0: each candidate scores, per
    // feature, negativeMean^2 - positiveMean^2 (unit deviations), and a model learning at rate
    // r keeps r times its mean. An accepted frame keeps 0.95 of the positive mean and 0.15 of
    // the negative one; a re-adopted frame only 0.05 of both.
    struct Case {
        const char* name;
        bool status;
        int radius;
        float positiveMean, longTermMean, negativeMean;
        bool statusAfter;
        float positiveMeanAfter, negativeMeanAfter;
    };
    const Case cases[] = {
        {"accepted", true, 50, 1.0f, 1.0f, 2.0f, true, 0.95f, 0.3f},
        {"lost, positive score re-adopts", false, 400, 0.0f, 2.0f, 1.0f, true, 0.0f, 0.05f},
        {"widest, long-term match re-adopts", true, 400, 1.5f, 1.5f, 0.0f, true, 0.075f, 0.0f},
        {"lost stays lost", false, 400, 1.0f, 2.0f, 0.0f, false, 1.0f, 0.0f},
    };
    cv::Mat black = cv::Mat::zeros(240, 320, CV_8U);
    for (const Case& c : cases) {
        PeekTracker tracker;
        cv::Rect box(100, 100, 48, 48);
        tracker.init(black, box);
        tracker.setModels(c.positiveMean, c.negativeMean, c.longTermMean);
        tracker.setSearchState(c.radius, c.status);
        testing::internal::CaptureStdout();
        tracker.processFrame(black, box);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(tracker.getDetectStatus(), c.statusAfter) << c.name;
        for (const float mean : tracker.muPos()) ASSERT_NEAR(mean, c.positiveMeanAfter, 1e-6f) << c.name;
        for (const float mean : tracker.muNeg()) ASSERT_NEAR(mean, c.negativeMeanAfter, 1e-6f) << c.name;
    }
}

TEST(DetectTrackerTracking, FineSearchScoresThePositiveModelOnly) {
    // The positive model fits a box of the coarse grid exactly, the long-term one the box a
    // pixel off it, which only the fine search (step 1) visits. The coarse search keeps the
    // positive model; the fine one must not hand the box to the long-term model.
    const GeneratedSequence& seq = translatingTarget();
    cv::Mat frame = seq.frames[0];
    cv::Rect box = seq.truthRect(0);
    PeekTracker tracker;
    tracker.init(frame, box);
    std::vector<cv::Rect> coarse;
    tracker.sampleRectDet(frame, box, static_cast<float>(tracker.searchRadius()), 4, coarse);
    const cv::Rect onGrid = *std::min_element(coarse.begin(), coarse.end(), [&](const cv::Rect& a, const cv::Rect& b) {
        return cv::norm(a.tl() - box.tl()) < cv::norm(b.tl() - box.tl());
    });
    const cv::Rect offGrid = onGrid + cv::Point(1, 1);
    ASSERT_EQ(std::count(coarse.begin(), coarse.end(), offGrid), 0);
    tracker.centreModelsOn(onGrid, offGrid);

    testing::internal::CaptureStdout();
    const float score = tracker.processFrame(frame, box);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(box, onGrid);
    EXPECT_EQ(score, 0.0f);
    EXPECT_FALSE(tracker.longTermMatched());
}

TEST(DetectTrackerTracking, ColourFramesAreTrackedAsTheirGray) {
    const GeneratedSequence& seq = translatingTarget();
    CDetectTracker gray, colour;
    cv::Rect a = seq.truthRect(0), b = a;
    cv::Mat firstGray = seq.frames[0], firstColour;
    cv::cvtColor(firstGray, firstColour, cv::COLOR_GRAY2BGR);
    gray.init(firstGray, a);
    colour.init(firstColour, b);
    for (size_t f = 1; f < 6; ++f) {
        cv::Mat g = seq.frames[f], c;
        cv::cvtColor(g, c, cv::COLOR_GRAY2BGR);
        EXPECT_EQ(gray.processFrame(g, a), colour.processFrame(c, b));
        EXPECT_EQ(a, b);
    }
}

TEST(DetectTrackerTracking, SameCallsGiveTheSameBoxesAndScores) {
    const GeneratedSequence& seq = translatingTarget();
    CDetectTracker one, two;
    cv::Rect a = seq.truthRect(0), b = a;
    cv::Mat first = seq.frames[0];
    one.init(first, a);
    two.init(first, b);
    for (size_t f = 1; f < 15; ++f) {
        cv::Mat frame = seq.frames[f];
        EXPECT_EQ(one.processFrame(frame, a), two.processFrame(frame, b)) << f;
        EXPECT_EQ(a, b) << f;
    }
    one.reset(first, a);
    two.reset(first, b);
    cv::Mat frame = seq.frames[15];
    EXPECT_EQ(one.processFrame(frame, a), two.processFrame(frame, b));
}

TEST(DetectTrackerTracking, FollowsATranslatingTarget) {
    const GeneratedSequence& seq = translatingTarget();
    CDetectTracker tracker;
    cv::Rect box = seq.truthRect(0);
    cv::Mat first = seq.frames[0];
    tracker.init(first, box);
    std::vector<cv::Rect2f> boxes{box};
    for (size_t f = 1; f < seq.frames.size(); ++f) {
        cv::Mat frame = seq.frames[f];
        tracker.processFrame(frame, box);
        boxes.push_back(box);
    }
    EXPECT_GT(zorvi_test::meanOverlap(boxes, seq.truth), 0.85);  // measured 0.91
    EXPECT_TRUE(tracker.getDetectStatus());
}

TEST(DetectTrackerBadInput, UnpreparedOrUnfittingBoxesFailWithoutSearching) {
    cv::Mat first = translatingTarget().frames[0];
    cv::Mat next = translatingTarget().frames[1];
    const cv::Rect start = translatingTarget().truthRect(0);

    CDetectTracker unprepared;
    cv::Rect box = start;
    EXPECT_EQ(unprepared.processFrame(next, box), kLowest);
    EXPECT_FALSE(unprepared.doDetection(next, box));
    EXPECT_EQ(box, start);
    EXPECT_FALSE(unprepared.getDetectStatus());

    // update and reset on an unprepared tracker do a full init.
    using Retrain = void (*)(CDetectTracker&, cv::Mat&, cv::Rect&);
    const Retrain retrains[] = {[](CDetectTracker& t, cv::Mat& f, cv::Rect& b) { t.update(f, b, 0.95f); },
                                [](CDetectTracker& t, cv::Mat& f, cv::Rect& b) { t.reset(f, b); }};
    for (Retrain retrain : retrains) {
        CDetectTracker retrained, initialised;
        cv::Rect a = start, b = start;
        retrain(retrained, first, a);
        initialised.init(first, b);
        EXPECT_EQ(retrained.processFrame(next, a), initialised.processFrame(next, b));
        EXPECT_EQ(a, b);
    }

    // A box that fits nowhere, an empty frame, a box without area.
    PeekTracker tracker;
    cv::Rect initBox = start;
    tracker.init(first, initBox);
    const std::vector<float> muPos = tracker.muPos();
    cv::Mat empty;
    struct Case {
        cv::Mat* frame;
        cv::Rect box;
    };
    const Case cases[] = {{&next, {0, 0, 320, 40}}, {&next, {5, 5, 40, 239}}, {&empty, start}, {&next, {5, 5, 0, 9}}};
    for (const Case& c : cases) {
        cv::Rect bad = c.box;
        EXPECT_EQ(tracker.processFrame(*c.frame, bad), kLowest) << c.box;
        EXPECT_FALSE(tracker.doDetection(*c.frame, bad)) << c.box;
        EXPECT_FALSE(tracker.getDetectStatus());
        EXPECT_EQ(tracker.muPos(), muPos);
        EXPECT_EQ(tracker.searchRadius(), 50);
    }

    // init on nothing to describe leaves the tracker unprepared.
    cv::Rect none(10, 10, 0, 0);
    tracker.init(first, none);
    EXPECT_FALSE(tracker.getDetectStatus());
    EXPECT_TRUE(tracker.muLong().empty());
    cv::Rect later = start;
    EXPECT_EQ(tracker.processFrame(next, later), kLowest);
}

}  // namespace
