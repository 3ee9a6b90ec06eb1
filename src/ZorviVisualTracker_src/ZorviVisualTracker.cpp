#include "ZorviVisualTracker.h"

#include "toolkit/frameinput.h"

#include <opencv2/imgproc.hpp>

PerFrameRoutine g_pCurrMethod = nullptr;
PerFrameRoutine g_pCurrMethod4Gray = nullptr;
unsigned char g_YUV2RGB_LUT[16777216][3] = {};

namespace {

bool isKnownMethod(TrackMethod method) { return method >= KCF && method <= DT_FT; }

// A value outside 1..7 takes the correlation path, as KCF does.
bool usesCorrelation(TrackMethod method) {
    return method == KCF || method == KCF_DT || method == KCF_FT || !isKnownMethod(method);
}
bool usesDetector(TrackMethod method) { return method == DT || method == KCF_DT || method == DT_FT; }
bool usesKeypoints(TrackMethod method) { return method == FT || method == KCF_FT || method == DT_FT; }

}  // namespace

IZorviVisTracker* fnCreateZorviVisTracker(TrackMethod method) { return new CZorviVisTracker(method); }

void fnReleaseZorviVisTracker(IZorviVisTracker** tracker) {
    if (tracker == nullptr || *tracker == nullptr) return;
    // The interface has no virtual destructor: every instance is a facade made by the factory.
    delete static_cast<CZorviVisTracker*>(*tracker);
    *tracker = nullptr;
}

CZorviVisTracker::CZorviVisTracker(TrackMethod method)
    : m_trackMethod(KCF),
      m_featureTracker(FT_Type(2)),
      m_detectTracker(),
      m_corrTracker(nullptr),
      m_grayImage(),
      m_colourImage(),
      m_ftRect(),
      m_dtRect(),
      m_kcfRect(),
      m_initWidth(0.0f),
      m_initHeight(0.0f),
      m_relScale(1.0f),
      m_rotation(0.0f),
      m_kcfInitScale(1.0f),
      m_updateRate(0.75f),
      m_bReinit(false),
      m_asmsTracker(),
      m_asmsRect(),
      m_built() {
    SetTrackMethod(method == ASMS ? ASMS : KCF);
}

CZorviVisTracker::~CZorviVisTracker() = default;

void CZorviVisTracker::init(cv::Mat& frame, cv::Rect& box) {
    m_built = BuiltTrackers();
    // Without usable pixels under the box there is no model to build: every frame reports a
    // loss until an init that has one.
    if (!isReadableFrame(frame) || !boxMeetsFrame(box, frame.size())) return;

    if (m_trackMethod == ASMS) {
        m_asmsRect = box;
        m_asmsTracker.init(colourImageOf(frame), m_asmsRect);
        m_built.meanShift = true;
        return;
    }

    m_initWidth = static_cast<float>(box.width);
    m_initHeight = static_cast<float>(box.height);
    if (usesCorrelation(m_trackMethod)) {
        m_kcfRect = box;
        m_corrTracker.init(frame, m_kcfRect);
        m_kcfInitScale = m_corrTracker.getScale();
        m_built.correlation = true;
    }
    if (usesDetector(m_trackMethod) || usesKeypoints(m_trackMethod)) {
        cv::Mat& gray = grayImageOf(frame);
        if (usesDetector(m_trackMethod)) {
            m_dtRect = box;
            m_detectTracker.init(gray, m_dtRect);
            m_built.detector = true;
        }
        if (usesKeypoints(m_trackMethod)) {
            m_ftRect = box;
            m_featureTracker.init(gray, m_ftRect);
            m_built.keypoints = true;
        }
    }
}

float CZorviVisTracker::processRGBFrame(cv::Mat& frame, cv::Rect& box) { return (this->*g_pCurrMethod)(frame, box); }

float CZorviVisTracker::processGrayFrame(cv::Mat& frame, cv::Rect& box) {
    return (this->*g_pCurrMethod4Gray)(frame, box);
}

void CZorviVisTracker::SetTrackMethod(TrackMethod method) {
    struct Routines {
        PerFrameRoutine colour;
        PerFrameRoutine gray;
    };
    static const Routines routinesByMethod[] = {
        {&CZorviVisTracker::processRGBFrame_KCF, &CZorviVisTracker::processRGBFrame_KCF},
        {&CZorviVisTracker::processRGBFrame_DT, &CZorviVisTracker::processGrayFrame_DT},
        {&CZorviVisTracker::processRGBFrame_FT, &CZorviVisTracker::processGrayFrame_FT},
        {&CZorviVisTracker::processRGBFrame_ASMS, &CZorviVisTracker::processGrayFrame_ASMS},
        {&CZorviVisTracker::processRGBFrame_KCF_DT, &CZorviVisTracker::processGrayFrame_KCF_DT},
        {&CZorviVisTracker::processRGBFrame_KCF_FT, &CZorviVisTracker::processGrayFrame_KCF_FT},
        {&CZorviVisTracker::processRGBFrame_DT_FT, &CZorviVisTracker::processGrayFrame_DT_FT},
    };
    m_trackMethod = method;
    if (!isKnownMethod(method)) return;
    g_pCurrMethod = routinesByMethod[method - KCF].colour;
    g_pCurrMethod4Gray = routinesByMethod[method - KCF].gray;
}

TrackMethod CZorviVisTracker::GetTrackMethod() const { return m_trackMethod; }

void CZorviVisTracker::SetUpdateRate(float rate) { m_updateRate = rate; }

float CZorviVisTracker::GetUpdateRate() const { return m_updateRate; }

void CZorviVisTracker::SetTrackRect(cv::Rect& box) {
    m_ftRect = box;
    m_kcfRect = box;
    m_dtRect = box;
    m_bReinit = true;
}

void CZorviVisTracker::SetTrackParam(stCFTrackParam* param) { m_corrTracker.SetTrackParam(param); }

void CZorviVisTracker::GetTrackParam(stCFTrackParam* param) { m_corrTracker.GetTrackParam(param); }

// The routines are selected process-wide: another facade may have switched them, or this one
// may have changed its method since init. Either way a routine runs as long as this facade's
// init built the trackers it uses; only one whose trackers hold no model reports a loss,
// since running it would track without a model.
bool CZorviVisTracker::isReadyFor(TrackMethod method, const cv::Mat& frame) const {
    return hasTrackersOf(method) && isReadableFrame(frame);
}

// Read from the same choices init makes, so that a method and the trackers init builds for
// it cannot drift apart.
bool CZorviVisTracker::hasTrackersOf(TrackMethod method) const {
    if (method == ASMS) return m_built.meanShift;
    return (m_built.correlation || !usesCorrelation(method)) && (m_built.detector || !usesDetector(method)) &&
           (m_built.keypoints || !usesKeypoints(method));
}

float CZorviVisTracker::reportLoss(cv::Rect& box) {
    box = cv::Rect();
    return 0.0f;
}

cv::Mat& CZorviVisTracker::grayImageOf(cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::cvtColor(frame, m_grayImage, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return m_grayImage;
}

// The buffer is reused frame after frame: the mean-shift tracker copies what it needs.
cv::Mat CZorviVisTracker::colourImageOf(cv::Mat& frame) {
    if (frame.channels() == 3) return frame;
    cv::cvtColor(frame, m_colourImage, frame.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    return m_colourImage;
}

void CZorviVisTracker::consumeReinitWithCorrelation(cv::Mat& frame) {
    if (!m_bReinit) return;
    m_corrTracker.update(frame, m_kcfRect);
    m_bReinit = false;
}

// The correlation tracker searches from its own box (after a loss, from its last good one),
// writes its result into the correlation box and gives (0, 0, 0, 0) with peak 0 on a loss.
float CZorviVisTracker::trackCorrelation(cv::Mat& frame, cv::Rect& box) {
    const float peak = m_corrTracker.processFrame(frame, m_kcfRect);
    m_relScale = m_corrTracker.getScale() / m_kcfInitScale;
    box = m_kcfRect;
    return peak;
}

float CZorviVisTracker::processRGBFrame_KCF(cv::Mat& frame, cv::Rect& box) {
    if (!isReadyFor(KCF, frame)) return reportLoss(box);
    consumeReinitWithCorrelation(frame);
    return trackCorrelation(frame, box);
}
