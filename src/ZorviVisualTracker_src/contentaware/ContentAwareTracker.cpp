// Construction, destruction, the getters and setters, and the checks of frames and boxes that
// every operation taking them shares.
#include "contentaware/ContentAwareTracker.h"

#include "toolkit/fhog_rev.h"
#include "toolkit/frameinput.h"
#include "toolkit/labdata.h"

#include <algorithm>
#include <cmath>

// Starts without a model or a region; init supplies both. The centroid matrix wraps g_data without
// copying it, and the two id tables are plain pointers, so those tables must outlive the tracker.
CContentAwareTracker::CContentAwareTracker()
    : m_learningRate(0.01f),
      m_kernelSigma(0.4f),
      m_lambda(0.0001f),
      m_outputSigmaFactor(0.175f),
      m_cellSize(4),
      m_templateAlign(8),
      m_cellArea(16),
      m_padding(2.5f),
      m_templateSide(100),
      m_scaleStep(1.025f),
      m_scaleWeight(0.985f),
      m_peakValue(0.0f),
      m_colourCentroids(16, 3, CV_32F, &g_data[0][0]),
      m_roi(0.0f, 0.0f, 0.0f, 0.0f),
      m_scale(1.0f),
      m_initScale(1.0f),
      m_patchSize{0, 0, 0},
      m_useHog(true),
      m_useCN(true),
      m_colourIdTable(g_rgb2id),
      m_hueIdTable(g_rgb2hid),
      m_correlationStatus(false),
      m_getImgFeatures(&CContentAwareTracker::get_Img_Features),
      m_featureMapFunc(nullptr),
      m_windowFunc(nullptr),
      m_twoPi(static_cast<float>(2.0 * CV_PI)),
      m_contextWeight(25.0f),
      m_sampleCount(0),
      m_sampleCountT0(0),
      m_invCellArea(0.0625f),
      m_hasSamples(false),
      m_hasSamplesT0(false),
      m_stTrackParam{0.35f, 0.25f, 0.65f, 0.85f, 0.5f, 0.5f},
      m_fgHistNorm(0.0f),
      m_bgHistNorm(0.0f),
      m_cellMapRows(0),
      m_cellMapCols(0),
      m_mergeFactor(0.0f) {
    // The body derives these values again from m_cellSize: 4 gives an area of 16, an inverse of
    // 0.0625 and an alignment of 8.
    m_cellArea = m_cellSize * m_cellSize;
    m_invCellArea = 1.0f / static_cast<float>(m_cellArea);
    SetFeatureMapComputing2ColorHOG_CN();
    m_templateAlign = 2 * m_cellSize;
    // Takes this instance's share of the HOG tables, which the destructor gives back.
    Init_fhog(m_cellSize);
    // The parameterless overload is the one that matches WindowFunc.
    m_windowFunc = static_cast<WindowFunc>(&CContentAwareTracker::createHanningMats);
    // Maps 0 .. 255 to five levels: 100 / 51 gives 1, while 255 / 51 gives 5 and is capped to 4.
    for (int v = 0; v < 256; ++v) m_CH_Table[v] = static_cast<uint8_t>(std::min(v / 51, 4));
}

CContentAwareTracker::~CContentAwareTracker() { Release_fhog(); }

bool CContentAwareTracker::getCorrelationStatus() const { return m_correlationStatus; }

float CContentAwareTracker::getScale() const { return m_scale; }

float CContentAwareTracker::getPeakVal() const { return m_peakValue; }

void CContentAwareTracker::SetTrackParam(const stCFTrackParam* param) {
    if (param != nullptr) m_stTrackParam = *param;
}

void CContentAwareTracker::GetTrackParam(stCFTrackParam* param) const {
    if (param != nullptr) *param = m_stTrackParam;
}

// Frames come as the init frame had them: gray stays gray, colour (BGRA as BGR) stays colour.
// Anything else is not a frame this tracker reads.
bool CContentAwareTracker::prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const {
    // While m_frameChannels is 0 the frame's own count decides, with 4 channels reduced to 3. The
    // count is not recorded here, and prepared is usable only when the result is true.
    return toFrameLayout(frame, m_frameChannels == 0 ? std::min(frame.channels(), 3) : m_frameChannels, prepared);
}

// The template and coefficient matrices stay allocated, so m_hasModel is what tells whether they
// count.
void CContentAwareTracker::dropModel() {
    m_hasModel = false;
    m_correlationStatus = false;
    // Emptying both caches keeps spectra of the old templates from being used with later ones.
    m_templateSpectra = TemplateSpectra();
    m_templateT0Spectra = TemplateSpectra();
}

// Unlike dropModel this keeps the model, so that re-detection can still search with it. The scale
// is left as it was.
void CContentAwareTracker::declareLoss(cv::Rect& box) {
    m_correlationStatus = false;
    m_roi = cv::Rect_<float>(0.0f, 0.0f, 0.0f, 0.0f);
    box = cv::Rect(0, 0, 0, 0);
}

// Halves go to the even neighbour (the rounding mode of the caller's thread, nearest by
// default).
void CContentAwareTracker::writeBox(cv::Rect& box) const {
    // With default rounding 10.5 becomes 10 and 11.5 becomes 12. Only the caller's box is rounded;
    // m_roi keeps its fractions, so rounding errors do not add up from frame to frame.
    box = cv::Rect(static_cast<int>(std::lrint(m_roi.x)), static_cast<int>(std::lrint(m_roi.y)),
                   static_cast<int>(std::lrint(m_roi.width)), static_cast<int>(std::lrint(m_roi.height)));
}
