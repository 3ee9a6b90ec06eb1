#pragma once
// The tracker behind IZorviVisTracker. It owns a correlation tracker, a detector tracker, a
// keypoint tracker and a colour mean-shift tracker, and runs one of them, or two together,
// according to the selected method.

#include "IZorviVisualTracker.h"
#include "QuorTracker_CFCT.h"
#include "auxiliary/AsmsTracker.h"
#include "auxiliary/FeatureTracker.h"
#include "auxiliary/ScaledDtTracker.h"

class CZorviVisTracker;

// A per-frame routine: tracks one frame, writes the box and returns the confidence.
typedef float (CZorviVisTracker::*PerFrameRoutine)(cv::Mat& frame, cv::Rect& box);

// The routines of the selected method, shared by every facade of the process: the last
// SetTrackMethod, of any instance, decides what processRGBFrame / processGrayFrame run.
extern ZORVI_EXPORT PerFrameRoutine g_pCurrMethod;
extern ZORVI_EXPORT PerFrameRoutine g_pCurrMethod4Gray;

class ZORVI_EXPORT CZorviVisTracker final : public IZorviVisTracker {
public:
    // Runs ASMS when given ASMS, KCF for any other value.
    explicit CZorviVisTracker(TrackMethod method);
    ~CZorviVisTracker();
    // The trackers hold process-wide tables that a copy would release twice.
    CZorviVisTracker(const CZorviVisTracker&) = delete;
    CZorviVisTracker& operator=(const CZorviVisTracker&) = delete;

    void init(cv::Mat& frame, cv::Rect& box) override;
    float processRGBFrame(cv::Mat& frame, cv::Rect& box) override;
    float processRGBFrame(cv::Mat& frame, cv::RotatedRect& box) override;
    float processGrayFrame(cv::Mat& frame, cv::Rect& box) override;
    void display(cv::Mat& image) override;
    void drawScale(cv::Mat& image) override;
    void SetTrackMethod(TrackMethod method) override;
    TrackMethod GetTrackMethod() const override;
    void SetUpdateRate(float rate) override;
    float GetUpdateRate() const override;
    void SetTrackRect(cv::Rect& box) override;
    void ftYUV2RGB_YUY2(cv::Mat& destination, const cv::Mat& source) override;
    void ftYUV2RGB_NV12(cv::Mat& destination, const cv::Mat& source) override;
    void SetTrackParam(stCFTrackParam* param) override;
    void GetTrackParam(stCFTrackParam* param) override;

    // Moves out's centre toward other's by the update rate; the size becomes the first box's
    // size times scale.
    void fusion(cv::Rect& out, cv::Rect& other, float scale);
    // As above, toward the weighted centre of two boxes.
    void fusion(cv::Rect& out, cv::Rect& first, cv::Rect& second, float firstWeight, float secondWeight, float scale);
    // Weights of two boxes by the closeness of their centres to the reference's, and the
    // city-block distance between the two centres; prints the three values.
    void computeWeight(float& distance, float& firstWeight, float& secondWeight, cv::Rect& reference, cv::Rect& first,
                       cv::Rect& second);

private:
    friend struct ZorviVisTrackerTestAccess;

    float processRGBFrame_KCF(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_DT(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_DT(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_FT(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_FT(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_ASMS(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_ASMS(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_KCF_DT(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_KCF_DT(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_KCF_FT(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_KCF_FT(cv::Mat& frame, cv::Rect& box);
    float processRGBFrame_DT_FT(cv::Mat& frame, cv::Rect& box);
    float processGrayFrame_DT_FT(cv::Mat& frame, cv::Rect& box);

    // The bodies shared by the colour and the gray routine of a method.
    float trackDT(cv::Mat& gray, cv::Rect& box);
    float trackFT(cv::Mat& gray, cv::Rect& box);
    float trackASMS(cv::Mat& colour, cv::Rect& box);
    float trackKCF_DT(cv::Mat& frame, cv::Mat& gray, cv::Rect& box);
    float trackKCF_FT(cv::Mat& frame, cv::Mat& gray, cv::Rect& box);
    float trackDT_FT(cv::Mat& gray, cv::Rect& box);

    bool isReadyFor(TrackMethod method, const cv::Mat& frame) const;
    bool hasTrackersOf(TrackMethod method) const;
    static float reportLoss(cv::Rect& box);
    cv::Mat& grayImageOf(cv::Mat& frame);
    cv::Mat colourImageOf(cv::Mat& frame);
    float trackCorrelation(cv::Mat& frame, cv::Rect& box);
    void consumeReinitWithCorrelation(cv::Mat& frame);
    void consumeReinitWithDetector(cv::Mat& gray);
    void followWithKeypoints(cv::Mat& gray);
    void placeFusedBox(cv::Rect& out, float centreX, float centreY, float scale) const;
    void drawKeypoints(cv::Mat& image, bool withRotatedBox);

    TrackMethod m_trackMethod;
    CFeatureTracker m_featureTracker;
    CScaledDtTracker m_detectTracker;
    CQuorTracker_CFCT m_corrTracker;
    cv::Mat m_grayImage;
    cv::Mat m_colourImage;  // a gray frame made three-channel for the mean-shift tracker
    cv::Rect m_ftRect;
    cv::Rect m_dtRect;
    cv::Rect m_kcfRect;
    float m_initWidth;
    float m_initHeight;
    float m_relScale;
    float m_rotation;
    float m_kcfInitScale;
    float m_updateRate;
    bool m_bReinit;
    CAsmsTracker m_asmsTracker;
    cv::Rect m_asmsRect;
    // The trackers the last init built a model for; none before a successful init.
    struct BuiltTrackers {
        bool correlation = false;
        bool detector = false;
        bool keypoints = false;
        bool meanShift = false;
    };
    BuiltTrackers m_built;
};
