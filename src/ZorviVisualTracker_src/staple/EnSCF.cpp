// Construction, accessors, the switch between colour and gray feature functions, and init.
// The steps init calls live in the other EnSCF_*.cpp files.
#include "staple/EnSCF.h"

#include "toolkit/fhog_rev.h"
#include "toolkit/frameinput.h"
#include "toolkit/labdata.h"

#include <algorithm>

namespace {

bool positive(float v) { return v > 0.0f; }  // false for NaN as well

}  // namespace

CEnSCF::CEnSCF(const stEnSCF_Cfg* cfg) {
    if (cfg != nullptr) m_stCfg = *cfg;

    m_lambda = m_stCfg.lambda;
    m_templateSize = m_stCfg.templateSize;
    m_fgBgHistThreshold = m_stCfg.fgBgHistThreshold;
    m_cellSize = m_stCfg.cellSize;
    m_useHog = m_stCfg.useHog;
    m_useCN = m_stCfg.useCN;
    m_mergeFactor = m_stCfg.mergeFactor;
    m_correlationStatus = false;
    selectParameterSet(m_stCfg.grayInput, m_stCfg.squarePatch);

    if (m_useHog) {
        m_learningRates.push_back(m_stCfg.hogLearningRate);
        m_learningRatesLt.push_back(m_stCfg.hogLearningRate);
        m_featureFuncs.push_back(&CEnSCF::get_CHoG_FeatureMap);
    }
    if (m_useCN) {
        m_learningRates.push_back(m_stCfg.cnLearningRate);
        m_learningRatesLt.push_back(m_stCfg.cnLearningRate);
        m_featureFuncs.push_back(&CEnSCF::get_CNCH_FeatureMap);
    }
    // Set whatever the members, so that the colour maps of a tracker without the colour member
    // still size their rows from the colour-id table and count their cells.
    m_centroids = cv::Mat(16, 3, CV_32F, &g_data[0][0]);
    // In floats: the square of a large cell size overflows an int.
    if (m_cellSize >= 1) m_cellWeight = 1.0f / (static_cast<float>(m_cellSize) * static_cast<float>(m_cellSize));

    m_peakValue = 0.0f;
    m_scaleStep = m_stCfg.scaleStep;
    m_scalePenalty = m_stCfg.scalePenalty;
    // A cell beyond 2^20 pixels cannot fit any frame; refusing it keeps 2 * cellSize in range.
    m_sizeStep = m_cellSize >= 1 && m_cellSize <= (1 << 20) ? 2 * m_cellSize : 0;

    m_configUsable = configurationUsable();
    // Only a cell size init may accept takes a hold: the tables of the largest int would need
    // 24 GiB.
    if (m_sizeStep > 0) {
        Init_fhog(m_cellSize);
        m_holdsHogTables = true;
    }
    for (int v = 0; v < 256; ++v) m_CH_Table[v] = static_cast<uint8_t>(std::min(v / 51, 4));

    m_stTrackParam = {m_stCfg.lostThreshold,      m_stCfg.refPeakThreshold,  m_stCfg.updateThreshold,
                      m_stCfg.refUpdateThreshold, m_stCfg.redetectThreshold, m_stCfg.driftThreshold};
    m_fgHistNorm = 0.0f;
    m_bgHistNorm = 0.0f;
    m_rgb2id = g_rgb2id;
}

CEnSCF::~CEnSCF() {
    if (m_holdsHogTables) Release_fhog();
}

// A configuration that could never build a model: no member, no cell, no regularisation (the
// filter divides by the spectrum alone), a window that cannot be cut, or scale steps that
// cannot be taken.
bool CEnSCF::configurationUsable() const {
    const float colourPadding = m_stCfg.squarePatch ? m_stCfg.paddingSquare : m_stCfg.paddingNonSquare;
    return !m_featureFuncs.empty() && m_sizeStep > 0 && positive(m_lambda) && positive(colourPadding) &&
           positive(m_stCfg.paddingGray) && m_stCfg.maxPatchWidth >= 1 && m_stCfg.maxPatchHeight >= 1 &&
           m_templateSize <= kLargestTemplateSide &&
           positive(m_scaleStep) && (!m_stCfg.useScaleFilter || m_stCfg.numScales >= 2);
}

void CEnSCF::selectParameterSet(bool gray, bool square) {
    if (gray) {
        m_padding = m_stCfg.paddingGray;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorGray;
        m_cnWeight = m_stCfg.cnWeightGray;
    } else if (square) {
        m_padding = m_stCfg.paddingSquare;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorSquare;
        m_cnWeight = m_stCfg.cnWeightSquare;
    } else {
        m_padding = m_stCfg.paddingNonSquare;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorNonSquare;
        m_cnWeight = m_stCfg.cnWeightNonSquare;
    }
}

void CEnSCF::update(const cv::Mat&, const cv::Rect&) {}

bool CEnSCF::getCorrelationStatus() const { return m_correlationStatus; }

float CEnSCF::getScale() const { return m_scale; }

float CEnSCF::getPeakVal() const { return m_peakValue; }

void CEnSCF::SetTrackParam(const stCFTrackParam* p) {
    if (p != nullptr) m_stTrackParam = *p;
}

void CEnSCF::GetTrackParam(stCFTrackParam* p) const {
    if (p != nullptr) *p = m_stTrackParam;
}

void CEnSCF::SetFeatureMapComputing2GrayVersion() {
    if (!m_useHog || m_featureFuncs.empty()) return;
    m_featureFuncs[0] = &CEnSCF::get_GHoG_FeatureMap;
    if (m_useCN && m_featureFuncs.size() > 1) m_featureFuncs[1] = &CEnSCF::get_GH_FeatureMap;
}

void CEnSCF::SetFeatureMapComputing2ColorVersion() {
    if (!m_useHog || m_featureFuncs.empty()) return;
    m_featureFuncs[0] = &CEnSCF::get_CHoG_FeatureMap;
    if (m_useCN && m_featureFuncs.size() > 1) m_featureFuncs[1] = &CEnSCF::get_CNCH_FeatureMap;
}

// ---------------------------------------------------------------------------------------------
// init

void CEnSCF::init(const cv::Mat& frame, const cv::Rect& box) {
    dropModel();
    const int channels = frame.channels() == 1 ? 1 : 3;
    cv::Mat image;
    if (!m_configUsable || !prepareFrame(frame, channels, image) || !boxUsable(box, image.size())) return;
    m_frameChannels = channels;
    m_lastFrameSize = image.size();

    const bool square = m_stCfg.squarePatch;
    m_roi = cv::Rect_<float>(static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                             static_cast<float>(box.height));
    if (channels == 1) {
        SetFeatureMapComputing2GrayVersion();
        selectParameterSet(true, square);
        m_mergeFactor = 0.0f;
    } else {
        SetFeatureMapComputing2ColorVersion();
        selectParameterSet(false, square);
        m_mergeFactor = m_stCfg.mergeFactor;
    }

    initWindowMats(square);
    if (m_templSize.width < 1 || m_templSize.height < 1) return;
    std::vector<cv::Mat> features = get_Img_Features(image, 1.0f, true);
    if (!gridUsable(m_patchSizes)) {
        dropModel();
        return;
    }
    initWindowFuns(m_patchSizes);
    for (const cv::Mat& windowedFeatures : windowed(features)) m_tmpl.push_back(windowedFeatures.clone());

    if (m_tmpl.size() >= 2) {
        InitFgBgMask(m_patchSizes[1], square);
        UpdateFgBgHistModel(m_tmpl[1], true, 0.0f, 0.0f);
    }
    for (const stPatchSize& grid : m_patchSizes) {
        m_yf.push_back(createGaussianPeak(grid.rows, grid.cols, square));
        m_alphaf.push_back(cv::Mat::zeros(grid.rows, grid.cols, CV_32FC2));
    }
    train(m_tmpl, std::vector<float>(m_tmpl.size(), 1.0f));
    for (const cv::Mat& t : m_tmpl) m_tmplLt.push_back(t.clone());
    for (const cv::Mat& a : m_alphaf) m_alphafLt.push_back(a.clone());
    refreshTemplateSpectra();
    multisample_init();
    m_correlationStatus = true;
    m_hasModel = true;

    if (m_stCfg.useScaleFilter) initScaleFilter(image);
}

bool CEnSCF::hasModel() const { return m_hasModel; }

// Everything a refused init must not leave behind from an earlier one.
void CEnSCF::dropModel() {
    m_hasModel = false;
    m_correlationStatus = false;
    m_patchSizes.clear();
    m_windows.clear();
    m_yf.clear();
    m_tmpl.clear();
    m_alphaf.clear();
    m_tmplLt.clear();
    m_alphafLt.clear();
    m_tmplSpectra.clear();
    m_tmplLtSpectra.clear();
    m_sumTmpl.clear();
    m_sumKf.clear();
    m_sumTmplLt.clear();
    m_sumKfLt.clear();
    m_sampleAdded = m_sampleAddedLt = false;
    m_updateCounter = 0;
    m_fgCells.clear();
    m_bgCells.clear();
    m_fgMask.release();
    m_bgMask.release();
    m_fgHist.release();
    m_bgHist.release();
    m_fgHistNorm = m_bgHistNorm = 0.0f;
    m_sfNum.release();
    m_sfDen.release();
}

// 4 channels are read as B, G, R (their alpha dropped), as the other trackers do.
bool CEnSCF::prepareFrame(const cv::Mat& frame, int channels, cv::Mat& prepared) const {
    return toFrameLayout(frame, channels, prepared);
}

bool CEnSCF::boxUsable(const cv::Rect& box, const cv::Size& frameSize) const { return boxMeetsFrame(box, frameSize); }

// Every member needs three cells a side: two cells give a Hann window that is zero everywhere,
// so that every windowed feature and every later peak would be zero.
bool CEnSCF::gridUsable(const std::vector<stPatchSize>& grids) const {
    if (grids.size() != m_featureFuncs.size()) return false;
    return std::all_of(grids.begin(), grids.end(), [](const stPatchSize& g) {
        return g.rows >= kFewestGridCells && g.cols >= kFewestGridCells && g.channels >= 1;
    });
}

std::vector<cv::Mat> CEnSCF::windowed(std::vector<cv::Mat> features) const {
    CV_Assert(features.size() <= m_windows.size());
    for (size_t i = 0; i < features.size(); ++i) features[i] = features[i].mul(m_windows[i]);
    return features;
}
