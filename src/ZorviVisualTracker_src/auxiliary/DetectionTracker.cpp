/*
 * Follows a box of fixed size from frame to frame by scoring Haar features of candidate boxes
 * against models of the target, its surroundings and its long-term appearance. For each frame,
 * search fills the integral image, picks the best box on a coarse grid and refines it; decide then
 * accepts that box, widens the radius for the next frame, re-adopts the target or reports a loss.
 * Searching needs a successful init first, called directly or through reset or update, because it
 * draws the features and sizes the long-term model. Learning and scoring in these steps read the
 * shared m_integral, so it must belong to the frame in hand.
 */
#include "auxiliary/DetectionTracker.h"

#include "auxiliary/haar_detector_common.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

using HaarDetector::hasPixelsAndArea;

namespace {

constexpr int kTrackingRadius = 50;
// The coarse radius doubles while it is at most this: 50, 100, 200, then 400 for good.
constexpr int kLastDoublingRadius = 319;
// Weight the old negative model keeps in update and after an accepted frame. It is low, so the new
// surroundings dominate as the target moves over other background.
constexpr float kNegativeRate = 0.15f;
// lowest() and not min(): for a float, min() is a tiny positive number and would rank above every
// negative score.
constexpr float kLowestScore = std::numeric_limits<float>::lowest();

}  // namespace

// The vectors are sized from m_featureCount, which works only because the class declares that
// member before them. The long-term vectors stay empty, which isPrepared reads as not yet
// initialised.
CDetectTracker::CDetectTracker()
    : m_searchRadius(kTrackingRadius),
      m_bDetectStatus(false),
      m_scoreFloor(std::log(1e-30f)),
      m_searchStep(4),
      m_acceptThreshold(-100),
      m_bLongTermMatched(false),
      m_minRects(2),
      m_maxRects(4),
      m_featureCount(64),
      m_maxNegatives(160),
      m_positiveRadius(5),
      m_negativeMinRadius(20.0f),
      m_negativeMaxRadius(100.0f),
      m_learningRate(0.95f),
      m_rng(),
      m_features(m_featureCount),
      m_featureWeights(m_featureCount),
      m_muPos(m_featureCount, 0.0f),
      m_sigmaPos(m_featureCount, 1.0f),
      m_muNeg(m_featureCount, 0.0f),
      m_sigmaNeg(m_featureCount, 1.0f),
      m_logNormPos(m_featureCount, 0.0f),
      m_logNormNeg(m_featureCount, 0.0f),
      m_invVarPos(m_featureCount, 0.0f),
      m_invVarNeg(m_featureCount, 0.0f) {}

CDetectTracker::~CDetectTracker() = default;

void CDetectTracker::init(cv::Mat& frame, cv::Rect& box) {
    if (!hasPixelsAndArea(frame, box)) {
        // Nothing to describe: forget the long-term model so no search runs on stale features.
        for (std::vector<float>* v : {&m_muLong, &m_sigmaLong, &m_logNormLong, &m_invVarLong}) v->clear();
        m_bDetectStatus = false;
        return;
    }
    // The features must exist before buildModels evaluates them, and they fit only boxes of this
    // size.
    HaarFeature(box);
    m_muPos.assign(m_featureCount, 0.0f);
    m_muNeg.assign(m_featureCount, 0.0f);
    m_sigmaPos.assign(m_featureCount, 1.0f);
    m_sigmaNeg.assign(m_featureCount, 1.0f);
    buildModels(frame, box);
    m_bDetectStatus = true;
    m_searchRadius = kTrackingRadius;
    m_bLongTermMatched = false;
}

// Keeps the drawn features but rebuilds all three models. An empty frame or box takes the init
// path even on a prepared tracker, which clears the long-term model and stops searches until a
// valid box arrives. m_bLongTermMatched can stay as it is, since search rewrites it before decide
// reads it.
void CDetectTracker::reset(cv::Mat& frame, cv::Rect& box) {
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) {
        init(frame, box);
        return;
    }
    buildModels(frame, box);
    m_searchRadius = kTrackingRadius;
    m_bDetectStatus = true;
}

// Leaves the long-term model alone, so the appearance from the last init or reset survives any
// number of updates.
void CDetectTracker::update(cv::Mat& frame, cv::Rect& box, float rate) {
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) {
        init(frame, box);
        return;
    }
    // learnAround evaluates its samples on m_integral, which may still hold an earlier frame here.
    computeIntegral(frame);
    learnAround(frame, box, rate, kNegativeRate);
    m_searchRadius = kTrackingRadius;
    m_bDetectStatus = true;
}

// The score comes back whatever decide concludes, so a caller has to ask getDetectStatus whether
// the target is still held.
float CDetectTracker::processFrame(cv::Mat& frame, cv::Rect& box) {
    float score = kLowestScore;
    if (search(frame, box, score)) decide(frame, box, score, true);
    return score;
}

// Returns false while the radius is widening, although getDetectStatus is then true. Models can
// still change here: a re-adoption learns, and a long-term win in the coarse pass replaces the
// positive model.
bool CDetectTracker::doDetection(cv::Mat& frame, cv::Rect& box) {
    float score = kLowestScore;
    if (!search(frame, box, score)) return false;
    const Outcome outcome = decide(frame, box, score, false);
    return outcome == Outcome::Accepted || outcome == Outcome::Readopted;
}

// Also true while the search widens: starting from radius 50, three poor frames in a row keep it
// true, and the fourth clears it unless the target is re-adopted.
bool CDetectTracker::getDetectStatus() const {
    return m_bDetectStatus;
}

void CDetectTracker::HaarFeature(cv::Rect& box) {
    HaarDetector::drawFeatures(m_rng, box.size(), m_minRects, m_maxRects, m_featureCount, m_features,
                               m_featureWeights);
}

void CDetectTracker::sampleRectDet(cv::Mat& frame, cv::Rect& box, float radius, int step,
                                   std::vector<cv::Rect>& out) {
    HaarDetector::sampleDisc(frame, box, radius, step, out);
}

void CDetectTracker::sampleRect(cv::Mat& frame, cv::Rect& box, float outerRadius, float innerRadius, int count,
                                std::vector<cv::Rect>& out) {
    HaarDetector::sampleRing(m_rng, frame, box, outerRadius, innerRadius, count, out);
}

void CDetectTracker::classifierUpdate_omp(cv::Mat& integral, std::vector<cv::Rect>& boxes, std::vector<float>& mu,
                                          std::vector<float>& sigma, std::vector<float>& logNorm,
                                          std::vector<float>& invVar, float rate) {
    HaarDetector::learnModel(featureMatrix(integral, boxes), mu, sigma, logNorm, invVar, rate);
}

// Only the means come from the arguments; normalisers and variance terms are read from the
// members, so the means passed in must be the matching member vectors. An empty box list yields
// index -1, which must not be used as a subscript.
void CDetectTracker::radioClassifier_obj(std::vector<float>& muPos, std::vector<float>& /*sigmaPos*/,
                                         std::vector<float>& muNeg, std::vector<float>& /*sigmaNeg*/,
                                         std::vector<float>& muLong, std::vector<float>& /*sigmaLong*/,
                                         cv::Mat& integral, std::vector<cv::Rect>& boxes, float& bestScore,
                                         int& bestIndex) {
    if (boxes.empty()) {
        bestScore = kLowestScore;
        bestIndex = -1;
        return;
    }
    const HaarDetector::LongTermChoice choice = HaarDetector::chooseWithLongTerm(
        featureMatrix(integral, boxes), {muPos, m_logNormPos, m_invVarPos},
        {muLong, m_logNormLong, m_invVarLong}, {muNeg, m_logNormNeg, m_invVarNeg}, m_scoreFloor);
    bestScore = choice.best.score;
    bestIndex = choice.best.index;
    m_bLongTermMatched = choice.longTermWon;
    if (choice.longTermWon) {
        // The first-frame appearance explains the frame at least as well: fall back to it.
        m_muPos = m_muLong;
        m_sigmaPos = m_sigmaLong;
        m_logNormPos = m_logNormLong;
        m_invVarPos = m_invVarLong;
    }
}

void CDetectTracker::radioClassifier_omp(std::vector<float>& muPos, std::vector<float>& /*sigmaPos*/,
                                         std::vector<float>& muNeg, std::vector<float>& /*sigmaNeg*/,
                                         cv::Mat& integral, std::vector<cv::Rect>& boxes, float& bestScore,
                                         int& bestIndex) {
    const HaarDetector::Best best = HaarDetector::firstBest(
        HaarDetector::scoreColumns(featureMatrix(integral, boxes), {muPos, m_logNormPos, m_invVarPos},
                                   {muNeg, m_logNormNeg, m_invVarNeg}, m_scoreFloor));
    bestScore = best.score;
    bestIndex = best.index;
}

bool CDetectTracker::isPrepared() const {
    // Only init sizes the long-term model, right after drawing the features.
    return m_muLong.size() == static_cast<size_t>(m_featureCount);
}

void CDetectTracker::computeIntegral(const cv::Mat& frame) {
    if (frame.channels() == 3) {
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        cv::integral(gray, m_integral, CV_32F);
    } else {
        cv::integral(frame, m_integral, CV_32F);
    }
}

// Gives one row per feature and one column per box, so 100 boxes make a 64 by 100 matrix. Only the
// corner of each box is used; its size must be the one the features were drawn for.
cv::Mat CDetectTracker::featureMatrix(const cv::Mat& integral, const std::vector<cv::Rect>& boxes) const {
    cv::Mat features(m_featureCount, static_cast<int>(boxes.size()), CV_32F);
    for (int i = 0; i < features.cols; ++i) {
        const cv::Point offset = boxes[i].tl();
        for (int j = 0; j < m_featureCount; ++j) {
            features.at<float>(j, i) =
                HaarDetector::featureValue(integral, m_features[j], m_featureWeights[j], offset);
        }
    }
    return features;
}

// Rate 0 gives the old models no weight. The long-term model learns from a disc of radius 4 * 5 =
// 20 instead of 5, so it covers looser placements of the box.
void CDetectTracker::buildModels(cv::Mat& frame, cv::Rect& box) {
    computeIntegral(frame);
    learnAround(frame, box, 0.0f, 0.0f);

    m_muLong.assign(m_featureCount, 0.0f);
    m_logNormLong.assign(m_featureCount, 0.0f);
    m_invVarLong.assign(m_featureCount, 0.0f);
    m_sigmaLong.assign(m_featureCount, 1.0f);
    sampleRectDet(frame, box, 4.0f * m_positiveRadius, 1, m_positiveBoxes);
    classifierUpdate_omp(m_integral, m_positiveBoxes, m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong, 0.0f);
}

// Positives lie within 5 pixels of the box and negatives in a ring from 20 to 100; the gap keeps
// near-hits out of both sets. m_integral must already hold this frame.
void CDetectTracker::learnAround(cv::Mat& frame, cv::Rect& box, float positiveRate, float negativeRate) {
    sampleRectDet(frame, box, static_cast<float>(m_positiveRadius), 1, m_positiveBoxes);
    sampleRect(frame, box, m_negativeMaxRadius, m_negativeMinRadius, m_maxNegatives, m_negativeBoxes);
    classifierUpdate_omp(m_integral, m_positiveBoxes, m_muPos, m_sigmaPos, m_logNormPos, m_invVarPos, positiveRate);
    classifierUpdate_omp(m_integral, m_negativeBoxes, m_muNeg, m_sigmaNeg, m_logNormNeg, m_invVarNeg, negativeRate);
}

bool CDetectTracker::search(cv::Mat& frame, cv::Rect& box, float& score) {
    std::printf("Debug: DetectTracker \n");
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) {
        reportFailedDetection();
        return false;
    }
    computeIntegral(frame);

    HaarDetector::clampIntoFrame(frame, box);

    std::printf("Debug: detector Coarse searching radioClassifier_omp \n");
    sampleRectDet(frame, box, static_cast<float>(m_searchRadius), m_searchStep, m_candidateBoxes);
    if (m_candidateBoxes.empty()) {  // the box fits nowhere in the frame
        reportFailedDetection();
        return false;
    }
    int index = 0;
    radioClassifier_obj(m_muPos, m_sigmaPos, m_muNeg, m_sigmaNeg, m_muLong, m_sigmaLong, m_integral,
                        m_candidateBoxes, score, index);
    // Copied out now, because the fine pass refills m_candidateBoxes.
    box = m_candidateBoxes[index];

    // The fine disc always holds the coarse winner itself, so it is never empty.
    std::printf("Debug: detector Fine searching \n");
    // The radius is 2 * 4 = 8 at step 1, enough to reach the positions the coarse step of 4
    // skipped.
    sampleRectDet(frame, box, 2.0f * m_searchStep, 1, m_candidateBoxes);
    // Overwrites the coarse score, so decide judges the fine one. If the long-term model won the
    // coarse pass, it already serves as the positive model here.
    radioClassifier_omp(m_muPos, m_sigmaPos, m_muNeg, m_sigmaNeg, m_integral, m_candidateBoxes, score, index);
    box = m_candidateBoxes[index];
    std::printf("%f\n", score);
    return true;
}

// Poor frames from radius 50 widen to 100, 200 and 400; the next one is re-adopted or lost. A
// score of -20 is accepted while the target is held, but after a loss at radius 400 it needs a
// long-term match.
CDetectTracker::Outcome CDetectTracker::decide(cv::Mat& frame, cv::Rect& box, float score, bool learnAccepted) {
    if (m_bDetectStatus && score > static_cast<float>(m_acceptThreshold)) {
        if (learnAccepted) learnAround(frame, box, m_learningRate, kNegativeRate);
        m_searchRadius = kTrackingRadius;
        m_bDetectStatus = true;
        return Outcome::Accepted;
    }
    if (m_searchRadius <= kLastDoublingRadius) {
        m_searchRadius *= 2;
        m_bDetectStatus = true;
        return Outcome::Widening;
    }
    if (m_bLongTermMatched || score > 0.0f) {
        // Both old models keep a weight of only 1 - 0.95 = 0.05, so they are almost wholly
        // relearned at the new place. The radius stays wide until a later frame is accepted.
        learnAround(frame, box, 1.0f - m_learningRate, 1.0f - m_learningRate);
        m_bDetectStatus = true;
        return Outcome::Readopted;
    }
    reportFailedDetection();
    return Outcome::Lost;
}

// Leaves models and radius untouched, so later frames can still search. With the status false, the
// next result cannot be accepted directly: it must first widen the radius or be re-adopted.
void CDetectTracker::reportFailedDetection() {
    HaarDetector::printDetectorFailed();
    m_bDetectStatus = false;
}
