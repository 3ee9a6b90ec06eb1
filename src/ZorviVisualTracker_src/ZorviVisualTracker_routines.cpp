// Per-frame routines of the detector, keypoint, mean-shift and combined methods, and the box
// fusion of the detector-keypoint method.

#include "ZorviVisualTracker.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr float kDetectorRate = 0.95f;  // weight of the detector's existing model when it relearns

bool overlaps(const cv::Rect& a, const cv::Rect& b) { return !(a & b).empty(); }

cv::Point2f centreOf(const cv::Rect& box) { return {box.x + 0.5f * box.width, box.y + 0.5f * box.height}; }

// The box of the given size around centre, its corner truncated toward zero.
cv::Rect centredBox(const cv::Point2f& centre, int width, int height) {
    return cv::Rect(static_cast<int>(centre.x - 0.5f * (width - 1)), static_cast<int>(centre.y - 0.5f * (height - 1)),
                    width, height);
}

}  // namespace

// Every routine takes gray and colour frames alike, converting what its trackers need, so
// the gray routines are the colour ones.

float CZorviVisTracker::processRGBFrame_DT(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(DT, frame)) return reportLoss(box);
    return trackDT(grayImageOf(frame), box);
}

float CZorviVisTracker::processGrayFrame_DT(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_DT(frame, box);
}

float CZorviVisTracker::processRGBFrame_FT(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(FT, frame)) return reportLoss(box);
    return trackFT(grayImageOf(frame), box);
}

float CZorviVisTracker::processGrayFrame_FT(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_FT(frame, box);
}

float CZorviVisTracker::processRGBFrame_ASMS(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(ASMS, frame)) return reportLoss(box);
    cv::Mat colour = colourImageOf(frame);
    return trackASMS(colour, box);
}

float CZorviVisTracker::processGrayFrame_ASMS(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_ASMS(frame, box);
}

float CZorviVisTracker::processRGBFrame_KCF_DT(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(KCF_DT, frame)) return reportLoss(box);
    return trackKCF_DT(frame, grayImageOf(frame), box);
}

float CZorviVisTracker::processGrayFrame_KCF_DT(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_KCF_DT(frame, box);
}

float CZorviVisTracker::processRGBFrame_KCF_FT(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(KCF_FT, frame)) return reportLoss(box);
    return trackKCF_FT(frame, grayImageOf(frame), box);
}

float CZorviVisTracker::processGrayFrame_KCF_FT(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_KCF_FT(frame, box);
}

float CZorviVisTracker::processRGBFrame_DT_FT(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(DT_FT, frame)) return reportLoss(box);
    return trackDT_FT(grayImageOf(frame), box);
}

float CZorviVisTracker::processGrayFrame_DT_FT(cv::Mat& frame, cv::Rect& box) {
    return processRGBFrame_DT_FT(frame, box);
}

void CZorviVisTracker::consumeReinitWithDetector(cv::Mat& gray) {
    if (!m_bReinit) return;
    m_detectTracker.update(gray, m_dtRect, kDetectorRate);
    m_bReinit = false;
}

float CZorviVisTracker::trackDT(cv::Mat& gray, cv::Rect& box) {
    consumeReinitWithDetector(gray);
    const float score = m_detectTracker.processFrame(gray, m_dtRect);
    box = m_dtRect;
    return score;
}

float CZorviVisTracker::trackFT(cv::Mat& gray, cv::Rect& box) {
    float count = 0.0f;
    if (m_featureTracker.getFeatureStatus())
        count = m_featureTracker.processFrame(gray, m_ftRect);
    else
        m_featureTracker.globalmatch(gray, m_ftRect);
    m_relScale = m_featureTracker.getScale();
    if (!m_featureTracker.getFeatureStatus()) return reportLoss(box);
    box = m_ftRect;
    return count;
}

float CZorviVisTracker::trackASMS(cv::Mat& colour, cv::Rect& box) {
    const float relativeSize = m_asmsTracker.processFrame(colour, m_asmsRect);
    m_relScale = relativeSize;
    box = m_asmsRect;
    return relativeSize;
}

float CZorviVisTracker::trackKCF_DT(cv::Mat& frame, cv::Mat& gray, cv::Rect& box) {
    consumeReinitWithCorrelation(frame);
    const bool heldBefore = m_corrTracker.getCorrelationStatus();
    // The correlation tracker takes no box from outside: after a loss it searches again from
    // its last good box whatever the detector finds; the detector's box is only shown.
    if (!heldBefore) m_detectTracker.doDetection(gray, m_dtRect);
    const float peak = trackCorrelation(frame, box);
    // Retrain the detector only around a box the correlation tracker holds, never around the
    // zero box of a loss.
    if (heldBefore && m_corrTracker.getCorrelationStatus()) {
        m_dtRect = centredBox(centreOf(m_kcfRect), static_cast<int>(m_initWidth), static_cast<int>(m_initHeight));
        m_detectTracker.update(gray, m_dtRect, kDetectorRate);
    }
    return peak;
}

// The keypoint tracker follows from the correlation box; where it loses the target or drifts
// off the correlation box it is placed back on it. Where both agree, their scales are averaged.
void CZorviVisTracker::followWithKeypoints(cv::Mat& gray) {
    if (m_featureTracker.getFeatureStatus()) {
        m_ftRect = m_kcfRect;
        m_featureTracker.processFrame(gray, m_ftRect);
        if (overlaps(m_ftRect, m_kcfRect)) {
            m_relScale = (m_featureTracker.getScale() + m_relScale) * 0.5f;
            return;
        }
    }
    m_featureTracker.reset(gray, m_kcfRect);
}

float CZorviVisTracker::trackKCF_FT(cv::Mat& frame, cv::Mat& gray, cv::Rect& box) {
    consumeReinitWithCorrelation(frame);
    if (m_corrTracker.getCorrelationStatus()) {
        const float peak = trackCorrelation(frame, box);
        // Never reseed the keypoints around the zero box of a loss.
        if (m_corrTracker.getCorrelationStatus()) followWithKeypoints(gray);
        box = m_kcfRect;
        return peak;
    }
    // Lost before this frame: the correlation tracker searches again once the keypoint
    // tracker has found the target over the whole frame.
    m_featureTracker.globalmatch(gray, m_ftRect);
    if (!m_featureTracker.getFeatureStatus()) return reportLoss(box);
    const float peak = trackCorrelation(frame, box);
    if (!m_corrTracker.getCorrelationStatus()) return reportLoss(box);
    if (!overlaps(m_ftRect, m_kcfRect)) m_featureTracker.reset(gray, m_kcfRect);
    box = m_kcfRect;
    return peak;
}

// The box passed in is the previous result, which the fusion blends with this frame's.
float CZorviVisTracker::trackDT_FT(cv::Mat& gray, cv::Rect& box) {
    consumeReinitWithDetector(gray);
    const float score = m_detectTracker.processFrame(gray, m_dtRect);
    m_featureTracker.processFrame(gray, m_ftRect);
    m_relScale = m_featureTracker.getScale();

    const bool detected = m_detectTracker.getDetectStatus();
    const bool keypointsHeld = m_featureTracker.getFeatureStatus();
    if (!detected && !keypointsHeld) return reportLoss(box);

    cv::Rect& found = detected ? m_dtRect : m_ftRect;
    // An empty previous box (after a loss) has no centre to blend with.
    if (box.width <= 0 || box.height <= 0) box = found;
    if (detected && keypointsHeld) {
        fusion(box, m_dtRect, m_relScale);
        if (!overlaps(m_ftRect, m_dtRect)) m_featureTracker.reset(gray, m_dtRect);
    } else if (keypointsHeld) {
        fusion(box, m_ftRect, m_relScale);
    } else {
        fusion(box, m_dtRect, 1.0f);
        m_featureTracker.reset(gray, m_dtRect);
    }
    return score;
}

float CZorviVisTracker::processRGBFrame(cv::Mat& frame, cv::RotatedRect& box) {
    if (m_trackMethod != FT) return 0.0f;
    if (!isReadyFor(FT, frame)) {
        box = cv::RotatedRect();
        return 0.0f;
    }
    cv::Mat& gray = grayImageOf(frame);
    float count = 0.0f;
    if (m_featureTracker.getFeatureStatus())
        count = m_featureTracker.processFrame(gray, box);
    else
        m_featureTracker.globalmatch(gray, box);
    m_relScale = m_featureTracker.getScale();
    m_rotation = m_featureTracker.getRotate();
    return count;
}

void CZorviVisTracker::placeFusedBox(cv::Rect& out, float centreX, float centreY, float scale) const {
    out = centredBox(cv::Point2f(centreX, centreY), static_cast<int>(m_initWidth * scale + 0.5f),
                     static_cast<int>(m_initHeight * scale + 0.5f));
}

void CZorviVisTracker::fusion(cv::Rect& out, cv::Rect& other, float scale) {
    const float rate = m_updateRate;
    const cv::Point2f centre = (1.0f - rate) * centreOf(out) + rate * centreOf(other);
    placeFusedBox(out, centre.x, centre.y, scale);
}

void CZorviVisTracker::fusion(cv::Rect& out, cv::Rect& first, cv::Rect& second, float firstWeight, float secondWeight,
                              float scale) {
    const float rate = m_updateRate;
    const cv::Point2f centre =
        (1.0f - rate) * centreOf(out) + rate * (firstWeight * centreOf(first) + secondWeight * centreOf(second));
    placeFusedBox(out, centre.x, centre.y, scale);
}

void CZorviVisTracker::computeWeight(float& distance, float& firstWeight, float& secondWeight, cv::Rect& reference,
                                     cv::Rect& first, cv::Rect& second) {
    const cv::Point2f ref = centreOf(reference);
    const cv::Point2f a = centreOf(first);
    const cv::Point2f b = centreOf(second);
    distance = std::fabs(a.y - b.y) + std::fabs(a.x - b.x);
    // The tiny floor keeps both weights defined when both boxes lie far from the reference.
    const float closenessA = std::exp(-(std::fabs(a.x - ref.x) + std::fabs(a.y - ref.y))) + 1e-30f;
    const float closenessB = std::exp(-(std::fabs(b.x - ref.x) + std::fabs(b.y - ref.y))) + 1e-30f;
    firstWeight = closenessA / (closenessA + closenessB);
    secondWeight = closenessB / (closenessA + closenessB);
    std::printf("(%f, %f, %f)\n", distance, firstWeight, secondWeight);
}
