#pragma once
// Haar-feature detector tracker with a scale test.
//
// Every candidate box is cut from the frame, resampled to a 64x64 gray patch and described by
// 64 random Haar-like features, so the description does not depend on the box size. A Gaussian
// naive Bayes classifier (one normal per feature and class) scores the candidates by the summed
// log-likelihood ratio of a positive model against a negative one. A long-term positive model,
// learned only from a wide disc around the first box, replaces the positive model whenever it
// scores at least as well.
//
// Each frame is searched on a coarse grid around the last box, then densely around the coarse
// winner, then the previous box is tried at two neighbouring sizes. An accepted winner is
// learned; otherwise the search radius doubles up to a limit, after which the tracker either
// re-adopts its best candidate with fast learning (the models keep only 5 % of themselves) or
// reports the target as lost.
//
// All randomness comes from the instance's own generator, so two trackers given the same calls
// and frames give the same boxes and scores. Progress and loss lines go to standard output.

#include <opencv2/core.hpp>

#include <vector>

class CScaledDtTracker {
public:
    CScaledDtTracker();
    ~CScaledDtTracker();

    // Builds the positive, negative and long-term models around the box. A frame without pixels
    // or a box without area leaves the tracker unprepared with a false status.
    virtual void init(cv::Mat& frame, cv::Rect& box);
    // Relearns the positive and negative models at the box and rebuilds the long-term model; on
    // a tracker that init never prepared it performs a full init.
    virtual void reset(cv::Mat& frame, cv::Rect& box);
    // The positive model learns the box at the given rate (the weight of the existing model),
    // the negative model its surroundings at 0.15; on an unprepared tracker a full init.
    virtual void update(cv::Mat& frame, cv::Rect& box, float rate);
    // Tracks one frame: writes the new box into the argument and returns the best score. An
    // unprepared tracker, or a box that fits nowhere in the frame, reports a failed detection
    // and returns the lowest float.
    virtual float processFrame(cv::Mat& frame, cv::Rect& box);
    // This tracker has no separate re-detection: false, nothing changes.
    virtual bool doDetection(cv::Mat& frame, cv::Rect& box);

    bool getDetectStatus() const;

    // Draws the feature set for a patch of that size.
    void InitHaarFeatures(const cv::Size& patchSize);
    // Feature matrix: one row per feature, one column per box, in the order of the list.
    cv::Mat get_Haar_Features(const cv::Mat& frame, const std::vector<cv::Rect>& boxes);
    // As above, each box first rescaled about its centre by its factor.
    cv::Mat get_Haar_Features(const cv::Mat& frame, const std::vector<cv::Rect>& boxes,
                              const std::vector<float>& scaleFactors);
    // Every box of the box's size whose top-left corner lies on the step grid strictly inside
    // the radius and keeps the box two pixels short of the frame's right and bottom edges.
    void sampleRectDet(const cv::Mat& frame, const cv::Rect& box, float radius, int step,
                       std::vector<cv::Rect>& out);
    // Random boxes in the ring innerRadius <= distance < outerRadius, about `count` of them
    // over the whole square of positions (one draw per position).
    void sampleRect(const cv::Mat& frame, const cv::Rect& box, float outerRadius, float innerRadius,
                    int count, std::vector<cv::Rect>& out);
    // One model (mean, deviation, log normaliser, inverse-variance term) learns the columns of a
    // feature matrix; rate is the weight of the existing model. No columns: nothing is learned.
    void classifierUpdate(const cv::Mat& features, std::vector<float>& mu, std::vector<float>& sigma,
                          std::vector<float>& logNorm, std::vector<float>& invVar, float rate);
    // Scores the columns against the member models and gives the best score and its column;
    // when the long-term model scores at least as well it becomes the positive model. No
    // columns: the lowest float and column -1, no model changes.
    void radioClassifier(const std::vector<float>& muPos, const std::vector<float>& sigmaPos,
                         const std::vector<float>& muNeg, const std::vector<float>& sigmaNeg,
                         const std::vector<float>& muLong, const std::vector<float>& sigmaLong,
                         const cv::Mat& features, float& bestScore, int& bestColumn);
    // Draws the last positive (white) and negative (black) sample boxes into the image and shows
    // it when a display is available.
    void Plot_Debug_View(cv::Mat& image);

protected:
    float m_scoreFloor;
    int m_searchStep;
    int m_acceptThreshold;
    int m_featureCount;
    int m_patchSide;
    int m_searchRadius;
    bool m_bDetectStatus;
    bool m_bLongTermMatched;
    int m_maxNegatives;
    int m_positiveRadius;
    float m_negativeMinRadius;
    float m_negativeMaxRadius;
    float m_scaleStep;
    float m_scaleAcceptFactor;
    float m_learningRate;
    cv::Size m_patchSize;
    cv::Rect m_bestBox;
    cv::RNG m_rng;
    std::vector<std::vector<cv::Rect>> m_features;
    std::vector<std::vector<float>> m_featureWeights;
    std::vector<cv::Rect> m_positiveBoxes;
    std::vector<cv::Rect> m_negativeBoxes;
    std::vector<cv::Rect> m_candidateBoxes;
    std::vector<float> m_muPos, m_sigmaPos;
    std::vector<float> m_muNeg, m_sigmaNeg;
    std::vector<float> m_logNormPos, m_logNormNeg;
    std::vector<float> m_invVarPos, m_invVarNeg;
    std::vector<float> m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong;

private:
    bool isPrepared() const;
    void forgetModels();
    void buildModels(const cv::Mat& frame, const cv::Rect& box);
    void learnAround(const cv::Mat& frame, const cv::Rect& box, float positiveRate, float negativeRate);
    float reportFailedDetection(float score);
    void adoptScaleIfBetter(float scaleScore, float factor, float& score);
};
