/*
 * Tests the tracker from its parts up to whole frames: candidate sampling, patch features, model
 * learning and scoring, then the decision made for each frame, bad input and the debug drawing. A
 * subclass reads and overwrites the models and search state, so a test can start from known means,
 * run one frame and compare the outcome. init prepares the models; processFrame scores candidates
 * against them, writes the box back and updates status, search radius and models. Negative
 * sampling consumes a random generator held by each tracker, so two trackers agree exactly only
 * after the same sequence of calls.
 */
#include "auxiliary/ScaledDtTracker.h"

#include "support/real_sequences.h"
#include "support/scoped_environment.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

// Score reported when no candidate could be scored. lowest() is the most negative finite float,
// whereas min() would be the smallest positive normal one.
constexpr float kLowest = std::numeric_limits<float>::lowest();

// Exposes the state the behaviours below are about.
class PeekTracker : public CScaledDtTracker {
public:
    // The vector accessors below return references to live state, so a test comparing before and
    // after a call has to copy the vector first.
    int searchRadius() const { return m_searchRadius; }
    bool longTermMatched() const { return m_bLongTermMatched; }
    const std::vector<std::vector<cv::Rect>>& features() const { return m_features; }
    const std::vector<std::vector<float>>& weights() const { return m_featureWeights; }
    const std::vector<cv::Rect>& positiveBoxes() const { return m_positiveBoxes; }
    const std::vector<cv::Rect>& negativeBoxes() const { return m_negativeBoxes; }
    const std::vector<float>& muPos() const { return m_muPos; }
    const std::vector<float>& muNeg() const { return m_muNeg; }
    const std::vector<float>& logNormPos() const { return m_logNormPos; }
    const std::vector<float>& muLong() const { return m_muLong; }

    // Gives the positive, negative and long-term models unit deviations around the given means.
    void setModels(float positiveMean, float negativeMean, float longTermMean) {
        const size_t n = static_cast<size_t>(m_featureCount);
        // With sigma 1 the log term is -ln(1) = 0 and the inverse variance, stored negated, is -1.
        // A feature value v then contributes -(v - mean)^2, which keeps the expected scores easy
        // to work out by hand.
        auto unit = [n](std::vector<float>& mu, std::vector<float>& sigma, std::vector<float>& logNorm,
                        std::vector<float>& invVar, float mean) {
            mu.assign(n, mean);
            sigma.assign(n, 1.0f);
            logNorm.assign(n, 0.0f);
            invVar.assign(n, -1.0f);
        };
        unit(m_muPos, m_sigmaPos, m_logNormPos, m_invVarPos, positiveMean);
        unit(m_muNeg, m_sigmaNeg, m_logNormNeg, m_invVarNeg, negativeMean);
        unit(m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong, longTermMean);
    }
    // Sets radius and status without touching the models, so one processFrame call can be aimed at
    // a chosen branch instead of being led there through several rejected frames.
    void setSearchState(int radius, bool status) {
        m_searchRadius = radius;
        m_bDetectStatus = status;
    }
};

// A textured 64-pixel target crossing a cluttered 320x240 gray frame, built once.
const GeneratedSequence& translatingTarget() {
    // Built on the first call and shared by the tests. Copying a frame into a local cv::Mat copies
    // only the header, which gives the tracker a mutable reference while the pixels stay shared.
    static const GeneratedSequence sequence = [] {
        SequenceSpec spec;
        spec.gray = true;
        spec.frameCount = 60;
        // The path is derived from the frame size and count, so both must have their final values
        // before this line.
        spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64));
        return zorvi_test::generateSequence(spec);
    }();
    return sequence;
}

// Every patch of this frame is identical, so the score cannot tell one position from another.
cv::Mat flatFrame() { return cv::Mat(240, 320, CV_8U, cv::Scalar(128)); }

// Checks that the text is followed directly by a line break. The match may start in the middle of
// a line, and the text may itself span several lines.
bool hasLine(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

// ---------------------------------------------------------------- samplers

TEST(ScaledDtTrackerSampling, DiscCountsAwayFromTheEdges) {
    // The counts are grid offsets strictly inside the circle. Radius 48 at step 4 is a circle of
    // 12 steps: 441 offsets lie in or on it, less the 4 exactly on the rim, giving 437. Radius 5
    // at step 1 likewise drops 12 of 81 and leaves 69.
    struct Case {
        float radius;
        int step;
        size_t count;
    };
    // Coarse searches at every radius the widening reaches, the fine search, the positive
    // disc and the long-term disc.
    const Case cases[] = {{48, 4, 437}, {96, 4, 1789}, {192, 4, 7209}, {384, 4, 28913},
                          {8, 1, 193},  {5, 1, 69},    {20, 1, 1245}};
    CScaledDtTracker tracker;
    // The frame is large enough that no disc is clipped: at radius 384 the candidates start no
    // lower than 450 - 384 = 66 and end no higher than 450 + 384 + 64 = 898.
    const cv::Mat frame = cv::Mat::zeros(1000, 1000, CV_8U);
    const cv::Rect box(450, 450, 64, 64);
    for (const Case& c : cases) {
        std::vector<cv::Rect> out;
        tracker.sampleRectDet(frame, box, c.radius, c.step, out);
        EXPECT_EQ(out.size(), c.count) << "radius " << c.radius << " step " << c.step;
        for (const cv::Rect& r : out) {
            ASSERT_EQ(r.size(), box.size());
            const int dx = r.x - box.x, dy = r.y - box.y;
            ASSERT_LT(dx * dx + dy * dy, c.radius * c.radius);
            ASSERT_EQ(dx % c.step, 0);
        }
    }
}

TEST(ScaledDtTrackerSampling, DiscStopsTwoPixelsShortOfTheFarEdgesAndIsEmptyWhenNothingFits) {
    CScaledDtTracker tracker;
    const cv::Mat frame = cv::Mat::zeros(240, 320, CV_8U);
    std::vector<cv::Rect> out;

    // Unclipped, this disc would reach x = 297 and y = 217, so the frame limits decide the maxima,
    // 254 and 174. Step 1 makes sure those exact limits are on the grid.
    tracker.sampleRectDet(frame, cv::Rect(250, 170, 64, 64), 48, 1, out);
    ASSERT_FALSE(out.empty());
    int maxX = 0, maxY = 0;
    for (const cv::Rect& r : out) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        maxX = std::max(maxX, r.x);
        maxY = std::max(maxY, r.y);
    }
    EXPECT_EQ(maxX, 320 - 64 - 2);
    EXPECT_EQ(maxY, 240 - 64 - 2);

    // A width of 319 leaves 320 - 319 - 2 = -1 as the last start column, hence no position at all;
    // the height of 239 fails the same way. The last two boxes sit so close to the ends of int
    // that adding the size or subtracting the radius would overflow.
    const cv::Rect noFit[] = {{0, 0, 319, 20},           {0, 0, 20, 239},
                              {INT_MAX - 10, 5, 20, 20}, {INT_MIN + 10, INT_MIN + 10, 20, 20}};
    for (const cv::Rect& box : noFit) {
        // The vector still holds the boxes of an earlier call, so an empty result also shows that
        // the sampler clears its output.
        tracker.sampleRectDet(frame, box, 48, 4, out);
        EXPECT_TRUE(out.empty()) << box;
        tracker.sampleRect(frame, box, 96, 20, 32, out);
        EXPECT_TRUE(out.empty()) << box;
    }
}

TEST(ScaledDtTrackerSampling, RingKeepsAboutTheCountInsideTheRing) {
    CScaledDtTracker tracker;
    const cv::Mat frame = cv::Mat::zeros(600, 600, CV_8U);
    const cv::Rect box(260, 260, 64, 64);
    size_t total = 0;
    const int draws = 40;
    for (int i = 0; i < draws; ++i) {
        std::vector<cv::Rect> out;
        // The arguments after the box are the outer radius, the inner radius and the wanted count.
        // Selection is random, so the number of boxes varies from call to call and only the
        // average over many draws is checked.
        tracker.sampleRect(frame, box, 96, 20, 32, out);
        total += out.size();
        for (const cv::Rect& r : out) {
            const int d = (r.x - box.x) * (r.x - box.x) + (r.y - box.y) * (r.y - box.y);
            // The inner radius belongs to the ring and the outer one does not.
            ASSERT_GE(d, 20 * 20);
            ASSERT_LT(d, 96 * 96);
            ASSERT_EQ(r.size(), box.size());
        }
    }
    // The ring fills pi * (96^2 - 20^2) / 192^2, about 0.75, of the square around the box, and
    // 0.75 * 32 gives the expected 24. Averaging 40 calls makes the bounds of 20 and 28 wide
    // enough for the random spread.
    const double mean = static_cast<double>(total) / draws;
    EXPECT_GT(mean, 20.0);  // about 24 for a box away from the edges
    EXPECT_LT(mean, 28.0);
}

TEST(ScaledDtTrackerSampling, RingDrawsOncePerPositionWhetherKeptOrNot) {
    // The generator must advance the same way whatever the ring keeps, or two trackers fed the
    // same frames would part ways after the first frame with a different negative count.
    CScaledDtTracker keepsNone, keepsSome;
    const cv::Mat frame = cv::Mat::zeros(300, 300, CV_8U);
    const cv::Rect box(120, 120, 40, 40);
    std::vector<cv::Rect> none, some;
    keepsNone.sampleRect(frame, box, 96, 20, 0, none);
    keepsSome.sampleRect(frame, box, 96, 20, 32, some);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(some.empty());

    // Both generators started equal, and the first calls differed only in the wanted count. Equal
    // results here mean that those calls advanced the generators by the same number of draws.
    keepsNone.sampleRect(frame, box, 96, 20, 32, none);
    keepsSome.sampleRect(frame, box, 96, 20, 32, some);
    EXPECT_EQ(none, some);
}

// ---------------------------------------------------------------- features

TEST(ScaledDtTrackerFeatures, DrawnRectanglesFollowTheDrawOrderAndStayInsideThePatch) {
    PeekTracker tracker;
    ASSERT_EQ(tracker.features().size(), 64u);
    for (size_t f = 0; f < tracker.features().size(); ++f) {
        const std::vector<cv::Rect>& rects = tracker.features()[f];
        ASSERT_TRUE(rects.size() == 2 || rects.size() == 3) << f;
        for (size_t k = 0; k < rects.size(); ++k) {
            const cv::Rect& r = rects[k];
            EXPECT_GE(r.x, 2);
            EXPECT_GE(r.y, 2);
            // The width is drawn below 64 - x - 3 and rounded up, so x + width is at most 61. For
            // x = 57 the range is 2 to 4, and the largest right end is 57 + 4 = 61.
            EXPECT_LE(r.x + r.width, 61);
            EXPECT_LE(r.y + r.height, 61);
            // Dividing by the area turns a rectangle's pixel sum into its mean, so large and small
            // rectangles count alike; the sign decides whether it is added or subtracted.
            EXPECT_FLOAT_EQ(std::fabs(tracker.weights()[f][k]), 1.0f / r.width / r.height);
        }
    }

    // The first feature replayed from a fresh generator: uniform doubles, two 32-bit outputs
    // each, in the order count, then x, y, width, height, sign per rectangle.
    cv::RNG rng;
    // Rounding down a value from [2, 4) gives 2 or 3. A default-constructed cv::RNG starts from a
    // fixed state, which is what makes the replay possible.
    const int count = cvFloor(rng.uniform(2.0, 4.0));
    ASSERT_EQ(tracker.features()[0].size(), static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const int x = cvFloor(rng.uniform(2.0, 58.0));
        const int y = cvFloor(rng.uniform(2.0, 58.0));
        // The range depends on the x just drawn, and the next one on y, so swapping draws changes
        // both the values and the ranges.
        const int w = cvCeil(rng.uniform(2.0, 64.0 - x - 3));
        const int h = cvCeil(rng.uniform(2.0, 64.0 - y - 3));
        const float sign = cvFloor(rng.uniform(0.0, 2.0)) == 1 ? -1.0f : 1.0f;
        EXPECT_EQ(tracker.features()[0][k], cv::Rect(x, y, w, h));
        // Compared exactly, so the two divisions must happen in this order: sign / (w * h) may
        // round differently in the last bit.
        EXPECT_EQ(tracker.weights()[0][k], sign / w / h);
    }
}

TEST(ScaledDtTrackerFeatures, DescriptionIgnoresBoxSizeAndColourLayout) {
    CScaledDtTracker tracker;
    const cv::Mat& gray = translatingTarget().frames[0];
    const cv::Rect box = translatingTarget().truthRect(0);
    // The result has one row per feature and one column per box.
    const cv::Mat features = tracker.get_Haar_Features(gray, {box});
    ASSERT_EQ(features.rows, 64);
    ASSERT_EQ(features.cols, 1);

    // A three-channel frame is converted per patch; equal channels give the gray values.
    cv::Mat colour;
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    // NORM_INF is the largest single difference, so 0.0 demands that every feature match exactly.
    EXPECT_EQ(cv::norm(tracker.get_Haar_Features(colour, {box}), features, cv::NORM_INF), 0.0);

    // The same scene at twice the size is resampled to the same 64x64 patch, up to filtering.
    cv::Mat doubled;
    cv::resize(gray, doubled, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    const cv::Rect doubledBox(box.x * 2, box.y * 2, box.width * 2, box.height * 2);
    double lo = 0, hi = 0;
    cv::minMaxLoc(features, &lo, &hi);
    // Interpolation changes pixel values slightly, so the tolerance is relative: 2 percent of the
    // spread between the smallest and largest feature.
    EXPECT_LT(cv::norm(tracker.get_Haar_Features(doubled, {doubledBox}), features, cv::NORM_INF),
              0.02 * (hi - lo));

    // The factor overload resizes each box about its centre.
    const cv::Rect half(box.x + 16, box.y + 16, 32, 32);
    // half starts 16 pixels inside a 64 pixel box and is 32 wide, so both share a centre. Doubling
    // it gives width 64 and moves the corner back by 16, which is box again, and the match must be
    // exact.
    EXPECT_EQ(cv::norm(tracker.get_Haar_Features(gray, {half}, {2.0f}), features, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.get_Haar_Features(gray, {box, half}, {1.0f, 1.0f}),
                       tracker.get_Haar_Features(gray, {box, half}), cv::NORM_INF),
              0.0);
}

// ---------------------------------------------------------------- models and scoring

TEST(ScaledDtTrackerClassifier, UpdateBlendsTheSampleStatisticsByTheRate) {
    CScaledDtTracker tracker;
    // Row 0: mean 2.5, population deviation sqrt(1.25); row 1: constant 3.
    const cv::Mat features = (cv::Mat_<float>(2, 4) << 1, 2, 3, 4, 3, 3, 3, 3);
    // Mirrors how the tracker derives its two cached terms from a deviation. The added 1e-30 keeps
    // the variance above zero: for sigma 0 the logarithm and the reciprocal stay finite, and -1 /
    // 1e-30 = -1e30 still fits a float.
    auto terms = [](float sigma, float& logNorm, float& invVar) {
        const float v = static_cast<float>(static_cast<double>(sigma) * sigma + 1e-30);
        logNorm = -std::log(v);
        invVar = -1.0f / v;
    };

    // The starting values differ from the sample statistics, so rate 0 is seen to discard the old
    // model completely.
    std::vector<float> mu{1, 1}, sigma{2, 2}, logNorm{0, 0}, invVar{0, 0};
    tracker.classifierUpdate(features, mu, sigma, logNorm, invVar, 0.0f);  // rate 0: the samples
    EXPECT_FLOAT_EQ(mu[0], 2.5f);
    EXPECT_FLOAT_EQ(sigma[0], std::sqrt(1.25f));
    EXPECT_FLOAT_EQ(mu[1], 3.0f);
    EXPECT_EQ(sigma[1], 0.0f);
    float expectedLog = 0, expectedInv = 0;
    terms(sigma[0], expectedLog, expectedInv);
    EXPECT_FLOAT_EQ(logNorm[0], expectedLog);
    EXPECT_FLOAT_EQ(invVar[0], expectedInv);
    EXPECT_FLOAT_EQ(invVar[1], -1e30f);  // a constant feature stays finite
    EXPECT_FLOAT_EQ(logNorm[1], -std::log(1e-30f));

    // The previous call overwrote both vectors, so the old model is restored. The rate is the
    // share of the old model that is kept. The variance includes a term for the distance between
    // the two means, so it needs the old mean before that is replaced: for row 0 it is 1 + 0.9375
    // + 0.421875 = 2.359375.
    mu = {1, 1};
    sigma = {2, 2};
    tracker.classifierUpdate(features, mu, sigma, logNorm, invVar, 0.25f);
    // sigma^2 = 0.25 * 4 + 0.75 * s^2 + 0.25 * 0.75 * (1 - m)^2 with the old mean 1.
    EXPECT_FLOAT_EQ(sigma[0], std::sqrt(0.25f * 4 + 0.75f * 1.25f + 0.1875f * 1.5f * 1.5f));
    EXPECT_FLOAT_EQ(mu[0], 0.25f + 0.75f * 2.5f);
    // The samples of row 1 have no spread, yet the blended variance is 1 + 0.1875 * 4 = 1.75, all
    // of it from the old deviation and the shift of the mean.
    EXPECT_FLOAT_EQ(sigma[1], std::sqrt(0.25f * 4 + 0.1875f * 2.0f * 2.0f));
    EXPECT_FLOAT_EQ(mu[1], 0.25f + 0.75f * 3.0f);
    terms(sigma[1], expectedLog, expectedInv);
    EXPECT_FLOAT_EQ(logNorm[1], expectedLog);
    EXPECT_FLOAT_EQ(invVar[1], expectedInv);

    // No samples: nothing is learned (and nothing reaches the mean and deviation).
    const std::vector<float> before = mu;
    // Rate 0 is the strictest case, because any learning at all would replace the whole model.
    tracker.classifierUpdate(cv::Mat(2, 0, CV_32F), mu, sigma, logNorm, invVar, 0.0f);
    EXPECT_EQ(mu, before);
}

TEST(ScaledDtTrackerClassifier, FirstBestColumnWinsAndTheLongTermModelWinsTies) {
    // Columns 1 and 2 sit on the positive mean; column 0 and 3 on the negative one.
    const cv::Mat features = cv::Mat(64, 4, CV_32F, cv::Scalar(0.0f));
    // col() returns a header onto the same pixels, so setTo writes into features itself.
    features.col(1).setTo(5.0f);
    features.col(2).setTo(5.0f);

    struct Case {
        float longTermMean;
        bool longTermWins;
        const char* line;
    };
    // The printed pair is the best score under the long-term model, then under the positive one.
    // With mean 4 each feature scores -(5 - 4)^2 + 25 = 24, and 64 * 24 = 1536 loses to 1600. With
    // mean 5 both reach 1600, and the tie goes to the long-term model.
    const Case cases[] = {{5.0f, true, "(1600.000000, 1600.000000)"},
                          {4.0f, false, "(1536.000000, 1600.000000)"}};
    for (const Case& c : cases) {
        // A fresh tracker for each case, since scoring can change the positive model and the match
        // flag.
        PeekTracker tracker;
        tracker.setModels(5.0f, 0.0f, c.longTermMean);
        float score = 0;
        int column = 0;
        testing::internal::CaptureStdout();
        // The empty vectors add nothing to the expected scores, which follow from the deviation
        // terms that setModels stored in the tracker.
        tracker.radioClassifier(tracker.muPos(), {}, tracker.muNeg(), {}, tracker.muLong(), {}, features, score,
                                column);
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(column, 1);
        EXPECT_FLOAT_EQ(score, 1600.0f);  // 64 features of 0 - (-25)
        EXPECT_EQ(output, std::string(c.line) + "\n");
        EXPECT_EQ(tracker.longTermMatched(), c.longTermWins);
        EXPECT_EQ(tracker.muPos()[0], c.longTermWins ? c.longTermMean : 5.0f);
    }

    PeekTracker tracker;
    tracker.setModels(5.0f, 0.0f, 5.0f);
    float score = 0;
    int column = 0;
    // With no columns there is no winner: the score stays at the lowest float and the index at -1,
    // which a caller must not use as a column. Equal positive and long-term means do not count as
    // a match here.
    tracker.radioClassifier(tracker.muPos(), {}, tracker.muNeg(), {}, tracker.muLong(), {}, cv::Mat(64, 0, CV_32F),
                            score, column);
    EXPECT_EQ(score, kLowest);
    EXPECT_EQ(column, -1);
    EXPECT_FALSE(tracker.longTermMatched());
}

// ---------------------------------------------------------------- tracking

TEST(ScaledDtTrackerTracking, InitBuildsModelsFromTheSampleDiscs) {
    PeekTracker tracker;
    EXPECT_FALSE(tracker.getDetectStatus());
    cv::Mat frame = translatingTarget().frames[0];
    cv::Rect box = translatingTarget().truthRect(0);
    tracker.init(frame, box);

    EXPECT_TRUE(tracker.getDetectStatus());
    EXPECT_EQ(tracker.searchRadius(), 48);
    EXPECT_EQ(tracker.positiveBoxes().size(), 1245u);  // the long-term disc is the last one sampled
    // The ring is sampled at random, so only a lower bound can be stated.
    EXPECT_GT(tracker.negativeBoxes().size(), 10u);
    EXPECT_EQ(tracker.muLong().size(), 64u);
    // The term is -ln(variance), which is zero only for a variance of exactly one, so a non-zero
    // value shows that deviations were really computed.
    EXPECT_NE(tracker.logNormPos()[0], 0.0f);
}

TEST(ScaledDtTrackerTracking, ProcessFramePrintsItsProgressAsWholeLines) {
    CScaledDtTracker tracker;
    cv::Mat first = translatingTarget().frames[0];
    cv::Rect box = translatingTarget().truthRect(0);
    tracker.init(first, box);

    // Capturing starts after init, so the text comes from processFrame alone.
    testing::internal::CaptureStdout();
    cv::Mat next = translatingTarget().frames[1];
    const float score = tracker.processFrame(next, box);
    const std::string output = testing::internal::GetCapturedStdout();

    const std::string order[] = {"Debug: DetectTracker \n", "Debug: detector Coarse searching radioClassifier \n",
                                 "Debug: detector Fine searching \n", "radioMax = "};
    // Each search starts behind the previous hit, so the messages have to appear in this order and
    // not merely somewhere in the output.
    size_t at = 0;
    for (const std::string& line : order) {
        const size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + line.size();
    }
    char summary[128];
    // Formats the returned score with %f as in the log line, tying the printed maximum to the
    // value the caller receives.
    std::snprintf(summary, sizeof summary, "radioMax = %f, scaleMax = ", score);
    EXPECT_NE(output.find(summary), std::string::npos);
    EXPECT_EQ(output.back(), '\n');
}

TEST(ScaledDtTrackerTracking, UnacceptedFramesWidenTheSearchThenLoseTheTarget) {
    PeekTracker tracker;
    cv::Mat first = translatingTarget().frames[0];
    cv::Rect box = translatingTarget().truthRect(0);
    tracker.init(first, box);

    // The first flat frame is still accepted and learned; after it nothing scores above -100.
    cv::Mat flat = flatFrame();
    tracker.processFrame(flat, box);
    const cv::Rect afterAccepted = box;
    // Each rejected frame doubles the radius, from 48 to 96, 192 and 384. While widening is still
    // possible the target counts as detected.
    for (int expectedRadius : {96, 192, 384}) {
        const float score = tracker.processFrame(flat, box);
        EXPECT_LE(score, -100.0f);
        EXPECT_EQ(tracker.searchRadius(), expectedRadius);
        EXPECT_TRUE(tracker.getDetectStatus());
        EXPECT_EQ(box, afterAccepted);  // only clamped, not moved
    }

    // The radius is already at its widest, so another rejected frame can only end in a loss.
    testing::internal::CaptureStdout();
    const float score = tracker.processFrame(flat, box);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_LT(score, 0.0f);  // returned even on a loss
    // At the widest radius a long-term match would re-adopt the target, so the loss depends on
    // this flag being false.
    EXPECT_FALSE(tracker.longTermMatched());
    EXPECT_FALSE(tracker.getDetectStatus());
    EXPECT_EQ(tracker.searchRadius(), 384);
    EXPECT_TRUE(hasLine(output, "Debug: **************** \nDebug: detector failed  \nDebug: **************** "));

    // A lost target comes back (re-adoption) only with a clearly positive score; the radius
    // stays wide until the next accepted frame.
    cv::Rect again = translatingTarget().truthRect(0);
    EXPECT_GT(tracker.processFrame(first, again), 0.0f);
    EXPECT_TRUE(tracker.getDetectStatus());
    EXPECT_EQ(tracker.searchRadius(), 384);
    // This frame starts from a detected state and is accepted in the ordinary way, which is what
    // resets the radius.
    tracker.processFrame(first, again);
    EXPECT_EQ(tracker.searchRadius(), 48);

    // update brings a widening tracker straight back to tracking without moving the box.
    tracker.processFrame(flat, again);
    // The flat frame before this one is accepted and learned; this one is rejected, so the radius
    // is 96 and not 192.
    tracker.processFrame(flat, again);
    ASSERT_EQ(tracker.searchRadius(), 96);
    cv::Rect kept = again;
    tracker.update(first, kept, 0.95f);
    EXPECT_EQ(kept, again);
    EXPECT_EQ(tracker.searchRadius(), 48);
    EXPECT_TRUE(tracker.getDetectStatus());
}

TEST(ScaledDtTrackerTracking, DecisionFollowsStatusRadiusScoreAndLongTermMatch) {
    // On a black frame every feature of every box is 0, so each candidate and both scale-test
    // sizes score the same: per feature ln-ratio negativeMean^2 - positiveMean^2 (unit
    // deviations). The first candidate in row-major order wins: around (100, 100) the coarse
    // search at radius 48 picks (84, 56) and the fine one (81, 49); at radius 384 both pick the
    // frame's corner. A negative score ties with the scale test's, and 0.985 * T > S adopts the
    // smaller size (the first of the tie) about the centre. Every sample's features are 0 too,
    // so a model learning at rate r keeps r times its mean: an accepted frame keeps 0.95 of the
    // positive mean and 0.15 of the negative one, a re-adopted frame 0.05 of both.
    const cv::Rect start(100, 100, 64, 64);
    // In the coarse search dy = -48 lies on the rim and is excluded, so the first row is dy = -44,
    // where dx^2 < 48^2 - 44^2 = 368 allows -16: (84, 56). The fine search of radius 8 starts at
    // dy = -7, where dx^2 < 15 allows -3: (81, 49). Shrinking to 62 moves the corner by one pixel
    // to keep the centre.
    const cv::Rect winner(81, 49, 64, 64), shrunk(82, 50, 62, 62);
    const cv::Rect cornerWinner(0, 0, 64, 64), cornerShrunk(1, 1, 62, 62);
    struct Case {
        const char* name;
        bool status;
        int radius;
        float positiveMean, longTermMean, negativeMean;
        float score;
        cv::Rect box;
        bool statusAfter;
        int radiusAfter;
        float positiveMeanAfter, negativeMeanAfter;
    };
    // Scores are 64 * (negativeMean^2 - positiveMean^2), so 1.5 against 0 gives -144. The factor
    // 0.985 explains the size rule: 0.985 * -64 = -63.04 beats -64, but 0.985 * 64 = 63.04 does
    // not beat 64. Equal positive and long-term means produce a long-term match, which rescues a
    // rejected frame only at radius 384; at 48 the search widens instead. A score of -64 is enough
    // to keep tracking but not to recover a lost target.
    const Case cases[] = {
        {"accepted, positive score keeps the size", true, 48, 0.0f, 0.0f, 1.0f, 64.0f, winner, true, 48, 0.0f, 0.15f},
        {"accepted, negative score takes the scale", true, 48, 1.0f, 1.0f, 0.0f, -64.0f, shrunk, true, 48, 0.95f,
         0.0f},
        {"below -100 widens, box kept", true, 48, 1.5f, 1.5f, 0.0f, -144.0f, start, true, 96, 1.5f, 0.0f},
        {"widest, long-term match re-adopts", true, 384, 1.5f, 1.5f, 0.0f, -144.0f, cornerShrunk, true, 384, 0.075f,
         0.0f},
        {"lost stays lost above -100", false, 384, 1.0f, 2.0f, 0.0f, -64.0f, start, false, 384, 1.0f, 0.0f},
        {"lost, positive score re-adopts", false, 384, 0.0f, 2.0f, 1.0f, 64.0f, cornerWinner, true, 384, 0.0f,
         0.05f},
    };
    cv::Mat black = cv::Mat::zeros(240, 320, CV_8U);
    for (const Case& c : cases) {
        PeekTracker tracker;
        cv::Rect box = start;
        tracker.init(black, box);
        // Must follow init, which learns its own models from the frame and would overwrite these
        // means and the search state.
        tracker.setModels(c.positiveMean, c.negativeMean, c.longTermMean);
        tracker.setSearchState(c.radius, c.status);

        testing::internal::CaptureStdout();
        const float score = tracker.processFrame(black, box);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FLOAT_EQ(score, c.score) << c.name;
        EXPECT_EQ(box, c.box) << c.name;
        EXPECT_EQ(tracker.getDetectStatus(), c.statusAfter) << c.name;
        EXPECT_EQ(tracker.searchRadius(), c.radiusAfter) << c.name;
        EXPECT_EQ(hasLine(output, "Debug: detector failed  "), !c.statusAfter) << c.name;
        // Where the frame was not adopted the expected mean equals the one set above, so this also
        // checks that rejected frames teach the models nothing.
        for (const float mean : tracker.muPos()) ASSERT_NEAR(mean, c.positiveMeanAfter, 1e-6f) << c.name;
        for (const float mean : tracker.muNeg()) ASSERT_NEAR(mean, c.negativeMeanAfter, 1e-6f) << c.name;
    }
}

TEST(ScaledDtTrackerTracking, BoxPastTheFrameIsMovedInsideAndWrittenBack) {
    struct Case {
        cv::Rect box;
        cv::Point expected;
    };
    // The last allowed corner is the frame size less the box size less 1, so (255, 175) here. That
    // is one pixel further than the samplers go, which stop at 254 and 174.
    const Case cases[] = {{{300, 200, 64, 64}, {320 - 64 - 1, 240 - 64 - 1}},
                          {{-30, -5, 64, 64}, {0, 0}},
                          {{256, 100, 64, 64}, {255, 100}}};  // touching the edge moves one pixel
    for (const Case& c : cases) {
        PeekTracker tracker;
        cv::Mat first = translatingTarget().frames[0];
        cv::Rect initBox = translatingTarget().truthRect(0);
        tracker.init(first, initBox);
        cv::Mat flat = flatFrame();
        tracker.processFrame(flat, initBox);  // accepted; the next flat frame is not

        cv::Rect box = c.box;
        tracker.processFrame(flat, box);
        // A radius of 96 confirms that the frame was rejected. Had it been accepted, the box would
        // show the result of the search and not the clamping alone.
        ASSERT_EQ(tracker.searchRadius(), 96);
        EXPECT_EQ(box.tl(), c.expected) << c.box;
        EXPECT_EQ(box.size(), c.box.size());
    }
}

TEST(ScaledDtTrackerTracking, DoDetectionChangesNothing) {
    // The twin gets the same calls except for doDetection, so a side effect on models, search
    // state or generator would show up as a difference between the two.
    CScaledDtTracker probed, twin;
    cv::Mat first = translatingTarget().frames[0];
    cv::Rect a = translatingTarget().truthRect(0), b = a;
    probed.init(first, a);
    twin.init(first, b);

    cv::Mat next = translatingTarget().frames[1];
    const cv::Rect before = a;
    EXPECT_FALSE(probed.doDetection(next, a));
    EXPECT_EQ(a, before);
    // Scores are compared exactly, without tolerance, because both trackers should carry out
    // identical arithmetic.
    EXPECT_EQ(probed.processFrame(next, a), twin.processFrame(next, b));
    EXPECT_EQ(a, b);
}

TEST(ScaledDtTrackerTracking, SameCallsGiveTheSameBoxesAndScores) {
    const GeneratedSequence& seq = translatingTarget();
    // Fresh trackers start with equal generator states, so the random negatives match as long as
    // both receive the same calls in the same order.
    CScaledDtTracker one, two;
    cv::Rect a = seq.truthRect(0), b = a;
    cv::Mat first = seq.frames[0];
    one.init(first, a);
    two.init(first, b);
    for (size_t f = 1; f < 15; ++f) {
        cv::Mat frame = seq.frames[f];
        // The boxes and models carry over from frame to frame, so a single deviation would affect
        // the later frames too.
        EXPECT_EQ(one.processFrame(frame, a), two.processFrame(frame, b)) << f;
        EXPECT_EQ(a, b) << f;
        if (f % 5 == 0) {  // the caller's retraining draws negatives too
            one.update(frame, a, 0.95f);
            two.update(frame, b, 0.95f);
        }
    }
}

TEST(ScaledDtTrackerTracking, FollowsATranslatingTarget) {
    const GeneratedSequence& seq = translatingTarget();
    CScaledDtTracker tracker;
    cv::Rect box = seq.truthRect(0);
    cv::Mat first = seq.frames[0];
    tracker.init(first, box);
    // Starts with the initial box, so that entry f belongs to frame f and lines up with the ground
    // truth.
    std::vector<cv::Rect2f> boxes{box};
    for (size_t f = 1; f < seq.frames.size(); ++f) {
        cv::Mat frame = seq.frames[f];
        tracker.processFrame(frame, box);
        boxes.push_back(box);
    }
    EXPECT_GT(zorvi_test::meanOverlap(boxes, seq.truth), 0.8);  // measured 0.88
    EXPECT_TRUE(tracker.getDetectStatus());
}

// ---------------------------------------------------------------- bad input

TEST(ScaledDtTrackerBadInput, UnpreparedTrackerReportsFailureAndRetrainingInitialises) {
    cv::Mat first = translatingTarget().frames[0];
    cv::Mat next = translatingTarget().frames[1];
    const cv::Rect start = translatingTarget().truthRect(0);

    CScaledDtTracker unprepared;
    cv::Rect box = start;
    testing::internal::CaptureStdout();
    // Without models nothing can be scored, so the lowest float comes back and the box keeps its
    // value.
    EXPECT_EQ(unprepared.processFrame(next, box), kLowest);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(box, start);
    EXPECT_FALSE(unprepared.getDetectStatus());
    EXPECT_TRUE(hasLine(output, "Debug: detector failed  "));
    EXPECT_FALSE(unprepared.doDetection(next, box));

    // update and reset on a tracker init never prepared (the facade's path) do a full init.
    using Retrain = void (*)(CScaledDtTracker&, cv::Mat&, cv::Rect&);
    // Lambdas without captures convert to plain function pointers, which lets both entry points
    // run through the same checks.
    const Retrain retrains[] = {
        [](CScaledDtTracker& t, cv::Mat& f, cv::Rect& b) { t.update(f, b, 0.95f); },
        [](CScaledDtTracker& t, cv::Mat& f, cv::Rect& b) { t.reset(f, b); }};
    for (Retrain retrain : retrains) {
        CScaledDtTracker retrained, initialised;
        cv::Rect a = start, b = start;
        retrain(retrained, first, a);
        initialised.init(first, b);
        EXPECT_TRUE(retrained.getDetectStatus());
        // Equal scores on the following frame show that retraining left the same models and search
        // state as init, not just the same status.
        EXPECT_EQ(retrained.processFrame(next, a), initialised.processFrame(next, b));
        EXPECT_EQ(a, b);
    }
}

TEST(ScaledDtTrackerBadInput, BoxThatFitsNowhereFailsWithoutLearning) {
    PeekTracker tracker;
    cv::Mat first = translatingTarget().frames[0];
    cv::Rect box = translatingTarget().truthRect(0);
    tracker.init(first, box);
    // Copies, because the accessors refer to the live models and would otherwise be compared with
    // themselves.
    const std::vector<float> muPos = tracker.muPos(), muNeg = tracker.muNeg();

    cv::Mat next = translatingTarget().frames[1];
    // One side that does not fit is enough. In the last box the height of 238 leaves 240 - 238 - 2
    // = 0 as a valid row, but the width of 319 leaves -1 for the column.
    const cv::Rect tooBig[] = {{0, 0, 320, 64}, {0, 0, 64, 240}, {-100, -100, 1000, 1000}, {10, 10, 319, 238}};
    for (cv::Rect wide : tooBig) {
        EXPECT_EQ(tracker.processFrame(next, wide), kLowest) << wide;
        EXPECT_FALSE(tracker.getDetectStatus());
        // Unlike a low score, a box that fits nowhere does not widen the search, since a larger
        // radius would not help.
        EXPECT_EQ(tracker.searchRadius(), 48);
        EXPECT_EQ(tracker.muPos(), muPos);
        EXPECT_EQ(tracker.muNeg(), muNeg);
    }
}

TEST(ScaledDtTrackerBadInput, DegenerateFramesAndBoxesNeverReadOutOfRange) {
    struct Case {
        cv::Size frame;
        int channels;
        cv::Rect box;
    };
    // The 3x3 frame leaves 3 - 1 - 2 = 0, a single position for a 1x1 box. The boxes near INT_MAX
    // and INT_MIN would overflow if their far edge or search range were computed in plain int.
    const Case cases[] = {
        {{0, 0}, 1, {0, 0, 10, 10}},        // empty frame
        {{320, 240}, 1, {10, 10, 0, 20}},   // no width
        {{320, 240}, 1, {10, 10, 20, -4}},  // negative height
        {{320, 240}, 1, {100, 100, 1, 1}},  // the scale test must not shrink it to nothing
        {{320, 240}, 3, {0, 0, 2, 3}},      // colour, in the corner
        {{12, 9}, 1, {2, 2, 5, 4}},         // tiny frame
        {{3, 3}, 1, {0, 0, 1, 1}},          // smallest frame that fits a box
        {{320, 240}, 1, {INT_MAX - 5, INT_MAX - 5, 20, 20}},
        {{320, 240}, 1, {INT_MIN + 5, INT_MIN + 5, 20, 20}},
        {{320, 240}, 1, {300, 220, 64, 64}},  // mostly outside at init
    };
    for (const Case& c : cases) {
        cv::Mat frame(c.frame, CV_8UC(c.channels));
        // The content is random, so the checks below cover only status and box and make no claim
        // about scores or positions.
        if (!frame.empty()) cv::randu(frame, 0, 256);
        cv::Rect box = c.box;
        CScaledDtTracker tracker;
        tracker.init(frame, box);
        // Several frames in a row let the box written back by one call become the input of the
        // next, so repeated resizing and clamping are covered.
        for (int i = 0; i < 3; ++i) tracker.processFrame(frame, box);
        tracker.update(frame, box, 0.95f);
        tracker.reset(frame, box);
        tracker.processFrame(frame, box);
        // Input that cannot be tracked ends undetected and leaves the caller's box as it was
        // through every call. For the rest, the position may move but the size must stay positive.
        if (frame.empty() || c.box.width <= 0 || c.box.height <= 0) {
            EXPECT_FALSE(tracker.getDetectStatus()) << c.box;
            EXPECT_EQ(box, c.box);
        } else {
            EXPECT_GT(box.width, 0) << c.box;
            EXPECT_GT(box.height, 0) << c.box;
        }
    }
}

// ---------------------------------------------------------------- debug view

TEST(ScaledDtTrackerDebugView, DrawsTheSamplesAndShowsNothingWithoutADisplay) {
    PeekTracker tracker;
    cv::Mat first = translatingTarget().frames[0];
    cv::Rect box = translatingTarget().truthRect(0);
    tracker.init(first, box);

    // Held in a named variable so that it lasts until the end of the test; an unnamed temporary
    // would be destroyed at once.
    const zorvi_test::NoDisplay noDisplay;

    // Mid-gray differs from both drawing colours, so untouched pixels can be told from black and
    // white ones.
    cv::Mat image(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
    tracker.Plot_Debug_View(image);
    // Negatives are drawn last, in black, over the white positives.
    const cv::Rect negative = tracker.negativeBoxes().back();
    // at() takes the row first, hence y before x. The last negative is used because no later box
    // can draw over its corner.
    EXPECT_EQ(image.at<cv::Vec3b>(negative.y, negative.x), cv::Vec3b(0, 0, 0));
    cv::Mat white;
    // Equal lower and upper bounds select pure white only, so the count below covers positives
    // that the negatives left visible.
    cv::inRange(image, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    EXPECT_GT(cv::countNonZero(white), 0);
    EXPECT_EQ(image.at<cv::Vec3b>(239, 319), cv::Vec3b(128, 128, 128));  // beyond every sample

    cv::Mat empty;
    // An image without pixels must be accepted and left empty.
    tracker.Plot_Debug_View(empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
