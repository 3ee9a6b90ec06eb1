#pragma once
// Whole-frame Haar-feature detector tracker: the fixed-size form of CScaledDtTracker.
//
// The feature rectangles are drawn for the size of the first box and evaluated directly on one
// integral image of the whole (gray) frame, offset by each candidate's position: no patch is
// cut or resampled, and the box keeps its size for good. The models, the scoring, the search
// with its radius doubling, re-adoption and loss are those of CScaledDtTracker; unlike it,
// doDetection searches, and the caller's box follows the search's winner in every case.
//
// Colour frames are converted to gray once per call. Boxes under 8 pixels get their feature
// rectangles clamped inside the box; no feature reads outside the integral image.

#include <opencv2/core.hpp>

#include <vector>

class CDetectTracker {
public:
    CDetectTracker();
    ~CDetectTracker();

    // Draws the features for the box's size and builds the positive, negative and long-term
    // models around it. A frame without pixels or a box without area leaves the tracker
    // unprepared with a false status.
    virtual void init(cv::Mat& frame, cv::Rect& box);
    // Relearns the models at the box with the features of init; a full init on a tracker that
    // init never prepared.
    virtual void reset(cv::Mat& frame, cv::Rect& box);
    // The positive model learns the box at the given rate, the negative model its surroundings
    // at 0.15; a full init on an unprepared tracker.
    virtual void update(cv::Mat& frame, cv::Rect& box, float rate);
    // Tracks one frame: the box moves to the search's winner and the fine score is returned. An
    // unprepared tracker, or a box that fits nowhere in the frame, reports a failed detection
    // and returns the lowest float.
    virtual float processFrame(cv::Mat& frame, cv::Rect& box);
    // Searches and decides like processFrame, without learning an accepted frame: true when the
    // target was accepted or re-adopted.
    virtual bool doDetection(cv::Mat& frame, cv::Rect& box);

    bool getDetectStatus() const;

    // Draws the feature set for the box's width and height.
    void HaarFeature(cv::Rect& box);
    void sampleRectDet(cv::Mat& frame, cv::Rect& box, float radius, int step, std::vector<cv::Rect>& out);
    void sampleRect(cv::Mat& frame, cv::Rect& box, float outerRadius, float innerRadius, int count,
                    std::vector<cv::Rect>& out);
    // The model (mean, deviation, log normaliser, inverse-variance term) learns the features of
    // the boxes, evaluated on the integral image; rate is the weight of the existing model.
    void classifierUpdate_omp(cv::Mat& integral, std::vector<cv::Rect>& boxes, std::vector<float>& mu,
                              std::vector<float>& sigma, std::vector<float>& logNorm,
                              std::vector<float>& invVar, float rate);
    // Scoring with the long-term model, which replaces the positive model when its best is at
    // least the positive best.
    void radioClassifier_obj(std::vector<float>& muPos, std::vector<float>& sigmaPos,
                             std::vector<float>& muNeg, std::vector<float>& sigmaNeg,
                             std::vector<float>& muLong, std::vector<float>& sigmaLong, cv::Mat& integral,
                             std::vector<cv::Rect>& boxes, float& bestScore, int& bestIndex);
    // Positive against negative model only; changes no model.
    void radioClassifier_omp(std::vector<float>& muPos, std::vector<float>& sigmaPos,
                             std::vector<float>& muNeg, std::vector<float>& sigmaNeg, cv::Mat& integral,
                             std::vector<cv::Rect>& boxes, float& bestScore, int& bestIndex);

protected:
    int m_searchRadius;
    bool m_bDetectStatus;
    float m_scoreFloor;
    int m_searchStep;
    int m_acceptThreshold;
    bool m_bLongTermMatched;
    int m_minRects;
    int m_maxRects;
    int m_featureCount;
    int m_maxNegatives;
    int m_positiveRadius;
    float m_negativeMinRadius;
    float m_negativeMaxRadius;
    cv::Mat m_integral;
    float m_learningRate;
    cv::RNG m_rng;
    std::vector<std::vector<cv::Rect>> m_features;
    std::vector<std::vector<float>> m_featureWeights;
    std::vector<cv::Rect> m_positiveBoxes;
    std::vector<cv::Rect> m_negativeBoxes;
    std::vector<float> m_muPos, m_sigmaPos;
    std::vector<float> m_muNeg, m_sigmaNeg;
    std::vector<cv::Rect> m_candidateBoxes;
    std::vector<float> m_logNormPos, m_logNormNeg, m_invVarPos, m_invVarNeg;
    std::vector<float> m_muLong, m_sigmaLong, m_logNormLong, m_invVarLong;

private:
    enum class Outcome { Accepted, Widening, Readopted, Lost };

    bool isPrepared() const;
    void computeIntegral(const cv::Mat& frame);
    cv::Mat featureMatrix(const cv::Mat& integral, const std::vector<cv::Rect>& boxes) const;
    void buildModels(cv::Mat& frame, cv::Rect& box);
    void learnAround(cv::Mat& frame, cv::Rect& box, float positiveRate, float negativeRate);
    bool search(cv::Mat& frame, cv::Rect& box, float& score);
    Outcome decide(cv::Mat& frame, cv::Rect& box, float score, bool learnAccepted);
    void reportFailedDetection();
};
