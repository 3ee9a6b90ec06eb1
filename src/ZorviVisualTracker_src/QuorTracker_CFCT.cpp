// Construction, release, and the two operations that carry the tracking: init and
// processFrame. The steps they call live in the other QuorTracker_CFCT_*.cpp files.
#include "QuorTracker_CFCT.h"

#include "toolkit/fhog_rev.h"
#include "toolkit/frameinput.h"
#include "toolkit/labdata.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

int CQuorTracker_CFCT::s_nCounts = 0;
uint8_t CQuorTracker_CFCT::m_CH_Table[256] = {};
bool CQuorTracker_CFCT::m_bCH_Table_Inited = false;

namespace {

// A cell side beyond this cannot fit any frame.
constexpr int32_t kLargestCellSize = 1 << 20;

// Integer part of a scale-bound exponent. A scale step of 1 makes the exponent infinite or not
// a number; the step to that power is 1 whatever the exponent, so any finite value will do.
int exponentToward0(float exponent) {
    if (std::isnan(exponent)) return 0;
    return static_cast<int>(std::max(-1.0e6f, std::min(1.0e6f, exponent)));
}

}  // namespace

CQuorTracker_CFCT::CQuorTracker_CFCT(const stEnCF_Cfg* cfg)
    : m_twoPi(static_cast<float>(2.0 * CV_PI)), m_pRgb2Id(g_rgb2id) {
    if (cfg != nullptr) m_stCfg = *cfg;

    m_lambda = m_stCfg.lambda;
    m_templateSize = m_stCfg.templateSize;
    m_cellSize = m_stCfg.cellSize;
    m_bUseHog = m_stCfg.useHog;
    m_bUseCN = m_stCfg.useCN;
    m_bUseDeep = m_stCfg.useDeep;
    m_fgBgHistThreshold = m_stCfg.fgBgHistThreshold;
    m_mergeFactor = m_stCfg.mergeFactor;
    m_hogWeight = m_stCfg.hogWeight;
    m_deepWeight = m_stCfg.deepWeight;

    if (m_stCfg.grayInput) {
        m_padding = m_stCfg.paddingGray;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorGray;
        m_cnWeight = m_stCfg.cnWeightGray;
    } else if (m_stCfg.squarePatch) {
        m_padding = m_stCfg.paddingSquare;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorSquare;
        m_cnWeight = m_stCfg.cnWeightSquare;
    } else {
        m_padding = m_stCfg.paddingNonSquare;
        m_outputSigmaFactor = m_stCfg.outputSigmaFactorNonSquare;
        m_cnWeight = m_stCfg.cnWeightNonSquare;
    }

    if (m_bUseHog) {
        m_learningRates.push_back(m_stCfg.hogLearningRate);
        m_featureFuncs.push_back(&CQuorTracker_CFCT::get_CHoG_FeatureMap);
        m_nHogIndex = 0;
    }
    if (m_bUseCN) {
        m_learningRates.push_back(m_stCfg.cnLearningRate);
        m_featureFuncs.push_back(&CQuorTracker_CFCT::get_CNCH_FeatureMap);
        m_nCNIndex = m_bUseHog ? 1 : 0;
    }
    // The colour-id count and the cell weight are set whatever the members, so that a direct
    // call of a colour or gray extractor on a HOG-only tracker still counts its cells.
    m_cnColours = cv::Mat(16, 3, CV_32F, &g_data[0][0]);
    // In floats: the square of a large cell size overflows an int.
    m_cellAreaInv = 1.0f / (static_cast<float>(m_cellSize) * static_cast<float>(m_cellSize));

    m_scaleStep = m_stCfg.scaleStep;
    m_scalePenalty = m_stCfg.scalePenalty;
    // A cell beyond 2^20 pixels cannot fit any frame; init refuses it, which keeps this in range.
    m_cellSize2 = m_cellSize <= kLargestCellSize ? 2 * m_cellSize : 0;

    // Counted last, once nothing above can throw any more, so that a failed construction
    // leaves the count as it was.
    ++s_nCounts;
    // Tables for a cell size init refuses would only take memory (12 bytes a pixel of the cell
    // side, 24 GiB for the largest int): the request then asks for none, as for a size below 1.
    if (s_nCounts <= 1) Init_fhog(m_cellSize <= kLargestCellSize ? m_cellSize : 0);
    if (!m_bCH_Table_Inited) {
        for (int v = 0; v < 256; ++v) m_CH_Table[v] = static_cast<uint8_t>(std::min(v / 51, 4));
        m_bCH_Table_Inited = true;
    }
}

CQuorTracker_CFCT::~CQuorTracker_CFCT() { OnRelease(); }

void CQuorTracker_CFCT::OnRelease() {
    if (m_bReleased) return;
    m_bReleased = true;
    --s_nCounts;
    if (s_nCounts <= 0) {
        Release_fhog();
        m_bCH_Table_Inited = false;
    }
    clearModelLists();
    m_learningRates.clear();
    m_featureFuncs.clear();
}

void CQuorTracker_CFCT::update(const cv::Mat&, const cv::Rect&) {}

float CQuorTracker_CFCT::getScale() const { return m_scale; }

bool CQuorTracker_CFCT::getCorrelationStatus() const { return m_bCorrelationStatus; }

void CQuorTracker_CFCT::SetTrackParam(const stCFTrackParam* param) {
    if (param == nullptr) return;
    m_stCfg.lostThreshold = param->lostThreshold;
    m_stCfg.refPeakThreshold = param->refPeakThreshold;
    m_stCfg.updateThreshold = param->updateThreshold;
    m_stCfg.refUpdateThreshold = param->refUpdateThreshold;
    m_stCfg.redetectThreshold = param->redetectThreshold;
    m_stCfg.driftThreshold = param->driftThreshold;
}

void CQuorTracker_CFCT::GetTrackParam(stCFTrackParam* param) const {
    if (param == nullptr) return;
    param->lostThreshold = m_stCfg.lostThreshold;
    param->refPeakThreshold = m_stCfg.refPeakThreshold;
    param->updateThreshold = m_stCfg.updateThreshold;
    param->refUpdateThreshold = m_stCfg.refUpdateThreshold;
    param->redetectThreshold = m_stCfg.redetectThreshold;
    param->driftThreshold = m_stCfg.driftThreshold;
}

// ---------------------------------------------------------------------------------------------
// init

void CQuorTracker_CFCT::init(const cv::Mat& frame, const cv::Rect& box) {
    dropModel();
    if (m_featureFuncs.empty() || !hasUsableConfiguration() || frame.empty() || !boxMeetsFrame(box, frame.size()))
        return;
    m_nFrameChannels = frame.channels() == 1 ? 1 : 3;
    cv::Mat image;
    if (!prepareFrame(frame, image)) return;

    const bool square = m_stCfg.squarePatch;
    m_roi = cv::Rect_<float>(static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
                             static_cast<float>(box.height));
    initWindowMats(square);

    std::vector<cv::Mat> features = get_Img_Features(image, 1.0f, true);
    for (const stPatchSize& grid : m_patchSizes) {
        // Only a configuration with a template of fewer than three cells gets here.
        if (grid.rows < 1 || grid.cols < 1) {
            dropModel();
            return;
        }
    }
    initWindowFuns(m_patchSizes);
    for (size_t i = 0; i < features.size(); ++i) m_modelX.push_back(m_windows[i].mul(features[i]));

    if (hasMember(m_nCNIndex)) {
        InitFgBgMask(m_patchSizes[m_nCNIndex], square);
        UpdateFgBgHistModel(m_modelX[m_nCNIndex], true, 0.0f, 0.0f);
    }
    for (const stPatchSize& grid : m_patchSizes) {
        m_yf.push_back(createGaussianPeak(grid.rows, grid.cols, square));
        m_modelAlphaf.push_back(cv::Mat::zeros(grid.rows, grid.cols, CV_32FC2));
        m_lambdaSpectra.push_back(CreateSRLambda(grid.rows, grid.cols));
    }
    train(m_modelX, std::vector<float>(m_modelX.size(), 1.0f));
    for (const cv::Mat& model : m_modelX) m_ltModelX.push_back(model.clone());
    refreshLongTermSpectra();
    multisample_init();
    m_bCorrelationStatus = true;

    initScaleBounds(image.size(), m_roi.width, m_roi.height);
    m_targetCentre = cv::Point_<float>(m_roi.x + 0.5f * m_roi.width, m_roi.y + 0.5f * m_roi.height);
    m_targetSize = cv::Size(static_cast<int>(m_roi.width), static_cast<int>(m_roi.height));
}

// The grids, windows, targets and models of the last init, with the spectra kept of them.
void CQuorTracker_CFCT::clearModelLists() {
    m_patchSizes.clear();
    m_windows.clear();
    m_yf.clear();
    m_modelX.clear();
    m_modelAlphaf.clear();
    m_scProbs.clear();
    m_lambdaSpectra.clear();
    m_ltModelX.clear();
    m_modelSpectra.clear();
    m_ltModelSpectra.clear();
}

void CQuorTracker_CFCT::dropModel() {
    clearModelLists();
    m_stSumX.clear();
    m_stSumKf.clear();
    m_ltSumX.clear();
    m_bCorrelationStatus = false;
}

bool CQuorTracker_CFCT::hasModel() const { return !m_modelX.empty(); }

// The cell size divides the patch into cells, the scale step is the base of the scale bounds
// and divides the patch at the smaller scale, the padding sizes the patch, lambda floors the
// regulariser and the template size divides the patch side: with any of them zero, negative
// or not finite there is no patch to learn from; a cell larger than any frame leaves none either.
bool CQuorTracker_CFCT::hasUsableConfiguration() const {
    const auto finitePositive = [](float value) { return std::isfinite(value) && value > 0.0f; };
    return m_cellSize >= 1 && m_cellSize <= kLargestCellSize && m_templateSize >= 1 && finitePositive(m_scaleStep) &&
           finitePositive(m_padding) && finitePositive(m_lambda);
}

bool CQuorTracker_CFCT::hasMember(int index) const {
    return index >= 0 && index < static_cast<int>(m_featureFuncs.size());
}

// Frames are 8-bit with 1, 3 or 4 channels. Every frame is brought to the channel count of the
// init frame, so that its feature matrices match the models that frame built.
bool CQuorTracker_CFCT::prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const {
    return toFrameLayout(frame, m_nFrameChannels, prepared);
}

// Bounds of m_scale / m_initScale: the smaller side of the target stays at about 17 pixels or
// more, and the target stays within the frame.
void CQuorTracker_CFCT::initScaleBounds(const cv::Size& frameSize, float boxWidth, float boxHeight) {
    const float step = m_stCfg.scaleStep;
    const float lower = std::log(std::max(17.0f / boxWidth, 17.0f / boxHeight)) / std::log(step);
    m_stCfg.minScaleRatio = static_cast<float>(std::pow(static_cast<double>(step), exponentToward0(lower)));
    const float upper = std::log(std::min(static_cast<float>(frameSize.width) / boxWidth,
                                          static_cast<float>(frameSize.height) / boxHeight)) /
                        std::log(step);
    m_stCfg.maxScaleRatio = static_cast<float>(std::pow(static_cast<double>(step), exponentToward0(upper)));
}

// ---------------------------------------------------------------------------------------------
// processFrame

float CQuorTracker_CFCT::processFrame(const cv::Mat& frame, cv::Rect& box) {
    if (!hasModel()) {
        box = cv::Rect();
        return 0.0f;
    }
    restartBox();
    cv::Mat image;
    if (!prepareFrame(frame, image)) {
        // Nothing to track in: report a loss, keep every model and sum as it was.
        m_bCorrelationStatus = false;
        box = cv::Rect();
        return 0.0f;
    }

    RectTools::clampBeforeDetection(m_roi, image.size());
    std::vector<cv::Mat> features = windowedFeatures(image, 1.0f);
    float peak = 0.0f;
    const cv::Point2f displacement = detectWith(m_modelSpectra, features, m_modelAlphaf, peak);
    if (isLost(peak)) {
        declareLoss(box);
        return 0.0f;
    }

    m_roi = scaleSearchHogCN(image, displacement, m_ltModelSpectra, false);
    RectTools::clampAfterMove(m_roi, image.size());
    features = windowedFeatures(image, 1.0f);
    learnFrame(features, peak);
    m_bCorrelationStatus = true;
    multisample_updating(m_learningRates);
    writeBox(box);
    box = RectTools::touchingFrame(box, image.size());
    return peak;
}

// A frame that starts in tracking state remembers its start box; one that follows a loss
// searches again at the box that started the last tracked frame, at the unchanged scale.
void CQuorTracker_CFCT::restartBox() {
    if (m_bCorrelationStatus) {
        m_lastGoodRect = cv::Rect(cvRound(m_roi.x), cvRound(m_roi.y), cvRound(m_roi.width), cvRound(m_roi.height));
    } else {
        m_roi = cv::Rect_<float>(m_lastGoodRect);
    }
}

// Feature matrices of the search patch at scale times the current scale, multiplied by the
// members' windows.
std::vector<cv::Mat> CQuorTracker_CFCT::windowedFeatures(const cv::Mat& frame, float scale) {
    std::vector<cv::Mat> features = get_Img_Features(frame, scale, false);
    for (size_t i = 0; i < features.size(); ++i) cv::multiply(features[i], m_windows[i], features[i]);
    return features;
}

// A peak that is not finite (an infinite weight or rate in the configuration gives one) counts
// as lost: moving the box by its response would give positions that are not numbers.
bool CQuorTracker_CFCT::isLost(float peak) const { return !(std::isfinite(peak) && peak > m_stCfg.lostThreshold); }

void CQuorTracker_CFCT::declareLoss(cv::Rect& box) {
    m_roi = cv::Rect_<float>(0, 0, 0, 0);
    multisample_reset();
    m_bCorrelationStatus = false;
    box = cv::Rect(0, 0, 0, 0);
}

// The colour-cell model learns every tracked frame, fast above fgBgHistThreshold and barely
// below it; the correlation samples take only frames above the update thresholds.
void CQuorTracker_CFCT::learnFrame(const std::vector<cv::Mat>& features, float peak) {
    if (m_bUseCN && hasMember(m_nCNIndex)) {
        const float rate = m_stCfg.fgBgHistRate;
        if (peak > m_fgBgHistThreshold) {
            UpdateFgBgHistModel(features[m_nCNIndex], false, rate, rate);
        } else {
            UpdateFgBgHistModel(features[m_nCNIndex], false, 0.0101f * rate, 0.00101f * rate);
        }
    }
    if (peak > m_stCfg.updateThreshold) {
        multisample_training(features);
        if (peak > m_stCfg.refUpdateThreshold) multisample_training_lt(features);
    }
}

void CQuorTracker_CFCT::writeBox(cv::Rect& box) const {
    box = cv::Rect(static_cast<int>(m_roi.x + 0.5), static_cast<int>(m_roi.y + 0.5),
                   static_cast<int>(m_roi.width + 0.5), static_cast<int>(m_roi.height + 0.5));
}
