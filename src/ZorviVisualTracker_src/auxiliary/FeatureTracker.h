#pragma once
// Keypoint consensus tracker.
//
// A model capture keeps up to 32 keypoints near the centre of the box, their descriptors,
// each keypoint's offset from the box centre (its spring) and, for every pair of model
// keypoints, their city-block distance and direction. On later frames the active keypoints,
// each labelled with the model keypoint it stands for (its class), are followed with
// pyramidal Lucas-Kanade optical flow; when too few survive, keypoints detected over the
// whole frame are matched against the model with a ratio test. Pairwise distances (and
// directions) against the model's give the scale (and rotation); every keypoint then votes
// for the centre, and the largest single-linkage cluster of votes is the consensus: its mean
// vote is the new centre and its members the new active keypoints.
//
// The constructor creates ORB for detection and description and a brute-force Hamming
// matcher. The handles are protected members; every operation is safe while one is empty
// (no keypoints, no descriptors, no matches). A lost target reports a zero box, scale 0,
// a false status and 0 active points.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <vector>

// Stored by the tracker and read by no operation; construct with e.g. FT_Type(2).
enum FT_Type : int {};

class CFeatureTracker {
public:
    explicit CFeatureTracker(FT_Type type);
    ~CFeatureTracker();

    // Forgets every earlier model, captures one at the box and holds the target at scale 1.
    virtual void init(cv::Mat& frame, cv::Rect& box);
    // Places the model keypoints at the box (clamped into the frame in place) and holds the
    // target; the model is neither recaptured nor scaled.
    virtual void reset(cv::Mat& frame, cv::Rect& box);
    // Tracks one frame and writes the box; returns the number of active keypoints (0 when lost).
    virtual float processFrame(cv::Mat& frame, cv::Rect& box);
    // As above with a rotation estimate; writes the rotated box (angle in degrees).
    virtual float processFrame(cv::Mat& frame, cv::RotatedRect& box);
    // Captures a model at the box. A box where nothing is found brings back the first model
    // captured since init, placed at the new box; status, scale and rotation do not change.
    virtual void update(cv::Mat& frame, cv::Rect& box);

    // Whole-frame re-detection against the model, for a lost target. Success writes the box
    // and holds the target; failure writes a zero box and leaves the status as it was.
    // Without a model nothing happens and the box is not written.
    void globalmatch(cv::Mat& frame, cv::Rect& box);
    void globalmatch(cv::Mat& frame, cv::RotatedRect& box);

    bool getFeatureStatus() const;
    float getScale() const;
    float getRotate() const;  // radians
    cv::RotatedRect& getRotateRect();
    std::vector<cv::Point2f>& getActivePts();

    // Appends to points and classes every keypoint whose nearest model descriptor beats the
    // second nearest by the match ratio. A model of fewer than two descriptors matches nothing.
    void UpdateTrackedPts(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                          std::vector<cv::Point2f>& points, std::vector<int>& classes);
    // Scale: median ratio of current to model pairwise distances over pairs of different
    // classes; 1.0 with fewer than two ratios. Model pairs at zero distance give no ratio.
    void estimate(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float& scale);
    // As above, and rotation: median change of the pairwise directions, in radians; 0 with
    // fewer than two angles.
    void estimate(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float& scale,
                  float& rotation);
    // Every point votes for the centre (its position minus its class's spring, scaled and
    // rotated); the votes are clustered by single linkage in the city-block distance, cut at
    // m_clusterCutoff, and the largest cluster is appended to the inlier lists, its mean vote
    // written to centre. No points: centre (NaN, NaN), lists untouched. Throws nan_error when
    // a vote distance is NaN (a NaN scale, rotation or point), before writing anything.
    void findConsensus(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float scale,
                       float rotation, cv::Point2f& centre, std::vector<cv::Point2f>& inlierPoints,
                       std::vector<int>& inlierClasses);

protected:
    cv::Ptr<cv::Feature2D> m_detector;
    cv::Ptr<cv::Feature2D> m_descriptorExtractor;
    cv::Ptr<cv::DescriptorMatcher> m_descriptorMatcher;
    cv::Size2f m_modelSize;
    std::vector<cv::Point2f> m_activePoints;
    std::vector<int> m_activeClasses;
    std::vector<cv::KeyPoint> m_modelKeypoints;
    std::vector<cv::Point2f> m_modelPoints;
    std::vector<int> m_modelClasses;
    std::vector<cv::Point2f> m_springs;
    cv::Mat m_prevFrame;  // the frame the active points lie in
    cv::RotatedRect m_rotatedRect;
    cv::Mat m_modelDescriptors;
    float m_matchRatio;
    float m_clusterCutoff;
    cv::Mat m_modelDistances;  // n x n CV_32F: L1 length of spring I - spring i
    cv::Mat m_modelAngles;     // n x n CV_32F: direction of spring I - spring i, radians
    float m_scale;
    float m_rotation;
    cv::Point2f m_centre;
    cv::Point2f m_modelCentre;
    FT_Type m_type;
    bool m_featureStatus;
    // One entry per captured model since init; each entry owns its own data.
    std::vector<cv::Mat> m_historyDescriptors;
    std::vector<cv::Size2f> m_historySizes;
    std::vector<std::vector<cv::KeyPoint>> m_historyKeypoints;
    std::vector<std::vector<cv::Point2f>> m_historyPoints;
    std::vector<std::vector<int>> m_historyClasses;
    std::vector<std::vector<cv::Point2f>> m_historySprings;
    std::vector<cv::Mat> m_historyDistances;
    std::vector<cv::Mat> m_historyAngles;

private:
    bool trackFrame(cv::Mat& frame, bool withRotation);
    bool relocate(cv::Mat& frame, bool withRotation);
    void trackActivePoints(const cv::Mat& frame, std::vector<cv::Point2f>& points, std::vector<int>& classes) const;
    std::vector<cv::KeyPoint> detect(const cv::Mat& frame, cv::InputArray mask) const;
    cv::Mat describe(const cv::Mat& frame, std::vector<cv::KeyPoint>& keypoints) const;
    // m_scale (and, with rotation, m_rotation) from the pairs of points.
    void estimateMotion(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, bool withRotation);
    bool holdConsensus(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float rotation);
    void estimatePairs(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float& scale,
                       float* rotation) const;
    void buildPairMatrices();
    void appendModelToHistory();
    void restoreFirstModel();
    void declareLost();
};
