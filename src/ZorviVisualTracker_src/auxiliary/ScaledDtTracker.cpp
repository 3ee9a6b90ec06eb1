/*
 * Finds a target by scoring boxes around its last place: each box's patch is brought to 64x64,
 * reduced to 64 feature values and judged against a positive, a negative and a long-term model.
 * init must have built these models before processFrame can search. A frame passes through a
 * coarse, a fine and a scale search, after which the winner is learned, the search radius is
 * widened or a failure is reported. The radius, the detection status and the models carry over
 * from frame to frame, so the outcome of one call decides how the next one searches.
 */
#include "auxiliary/ScaledDtTracker.h"

#include "auxiliary/haar_detector_common.h"
#include "toolkit/display.h"
#include "toolkit/recttools.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using HaarDetector::hasPixelsAndArea;

namespace {

constexpr int kTrackingRadius = 48;
// The coarse radius doubles while it is at most this: 48, 96, 192, then 384 for good.
constexpr int kLastDoublingRadius = 239;
// Rates give the share of the old model that survives learning: 0.15 replaces most of the negative
// model on each update, while the positive rate of 0.95 changes the target's appearance slowly. A
// rate of 0 starts afresh.
constexpr float kNegativeRate = 0.15f;
constexpr float kLowestScore = std::numeric_limits<float>::lowest();
const char* const kDebugWindow = "Debug Plot of Scaled Detector";

// The box resized by factor about its centre, never below 1x1 (a 1-pixel box shrunk by the
// scale test would otherwise lose its area).
cv::Rect scaledAboutCentre(const cv::Rect& box, float factor) {
    // Sizes are truncated: a width of 100 times 1.025 becomes 102, and x moves left by 51 - 50 = 1
    // to keep the centre.
    const int width = std::max(1, static_cast<int>(box.width * factor));
    const int height = std::max(1, static_cast<int>(factor * box.height));
    return cv::Rect(box.x + box.width / 2 - width / 2, box.y + box.height / 2 - height / 2, width, height);
}

}  // namespace

CScaledDtTracker::CScaledDtTracker()
    : m_scoreFloor(std::log(1e-30f)),
      m_searchStep(4),
      m_acceptThreshold(-100),
      m_featureCount(64),
      m_patchSide(64),
      m_searchRadius(kTrackingRadius),
      m_bDetectStatus(false),
      m_bLongTermMatched(false),
      m_maxNegatives(32),
      m_positiveRadius(5),
      m_negativeMinRadius(20.0f),
      m_negativeMaxRadius(96.0f),
      m_scaleStep(1.025f),
      m_scaleAcceptFactor(0.985f),
      m_learningRate(0.95f),
      m_patchSize(m_patchSide, m_patchSide),
      m_bestBox(0, 0, 0, 0),
      m_rng(),
      m_logNormPos(m_featureCount, 0.0f),
      m_logNormNeg(m_featureCount, 0.0f),
      m_invVarPos(m_featureCount, 0.0f),
      m_invVarNeg(m_featureCount, 0.0f) {
    // The features are drawn once here and init does not redraw them. Models fit only the features
    // they were learned with, so a new draw calls for new models.
    InitHaarFeatures(m_patchSize);
}

CScaledDtTracker::~CScaledDtTracker() = default;

// Without pixels or box area the models are emptied, so isPrepared fails and processFrame reports
// failures until a later init, reset or update succeeds.
void CScaledDtTracker::init(cv::Mat& frame, cv::Rect& box) {
    if (!hasPixelsAndArea(frame, box)) {
        forgetModels();
        m_bDetectStatus = false;
        return;
    }
    m_muPos.assign(m_featureCount, 0.0f);
    m_muNeg.assign(m_featureCount, 0.0f);
    m_sigmaPos.assign(m_featureCount, 1.0f);
    m_sigmaNeg.assign(m_featureCount, 1.0f);
    buildModels(frame, box);
    m_bDetectStatus = true;
    m_searchRadius = kTrackingRadius;
    m_bLongTermMatched = false;
}

// Rebuilds the models, the long-term one included, whereas update blends the new view into the
// positive and negative models and leaves the long-term one alone.
void CScaledDtTracker::reset(cv::Mat& frame, cv::Rect& box) {
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) {
        init(frame, box);
        return;
    }
    buildModels(frame, box);
    m_searchRadius = kTrackingRadius;
    m_bDetectStatus = true;
}

void CScaledDtTracker::update(cv::Mat& frame, cv::Rect& box, float rate) {
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) {
        init(frame, box);
        return;
    }
    learnAround(frame, box, rate, kNegativeRate);
    m_searchRadius = kTrackingRadius;
    m_bDetectStatus = true;
}

float CScaledDtTracker::processFrame(cv::Mat& frame, cv::Rect& box) {
    std::printf("Debug: DetectTracker \n");
    if (!isPrepared() || !hasPixelsAndArea(frame, box)) return reportFailedDetection(kLowestScore);

    HaarDetector::clampIntoFrame(frame, box);

    std::printf("Debug: detector Coarse searching radioClassifier \n");
    sampleRectDet(frame, box, static_cast<float>(m_searchRadius), m_searchStep, m_candidateBoxes);
    if (m_candidateBoxes.empty()) return reportFailedDetection(kLowestScore);  // the box fits nowhere
    float score = 0.0f;
    int column = 0;
    // Each scoring call may replace the positive model with the long-term one, so a switch in the
    // coarse pass also affects the fine and scale passes. Each call overwrites m_bLongTermMatched
    // as well; the decision at the end sees the value from the scale pass.
    radioClassifier(m_muPos, m_sigmaPos, m_muNeg, m_sigmaNeg, m_muLong, m_sigmaLong,
                    get_Haar_Features(frame, m_candidateBoxes), score, column);
    m_bestBox = m_candidateBoxes[column];

    // The fine disc always holds the coarse winner itself, so it is never empty.
    std::printf("Debug: detector Fine searching \n");
    // A radius of 8 pixels at step 1 covers the gaps that the coarse grid of step 4 leaves around
    // its winner.
    sampleRectDet(frame, m_bestBox, 2.0f * m_searchStep, 1, m_candidateBoxes);
    radioClassifier(m_muPos, m_sigmaPos, m_muNeg, m_sigmaNeg, m_muLong, m_sigmaLong,
                    get_Haar_Features(frame, m_candidateBoxes), score, column);
    m_bestBox = m_candidateBoxes[column];

    // Scale test: the previous box, a step smaller and a step larger.
    const std::vector<cv::Rect> previousBox{box, box};
    // The sizes are tried at the previous position, but the winning factor is applied to the best
    // box found above. Index 0 shrinks to about 0.976, index 1 grows to 1.025.
    const std::vector<float> factors{1.0f / m_scaleStep, m_scaleStep};
    float scaleScore = 0.0f;
    int scaleIndex = 0;
    radioClassifier(m_muPos, m_sigmaPos, m_muNeg, m_sigmaNeg, m_muLong, m_sigmaLong,
                    get_Haar_Features(frame, previousBox, factors), scaleScore, scaleIndex);
    std::printf("radioMax = %f, scaleMax = %f\n", score, scaleScore);
    adoptScaleIfBetter(scaleScore, factors[scaleIndex], score);

    // Scores of -100 or less from the start widen the radius over three frames, 48 to 96 to 192 to
    // 384, with the status still true. The next such frame reports failure unless the long-term
    // model won. From then on the status is false, so this branch is closed until a frame is
    // re-adopted further down, which takes a long-term win or a score above 0.
    if (m_bDetectStatus && score > static_cast<float>(m_acceptThreshold)) {
        box = m_bestBox;
        learnAround(frame, box, m_learningRate, kNegativeRate);
        m_searchRadius = kTrackingRadius;
        m_bDetectStatus = true;
    } else if (m_searchRadius <= kLastDoublingRadius) {
        m_searchRadius *= 2;  // look wider next frame; the box stays where the clamp put it
        m_bDetectStatus = true;
    } else if (m_bLongTermMatched || score > 0.0f) {
        // Re-adopt the best candidate and learn it fast: after a loss the old models matter
        // less than what is seen now, so they keep only 1 - m_learningRate of themselves.
        box = m_bestBox;
        learnAround(frame, box, 1.0f - m_learningRate, 1.0f - m_learningRate);
        m_bDetectStatus = true;
    } else {
        reportFailedDetection(score);
    }
    return score;
}

bool CScaledDtTracker::doDetection(cv::Mat& /*frame*/, cv::Rect& /*box*/) {
    return false;
}

bool CScaledDtTracker::getDetectStatus() const {
    return m_bDetectStatus;
}

void CScaledDtTracker::InitHaarFeatures(const cv::Size& patchSize) {
    HaarDetector::drawFeatures(m_rng, patchSize, 2.0, 4.0, m_featureCount, m_features, m_featureWeights);
}

// Returns one row per feature and one column per box in the order given, so a winning column is
// also an index into the list of boxes.
cv::Mat CScaledDtTracker::get_Haar_Features(const cv::Mat& frame, const std::vector<cv::Rect>& boxes) {
    cv::Mat features = cv::Mat::zeros(m_featureCount, static_cast<int>(boxes.size()), CV_32F);
    cv::Mat resized, gray, integral;  // reused from box to box
    for (size_t i = 0; i < boxes.size(); ++i) {
        cv::Mat patch = RectTools::subwindow(frame, boxes[i], cv::BORDER_REPLICATE);
        // Bringing each patch to the one size the features were drawn for makes boxes of different
        // sizes comparable, which the scale test relies on.
        if (patch.size() != m_patchSize) {
            cv::resize(patch, resized, m_patchSize, 0, 0, cv::INTER_LINEAR);
            patch = resized;
        }
        if (patch.channels() == 3) {
            cv::cvtColor(patch, gray, cv::COLOR_BGR2GRAY);
            patch = gray;
        }
        // Float sums stay exact for 8-bit pixels: 64 x 64 x 255 = 1,044,480 is well below 2^24, up
        // to which a float holds each whole number.
        cv::integral(patch, integral, CV_32F);
        for (int j = 0; j < m_featureCount; ++j) {
            features.at<float>(j, static_cast<int>(i)) =
                HaarDetector::featureValue(integral, m_features[j], m_featureWeights[j], cv::Point(0, 0));
        }
    }
    return features;
}

// Factors are paired with boxes by index, so there must be at least as many factors as boxes.
cv::Mat CScaledDtTracker::get_Haar_Features(const cv::Mat& frame, const std::vector<cv::Rect>& boxes,
                                            const std::vector<float>& scaleFactors) {
    std::vector<cv::Rect> scaled(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) scaled[i] = scaledAboutCentre(boxes[i], scaleFactors[i]);
    return get_Haar_Features(frame, scaled);
}

void CScaledDtTracker::sampleRectDet(const cv::Mat& frame, const cv::Rect& box, float radius, int step,
                                     std::vector<cv::Rect>& out) {
    HaarDetector::sampleDisc(frame, box, radius, step, out);
}

void CScaledDtTracker::sampleRect(const cv::Mat& frame, const cv::Rect& box, float outerRadius,
                                  float innerRadius, int count, std::vector<cv::Rect>& out) {
    HaarDetector::sampleRing(m_rng, frame, box, outerRadius, innerRadius, count, out);
}

void CScaledDtTracker::classifierUpdate(const cv::Mat& features, std::vector<float>& mu,
                                        std::vector<float>& sigma, std::vector<float>& logNorm,
                                        std::vector<float>& invVar, float rate) {
    HaarDetector::learnModel(features, mu, sigma, logNorm, invVar, rate);
}

// Only the means come from the arguments; the matching norms and inverse variances are read from
// members. The means passed in must therefore belong to the member models. An empty feature matrix
// gives column -1, which must not be used as an index.
void CScaledDtTracker::radioClassifier(const std::vector<float>& muPos, const std::vector<float>& /*sigmaPos*/,
                                       const std::vector<float>& muNeg, const std::vector<float>& /*sigmaNeg*/,
                                       const std::vector<float>& muLong, const std::vector<float>& /*sigmaLong*/,
                                       const cv::Mat& features, float& bestScore, int& bestColumn) {
    if (features.cols == 0) {
        bestScore = kLowestScore;
        bestColumn = -1;
        return;
    }
    const HaarDetector::LongTermChoice choice = HaarDetector::chooseWithLongTerm(
        features, {muPos, m_logNormPos, m_invVarPos}, {muLong, m_logNormLong, m_invVarLong},
        {muNeg, m_logNormNeg, m_invVarNeg}, m_scoreFloor);
    bestScore = choice.best.score;
    bestColumn = choice.best.index;
    m_bLongTermMatched = choice.longTermWon;
    if (choice.longTermWon) {
        // The first-frame appearance explains the frame at least as well: fall back to it.
        m_muPos = m_muLong;
        // Mean, sigma, norm and inverse variance move together, since a mix of two models would
        // give meaningless scores. The negative model is kept.
        m_sigmaPos = m_sigmaLong;
        m_logNormPos = m_logNormLong;
        m_invVarPos = m_invVarLong;
    }
}

// Draws into the caller's image: white for the positive boxes and black for the negative ones of
// the last learning step.
void CScaledDtTracker::Plot_Debug_View(cv::Mat& image) {
    if (image.empty()) return;
    for (const cv::Rect& r : m_positiveBoxes) cv::rectangle(image, r, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    for (const cv::Rect& r : m_negativeBoxes) cv::rectangle(image, r, cv::Scalar(0, 0, 0), 1, cv::LINE_8);
    if (displayAvailable()) cv::imshow(kDebugWindow, image);
}

// Checks only the means, which is enough because forgetModels empties them and the build steps
// fill them together with the rest.
bool CScaledDtTracker::isPrepared() const {
    const size_t n = static_cast<size_t>(m_featureCount);
    return m_muPos.size() == n && m_muNeg.size() == n && m_muLong.size() == n;
}

void CScaledDtTracker::forgetModels() {
    for (std::vector<float>* v : {&m_muPos, &m_sigmaPos, &m_muNeg, &m_sigmaNeg, &m_muLong, &m_sigmaLong,
                                  &m_logNormLong, &m_invVarLong}) {
        v->clear();
    }
}

// Learns with rate 0, so nothing of an earlier target remains. The long-term model takes boxes up
// to 4 x 5 = 20 pixels away instead of 5, which makes it more tolerant of shifts. These wider
// samples stay behind in m_positiveBoxes.
void CScaledDtTracker::buildModels(const cv::Mat& frame, const cv::Rect& box) {
    learnAround(frame, box, 0.0f, 0.0f);

    m_muLong.assign(m_featureCount, 0.0f);
    m_logNormLong.assign(m_featureCount, 0.0f);
    m_invVarLong.assign(m_featureCount, 0.0f);
    m_sigmaLong.assign(m_featureCount, 1.0f);
    sampleRectDet(frame, box, 4.0f * m_positiveRadius, 1, m_positiveBoxes);
    classifierUpdate(get_Haar_Features(frame, m_positiveBoxes), m_muLong, m_sigmaLong, m_logNormLong,
                     m_invVarLong, 0.0f);
}

// Positives lie within 5 pixels of the box and negatives between 20 and 96, so the doubtful ring
// between 5 and 20 teaches neither model. Both sets of features are computed before either model
// changes.
void CScaledDtTracker::learnAround(const cv::Mat& frame, const cv::Rect& box, float positiveRate,
                                   float negativeRate) {
    sampleRectDet(frame, box, static_cast<float>(m_positiveRadius), 1, m_positiveBoxes);
    sampleRect(frame, box, m_negativeMaxRadius, m_negativeMinRadius, m_maxNegatives, m_negativeBoxes);
    const cv::Mat positives = get_Haar_Features(frame, m_positiveBoxes);
    const cv::Mat negatives = get_Haar_Features(frame, m_negativeBoxes);
    classifierUpdate(positives, m_muPos, m_sigmaPos, m_logNormPos, m_invVarPos, positiveRate);
    classifierUpdate(negatives, m_muNeg, m_sigmaNeg, m_logNormNeg, m_invVarNeg, negativeRate);
}

float CScaledDtTracker::reportFailedDetection(float score) {
    HaarDetector::printDetectorFailed();
    m_bDetectStatus = false;
    return score;
}

// With a score of 10, a rival of 10.2 wins (0.985 x 10.2 = 10.047) and 10.1 does not (9.949). With
// a score of -10, even -10.1 wins, as it becomes -9.949. The new score then also decides whether
// the frame is accepted.
void CScaledDtTracker::adoptScaleIfBetter(float scaleScore, float factor, float& score) {
    // With positive scores the other size must win by 1.5 %; with negative ones the factor
    // pulls its score toward zero, so it also wins a tie.
    if (m_scaleAcceptFactor * scaleScore > score) {
        m_bestBox = scaledAboutCentre(m_bestBox, factor);
        score = scaleScore;
    }
}
