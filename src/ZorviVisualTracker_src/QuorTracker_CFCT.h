#pragma once
// CQuorTracker_CFCT: correlation-filter tracker with a HOG member and a colour-cell member,
// a foreground/background colour-cell likelihood merged into the response, a three-scale
// search, and samples accumulated over a few frames before they are folded into the models.
//
// Geometry: every feature member works on the same search patch, cut around the target box,
// resized to a fixed template (m_tmplSize) and divided into cells of m_cellSize pixels with the
// outer ring of cells dropped. A feature matrix is CV_32F with one row per channel and one
// column per cell (row-major over the grid). Responses peak at grid cell (rows / 2, cols / 2)
// for a target that did not move.
//
// The process-wide HOG tables and the class-wide tables make instances single-threaded:
// create, use and destroy them on one thread.

#include "CFTrackerTypes.h"
#include "toolkit/halfspectra.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// One-dimensional filter taps: ideal low-pass impulse response wc * sinc(n * wc) / pi, and the
// band-pass difference of two sincs (not divided by pi).
float flowpass(float n, float wc);
float fbandpass(float n, float w1, float w2);

// Separable height x width CV_32F windows built from a Blackman window raised to 1 / order:
// plain (low-pass), sign-alternating from cell to cell (high-pass) and zero at every odd index
// (band-stop).
cv::Mat flowpass_win(int width, int height, int order);
cv::Mat fhighpass_win(int width, int height, int order);
cv::Mat fbandstop_win(int width, int height, int order);

class CQuorTracker_CFCT {
public:
    // A feature extractor: an 8-bit patch of 1 or 3 channels to one feature matrix.
    typedef cv::Mat (CQuorTracker_CFCT::*FeatureFunc)(const cv::Mat& patch);

    // A null configuration keeps the built-in defaults of stEnCF_Cfg.
    explicit CQuorTracker_CFCT(const stEnCF_Cfg* cfg = nullptr);
    ~CQuorTracker_CFCT();

    // Instances share counted process-wide tables; a copy would give them back twice.
    CQuorTracker_CFCT(const CQuorTracker_CFCT&) = delete;
    CQuorTracker_CFCT& operator=(const CQuorTracker_CFCT&) = delete;
    CQuorTracker_CFCT(CQuorTracker_CFCT&&) = delete;
    CQuorTracker_CFCT& operator=(CQuorTracker_CFCT&&) = delete;

    // Builds the first model around the box. A frame that is empty or not 8-bit with 1, 3 or 4
    // channels, a box without area, or one that misses the frame builds no model: the tracker
    // then reports a loss on every frame until the next init. So does a configuration that
    // cannot track: a cell size below 1 or above 2^20, or a scale step, padding, lambda or
    // template size that is not finite and positive.
    virtual void init(const cv::Mat& frame, const cv::Rect& box);
    // Kept for the calling contract of the trackers; this tracker does nothing here.
    virtual void update(const cv::Mat& frame, const cv::Rect& box);
    // Tracks one frame: writes the new box and returns the merged response peak, or writes
    // (0, 0, 0, 0) and returns 0 when the target is lost, when there is no model, or when the
    // frame cannot be read (empty, or not 8-bit with 1, 3 or 4 channels; such a frame leaves
    // the models as they were). The box is only written, never read. Frames are converted to
    // the channel count of the init frame.
    virtual float processFrame(const cv::Mat& frame, cv::Rect& box);
    // Two-sided scale search through the whole detection; not used by processFrame.
    virtual cv::Rect_<float> ComputeScale_Default(const cv::Mat& frame, const cv::Point2f& pos,
                                                  const std::vector<cv::Mat>& models, float& peak);

    float getScale() const;
    bool getCorrelationStatus() const;
    // Copy the six thresholds into and out of the configuration (fields of the same names).
    // A null record is ignored.
    void SetTrackParam(const stCFTrackParam* param);
    void GetTrackParam(stCFTrackParam* param) const;

    // Counted release of the class-wide tables and emptying of the model lists. The destructor
    // calls it; a second call on the same instance does nothing.
    void OnRelease();

    // ---- Feature maps ----
    // One feature matrix per registered member, cut around the box at scale * m_scale. With
    // recordSizes the grids are stored in m_patchSizes.
    std::vector<cv::Mat> get_Img_Features(const cv::Mat& frame, float scale, bool recordSizes);
    // Feature matrix of one member for a sub-pixel window at scale * m_scale.
    cv::Mat get_ScaleFeatures(const cv::Mat& frame, float scale, int member);
    // The window cut with 8-bit fixed-point bilinear weights; pixels beyond the frame repeat
    // its edge.
    cv::Mat get_Rect_subpixel(const cv::Mat& frame, cv::Rect_<float> window);
    void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method);
    cv::Mat get_CHoG_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GHoG_FeatureMap(const cv::Mat& patch);
    cv::Mat get_CNCH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_Deep_FeatureMap(const cv::Mat& patch);
    void SetFeatureMapComputing2GrayVersion();
    void SetFeatureMapComputing2ColorVersion();

    // ---- Windows, target and regulariser ----
    void initWindowMats(bool squarePatch);
    std::vector<cv::Mat> createHanningMats(const std::vector<stPatchSize>& sizes);
    void initWindowFuns(const std::vector<stPatchSize>& sizes);
    cv::Mat createGaussianPeak(int rows, int cols, bool squarePatch);
    cv::Mat CreateSRLambda(int rows, int cols);
    cv::Mat createSCProb(int rows, int cols);

    // ---- Colour-cell likelihood and detection ----
    void InitFgBgMask(const stPatchSize& grid, bool squarePatch);
    void UpdateFgBgHistModel(const cv::Mat& cnFeatures, bool firstFrame, float fgRate, float bgRate);
    void getColourCellMap_NCC(const cv::Mat& cnFeatures, cv::Mat& likelihood);
    void getColourCellMap(const cv::Mat& cnFeatures, cv::Mat& likelihood);
    void getCenterCellLikelihoodByFilter(const cv::Mat& likelihood, const cv::Size& kernel, cv::Mat& filtered);
    void mergeResponses(const cv::Mat& correlation, const cv::Mat& colour, cv::Mat& merged);
    cv::Point_<float> detectCellStaple(const std::vector<cv::Mat>& models, const std::vector<cv::Mat>& samples,
                                       const std::vector<cv::Mat>& filters, float& peak);
    float subPixelPeak(float left, float centre, float right);
    float subPixelPeak(float left, float centre, float right, float& peak);
    cv::Point_<float> subPixelPeak2D(const float* samples3x3);

    // ---- Correlation filter core (linear kernel) ----
    std::vector<cv::Mat> AutoCorrelation(const std::vector<cv::Mat>& x);
    std::vector<cv::Mat> CrossCorrelation(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b);
    void train(const std::vector<cv::Mat>& x, const std::vector<float>& rates);
    std::vector<cv::Mat> SCCorrelation(const std::vector<cv::Mat>& x);

    // ---- Scale search ----
    cv::Rect_<float> ComputeScale_HogCN(const cv::Mat& frame, const cv::Point2f& pos,
                                        const std::vector<cv::Mat>& models);
    cv::Rect_<float> ComputeScale_MultiScales_HogCN(const cv::Mat& frame, const cv::Point2f& pos,
                                                    const std::vector<cv::Mat>& models);
    cv::Rect_<float> ComputeScale_Hog(const cv::Mat& frame, const cv::Point2f& pos, const std::vector<cv::Mat>& models);
    cv::Rect_<float> ComputeScale_Finetune(const cv::Mat& frame, const cv::Point2f& pos,
                                           const std::vector<cv::Mat>& models, float& peak);
    cv::Rect_<float> ComputeScale_MultiScales(const cv::Mat& frame, const cv::Point2f& pos,
                                              const std::vector<cv::Mat>& models, float& peak);
    cv::Point2f ScaleDetect(const std::vector<cv::Mat>& models, const std::vector<cv::Mat>& samples,
                            const std::vector<cv::Mat>& filters, float& peak);
    cv::Point2f ScaleDetect(const cv::Mat& model, const cv::Mat& sample, const cv::Mat& filter, float& peak);
    cv::Point2f detect(const std::vector<cv::Mat>& models, const std::vector<cv::Mat>& samples,
                       const std::vector<cv::Mat>& filters, float& peak);
    cv::Mat ScaleCrossCorrelation(const cv::Mat& a, const cv::Mat& b, int member);

    // ---- Sample accumulators ----
    void multisample_init();
    void multisample_training(const std::vector<cv::Mat>& samples);
    void multisample_training_lt(const std::vector<cv::Mat>& samples);
    void multisample_updating(const std::vector<float>& rates);
    void multisample_reset();

protected:
    // Spectra of the channel planes of one member (toolkit/halfspectra.h).
    typedef ::HalfSpectra HalfSpectra;
    typedef std::vector<HalfSpectra> MemberSpectra;

    // Class-wide: live instances, the five-bin intensity quantiser and whether it is filled.
    static int s_nCounts;
    static uint8_t m_CH_Table[256];
    static bool m_bCH_Table_Inited;

    // ---- Steps of init and processFrame ----
    bool hasModel() const;
    bool hasUsableConfiguration() const;
    bool prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const;
    void dropModel();
    void clearModelLists();
    void initScaleBounds(const cv::Size& frameSize, float boxWidth, float boxHeight);
    void restartBox();
    std::vector<cv::Mat> windowedFeatures(const cv::Mat& frame, float scale);
    bool isLost(float peak) const;
    void declareLoss(cv::Rect& box);
    void learnFrame(const std::vector<cv::Mat>& features, float peak);
    void writeBox(cv::Rect& box) const;

    // ---- Helpers of the steps above ----
    // How the correlations read a list entry as channel planes: the rows of a feature matrix
    // (whenever a HOG or CN member is configured), or an image's colour planes, or the image.
    enum class PlaneLayout { FeatureRows, ImageChannels, ImagePlane };

    // The extractors behind the public feature maps, which write the grid they found into
    // grid instead of m_curPatchSize, so that scale candidates can be described side by side.
    typedef cv::Mat (CQuorTracker_CFCT::*GridFeatureFunc)(const cv::Mat& patch, stPatchSize& grid) const;
    static GridFeatureFunc gridVersionOf(FeatureFunc extract);
    cv::Mat colourHogMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat grayHogMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat colourCellsMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat grayCellsMap(const cv::Mat& patch, stPatchSize& grid) const;

    bool hasMember(int index) const;
    cv::Mat scalePatch(const cv::Mat& frame, float scale);
    PlaneLayout layoutFor(const std::vector<cv::Mat>& list) const;
    std::vector<cv::Mat> channelPlanes(const cv::Mat& entry, int member, PlaneLayout layout) const;
    HalfSpectra planeSpectra(const std::vector<cv::Mat>& planes) const;
    void planeSpectra(const std::vector<cv::Mat>& planes, HalfSpectra& out) const;
    MemberSpectra spectraOf(const std::vector<cv::Mat>& list, PlaneLayout layout) const;
    std::vector<cv::Mat> crossCorrelateWith(const std::vector<cv::Mat>& samples, const MemberSpectra& models) const;
    cv::Mat weightedResponse(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                             const std::vector<cv::Mat>& filters) const;
    cv::Point2f peakDisplacement(const cv::Mat& response, float& peak);
    cv::Point_<float> detectWith(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                                 const std::vector<cv::Mat>& filters, float& peak);
    cv::Point2f scaleDetectWith(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                                const std::vector<cv::Mat>& filters, float& peak);
    float scaleSamplePeak(const cv::Mat& frame, float factor, const std::vector<GridFeatureFunc>& extractors,
                          const MemberSpectra& models);
    void scaleSamplePeaks(const cv::Mat& frame, const float* factors, int count, const MemberSpectra& models,
                          float* peaks);
    int chooseScaleStep(float peak, float shrinkPeak, float growPeak) const;
    void applyScaleStep(int step, float factor, cv::Rect_<float>& result);
    void moveSamplingBox(const cv::Point2f& pos, bool floatHalves);
    cv::Rect_<float> finishScaleSearch(cv::Rect_<float> result, const cv::Point2f& pos, bool floatHalves);
    cv::Rect_<float> scaleSearchHogCN(const cv::Mat& frame, const cv::Point2f& pos, const MemberSpectra& models,
                                      bool tryFarStep);
    cv::Rect_<float> scaleSearchByDetection(const cv::Mat& frame, const cv::Point2f& pos,
                                            const std::vector<cv::Mat>& models, float& peak, bool fineTune,
                                            bool tryFarStep);
    void refreshModelSpectra();
    void refreshLongTermSpectra();

    // ---- Configuration and its working copies ----
    stEnCF_Cfg m_stCfg;
    float m_lambda = 0.0f;
    int m_templateSize = 0;
    int m_cellSize = 0;
    bool m_bUseHog = false;
    bool m_bUseCN = false;
    bool m_bUseDeep = false;
    float m_fgBgHistThreshold = 0.0f;
    float m_mergeFactor = 0.0f;
    float m_hogWeight = 0.0f;
    float m_deepWeight = 0.0f;
    float m_scaleStep = 0.0f;
    float m_scalePenalty = 0.0f;
    float m_padding = 0.0f;
    float m_outputSigmaFactor = 0.0f;
    float m_cnWeight = 0.0f;
    int m_cellSize2 = 0;
    float m_cellAreaInv = 0.0f;
    float m_twoPi = 0.0f;
    const uint8_t* m_pRgb2Id = nullptr;
    cv::Mat m_cnColours;  // 16 x 3 view of the nominal colours; its row count is the colour-id count

    // ---- Feature members (every list indexed by member) ----
    std::vector<FeatureFunc> m_featureFuncs;
    int m_nHogIndex = -1;
    int m_nCNIndex = -1;
    int m_nDeepIndex = -1;
    std::vector<float> m_learningRates;
    std::vector<stPatchSize> m_patchSizes;
    stPatchSize m_curPatchSize = {0, 0, 0};
    cv::Size m_tmplSize;
    std::vector<cv::Mat> m_windows;
    std::vector<cv::Mat> m_yf;
    std::vector<cv::Mat> m_lambdaSpectra;
    std::vector<cv::Mat> m_modelX;
    std::vector<cv::Mat> m_modelAlphaf;
    std::vector<cv::Mat> m_ltModelX;
    std::vector<cv::Mat> m_scProbs;
    // Spectra of m_modelX and m_ltModelX, kept from one change of the models to the next so
    // that every frame transforms only its own samples.
    MemberSpectra m_modelSpectra;
    MemberSpectra m_ltModelSpectra;

    // ---- Sample accumulators ----
    std::vector<cv::Mat> m_stSumX;
    std::vector<cv::Mat> m_stSumKf;
    std::vector<cv::Mat> m_ltSumX;
    int m_nSampleFrames = 0;
    bool m_bStSampled = false;
    bool m_bLtSampled = false;

    // ---- Geometry ----
    cv::Rect_<float> m_roi;
    cv::Rect m_lastGoodRect;
    float m_scale = 1.0f;
    float m_initScale = 1.0f;
    cv::Point_<float> m_targetCentre;
    cv::Size m_targetSize;
    int m_nFrameChannels = 0;  // 1 or 3, as the init frame (4 counts as 3); later frames are converted

    // ---- Colour-cell model ----
    cv::Mat m_fgMask;
    cv::Mat m_bgMask;
    std::vector<int> m_fgCells;
    std::vector<int> m_bgCells;
    cv::Mat m_fgHist;
    cv::Mat m_bgHist;
    float m_fgHistNorm = 0.0f;
    float m_bgHistNorm = 0.0f;

    bool m_bCorrelationStatus = false;
    bool m_bReleased = false;
};
