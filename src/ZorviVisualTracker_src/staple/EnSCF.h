#pragma once
// CEnSCF: correlation-filter tracker built from up to two members with their own feature kind,
// label, window and filter: a HOG member and a colour-cell member (on gray frames a gray HOG
// member and a gray-histogram member). Their responses are summed with a weight and merged with
// a foreground/background colour-cell likelihood. The tracker keeps a current and a long-term
// model, accumulates samples between folds into the models, searches three scales per frame
// and can train a one-dimensional scale filter.
//
// Geometry: every member works on the same search patch, cut around the target box at m_scale,
// resized to the template m_templSize and divided into cells of m_cellSize pixels with the
// outer ring of cells dropped. A feature matrix is CV_32F with one row per channel and one
// column per cell (row-major over the grid). The labels are centred: a target that did not move
// peaks at grid cell (rows / 2, cols / 2), and detected positions are offsets in cells from
// there.
//
// Threads: the three-scale search runs two detections at once in OpenMP sections. Everything
// reachable from get_Img_Features(..., false), the correlations, the detections and the colour
// likelihood only reads members (the public feature maps record m_patchSize; the search uses
// internal maps that hand the grid back instead). The process-wide HOG tables make instances
// single-threaded otherwise: create, use and destroy a tracker on one thread.

#include "CFTrackerTypes.h"
#include "toolkit/halfspectra.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class CEnSCF {
public:
    // A feature-map function: an 8-bit patch of 1 or 3 channels to one feature matrix.
    typedef cv::Mat (CEnSCF::*FeatureFunc)(const cv::Mat& patch);

    // A null configuration keeps the built-in defaults of stEnSCF_Cfg. A configuration that can
    // never track (no member, cellSize < 1, lambda <= 0, a padding <= 0, patch caps < 1,
    // scaleStep <= 0, templateSize above kLargestTemplateSide, or useScaleFilter with numScales <
    // 2) constructs, but init refuses it.
    explicit CEnSCF(const stEnSCF_Cfg* cfg = nullptr);

    // An instance holds the process-wide HOG tables once; a copy would give them back twice.
    CEnSCF(const CEnSCF&) = delete;
    CEnSCF& operator=(const CEnSCF&) = delete;
    CEnSCF(CEnSCF&&) = delete;
    CEnSCF& operator=(CEnSCF&&) = delete;

    // Builds the first model around the box. It refuses (no model, false status, a previous
    // model dropped) an empty frame, one that is not 8-bit with 1, 3 or 4 channels (4 read as
    // BGR), a box without area or missing the frame, a window below a pixel a side, a feature
    // grid of fewer than three cells on a side (a templateSize of 8 to 15 with the HOG member
    // and cellSize 4, for example), and the configurations the constructor marks.
    virtual void init(const cv::Mat& frame, const cv::Rect& box);
    // Kept for the calling contract of the trackers; does nothing.
    virtual void update(const cv::Mat& frame, const cv::Rect& box);
    // Tracks one frame, writes the box and returns the peak. Without a model: box (0, 0, 0, 0),
    // 0, nothing touched. A lost target keeps its last box with a false status.
    virtual float processFrame(const cv::Mat& frame, cv::Rect& box);
    // Gives back exactly the hold on the HOG tables that the constructor took. Virtual, so that
    // a derived tracker deleted through a CEnSCF* runs its own destructor; declared after the
    // virtual operations above so that their slots keep their order.
    virtual ~CEnSCF();

    bool getCorrelationStatus() const;
    float getScale() const;
    float getPeakVal() const;
    // Copy the six thresholds into and out of the tracker; a null record is ignored.
    void SetTrackParam(const stCFTrackParam* p);
    void GetTrackParam(stCFTrackParam* p) const;
    // With the HOG member, switch the member functions to the gray or colour versions.
    void SetFeatureMapComputing2GrayVersion();
    void SetFeatureMapComputing2ColorVersion();

    // ---- Correlation core ----
    // Padded window, m_templSize, m_scale and m_initScale from m_roi. A window that cannot be
    // cut (a padded side below 1 pixel) leaves m_templSize empty, which init refuses.
    void initWindowMats(bool square);
    cv::Mat createGaussianPeak(int rows, int cols, bool square);
    float subPixelPeak(float left, float centre, float right) const;
    std::vector<cv::Mat> createHanningMats(const std::vector<stPatchSize>& grids) const;
    std::vector<cv::Mat> createHammingMats(const std::vector<stPatchSize>& grids) const;
    void initWindowFuns(const std::vector<stPatchSize>& grids);
    std::vector<cv::Mat> AutoCorrelation(const std::vector<cv::Mat>& x) const;
    std::vector<cv::Mat> CrossCorrelation(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) const;
    void train(const std::vector<cv::Mat>& x, const std::vector<float>& rates);
    // Offset of the merged response's peak from the grid centre, in cells; peak receives the
    // maximum. Without a usable model or response: (0, 0) and peak 0.
    cv::Point_<float> detectCellStaple(const std::vector<cv::Mat>& x, const std::vector<cv::Mat>& z,
                                       const std::vector<cv::Mat>& alphaf, float& peak) const;
    cv::Point_<float> detect(const std::vector<cv::Mat>& x, const std::vector<cv::Mat>& z,
                             const std::vector<cv::Mat>& alphaf, float& peak) const;

    // ---- Sample accumulators ----
    void multisample_init();
    void multisample_training(const std::vector<cv::Mat>& z);
    void multisample_training_lt(const std::vector<cv::Mat>& z);
    void multisample_updating(const std::vector<float>& rates, const std::vector<float>& ratesLt);
    void multisample_reset();

    // ---- Feature maps ----
    // The unwindowed feature matrices of all members for the patch at m_scale * scaleFactor
    // around the centre of m_roi; with record, their grids replace m_patchSizes. Without record
    // it writes no member.
    std::vector<cv::Mat> get_Img_Features(const cv::Mat& frame, float scaleFactor, bool record);
    void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method) const;
    // Each returns its matrix and records its grid in m_patchSize.
    cv::Mat get_CHoG_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GHoG_FeatureMap(const cv::Mat& patch);
    cv::Mat get_CNCH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_CN_FeatureMap(const cv::Mat& patch);
    cv::Mat get_Deep_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GHoG_GRAW_FeatureMap(const cv::Mat& patch);
    cv::Mat get_CHoG_GRAW_FeatureMap(const cv::Mat& patch);

    // ---- Colour-cell model ----
    void InitFgBgMask(const stPatchSize& grid, bool squarePatch);
    void UpdateFgBgHistModel(const cv::Mat& x, bool init, float fgRate, float bgRate);
    void getColourCellMap(const cv::Mat& z, cv::Mat& out) const;
    void getColourCellMap_NCC(const cv::Mat& z, cv::Mat& out) const;
    void getCenterCellLikelihoodByFilter(const cv::Mat& in, const cv::Size& ksize, cv::Mat& out) const;
    void mergeResponses(const cv::Mat& response, const cv::Mat& likelihood, cv::Mat& out) const;

    // ---- Three-scale search ----
    cv::Rect_<float> ComputeScale_Default(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                          const std::vector<cv::Mat>& templates, float peak);
    cv::Rect_<float> ComputeScale_R1(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                     const std::vector<cv::Mat>& templates, float peak);

    // ---- Scale filter ----
    void getSubwindowFloor(const cv::Mat& frame, cv::Point_<float> pos, cv::Size_<int> modelSize,
                           cv::Size_<int> size, cv::Mat& out);
    void getScaleSubwindow(const cv::Mat& frame, cv::Point_<float> pos, cv::Mat& out);
    void train_scale_filter(const cv::Mat& frame, bool init);
    cv::Rect_<float> ComputeScale_DSST(const cv::Mat& frame, const cv::Point_<float>& displacement,
                                       const std::vector<cv::Mat>& templates, float peak);

protected:
    // Spectra of one member's channel planes (toolkit/halfspectra.h), one entry per member.
    typedef std::vector<HalfSpectra> MemberSpectra;
    // A feature-map function that hands its grid back instead of recording it.
    typedef cv::Mat (CEnSCF::*GridFeatureFunc)(const cv::Mat& patch, stPatchSize& grid) const;

    // ---- Construction and init steps ----
    bool configurationUsable() const;
    void selectParameterSet(bool gray, bool square);
    // True when init built a model that processFrame may track with.
    bool hasModel() const;
    // The frame as 8-bit with the init frame's channel count (1 or 3; 4 read as BGR); false for
    // an empty frame or one that is not 8-bit with 1, 3 or 4 channels.
    bool prepareFrame(const cv::Mat& frame, int channels, cv::Mat& prepared) const;
    bool boxUsable(const cv::Rect& box, const cv::Size& frameSize) const;
    bool gridUsable(const std::vector<stPatchSize>& grids) const;
    void dropModel();
    std::vector<cv::Mat> windowed(std::vector<cv::Mat> features) const;

    // ---- Feature-map internals (read members only) ----
    GridFeatureFunc gridFunctionOf(FeatureFunc f) const;
    cv::Mat searchPatch(const cv::Mat& frame, float scaleFactor) const;
    std::vector<cv::Mat> memberFeatures(const cv::Mat& patch, std::vector<stPatchSize>* grids) const;
    cv::Mat colourHogMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat grayHogMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat colourCellMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat colourIdMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat grayCellMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat deepMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat colourHogGrayRowMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat grayHogGrayRowMap(const cv::Mat& patch, stPatchSize& grid) const;
    cv::Mat withRawGrayRow(const cv::Mat& hog, const cv::Mat& patch, stPatchSize& grid) const;

    // ---- Correlation internals (read members only) ----
    std::vector<cv::Mat> channelPlanes(const cv::Mat& entry, int member) const;
    MemberSpectra spectraOf(const std::vector<cv::Mat>& list) const;
    // The spectra of m_tmpl or m_tmplLt when x is one of them (kept since their last change),
    // else of x; refreshTemplateSpectra must follow every change of m_tmpl or m_tmplLt.
    const MemberSpectra* storedSpectraOf(const std::vector<cv::Mat>& x) const;
    void refreshTemplateSpectra();
    cv::Mat summedResponse(const std::vector<cv::Mat>& kz, const std::vector<cv::Mat>& alphaf) const;
    // Detection with the templates' and the samples' spectra given, so that two detections on
    // one frame transform its samples once.
    cv::Point_<float> detectWithSpectra(const MemberSpectra& templates, const MemberSpectra& samples,
                                        const std::vector<cv::Mat>& z, const std::vector<cv::Mat>& alphaf,
                                        bool merge, float& peak) const;
    cv::Point_<float> peakOffset(const cv::Mat& response, float& peak) const;
    // The filter of one member solved from an auto-correlation spectrum: m_yf[member] / (kf +
    // m_lambda), the regularisation on the real plane. train and the folds both solve with it.
    cv::Mat solvedFilter(size_t member, const cv::Mat& kf) const;

    // ---- Tracking-step internals ----
    // Colour-cell model and sample sums learn the windowed features z of a tracked frame.
    void learnFrame(const std::vector<cv::Mat>& z, float peak);
    // m_roi rounded half to even, each value first held within the int range.
    cv::Rect roundedRoi() const;
    // The box a step reports: roundedRoi, for a held target moved onto the last frame read.
    cv::Rect reportedBox() const;

    // ---- Sample-accumulator internals ----
    // Adds z and its auto-correlation spectra kf to the short-term or the long-term sums.
    void addSample(const std::vector<cv::Mat>& z, const std::vector<cv::Mat>& kf, bool longTerm);
    // Folds one pair of sums into one model with the rates, then empties the sums.
    void foldSums(std::vector<cv::Mat>& sumTmpl, std::vector<cv::Mat>& sumKf, const std::vector<float>& rates,
                  std::vector<cv::Mat>& tmpl, std::vector<cv::Mat>& alphaf);

    // ---- Three-scale search internals ----
    // -1 to shrink, +1 to grow, 0 to keep the scale, from the peak at the current scale, the
    // peaks one step smaller and larger, and the scale relative to init.
    int chooseScaleStep(float peak, float shrinkPeak, float growPeak, float ratio) const;
    // Whether a second step in the winning direction beats the first step's own peak.
    bool secondStepPays(float stepPeak, float secondStepPeak) const;
    // The peak of the windowed features at scaleFactor detected with the templates and the
    // current filters. Writes no member: the search runs two of them at once.
    float sideScalePeak(const cv::Mat& frame, float scaleFactor, const std::vector<cv::Mat>& templates);
    // m_scale and the size of box divided (steps < 0) or multiplied by factor^|steps|.
    void applyScaleSteps(int steps, double factor, cv::Rect_<float>& box);

    // ---- Scale-filter internals ----
    // init's set-up of the scale filter (label, window, factors, bounds, the init box's size) and
    // its first training on the frame.
    void initScaleFilter(const cv::Mat& frame);
    bool hasScaleFilter() const;
    // The row-wise spectrum of the scale sample at pos, in m_scaleSample.
    void scaleSampleSpectrum(const cv::Mat& frame, cv::Point_<float> pos);

    // A search window side beyond this cannot come from a box the tracker accepts; it only keeps a
    // runaway scale or padding from asking for an image the memory cannot hold.
    static constexpr int kLargestWindowSide = 1 << 15;
    // The template is the search window resized: a side beyond this only multiplies the cost
    // (and from 46341 on its area no longer fits an int), so init refuses a larger templateSize.
    static constexpr int kLargestTemplateSide = 1 << 12;
    // Fewer cells on a grid side give a Hann window that is zero everywhere: nothing to track.
    static constexpr int kFewestGridCells = 3;

    // ---- Configuration and its working copies ----
    stCFTrackParam m_stTrackParam;
    stEnSCF_Cfg m_stCfg;
    float m_twoPi = 6.2831855f;
    float m_lambda = 0.0f;
    int m_templateSize = 0;
    int m_cellSize = 0;
    bool m_useHog = false;
    bool m_useCN = false;
    float m_fgBgHistThreshold = 0.0f;
    float m_cnWeight = 0.0f;
    float m_mergeFactor = 0.0f;
    int m_sizeStep = 0;
    float m_outputSigmaFactor = 0.0f;
    float m_padding = 0.0f;
    float m_peakValue = 0.0f;
    float m_cellWeight = 0.0f;
    bool m_correlationStatus = false;
    cv::Rect m_savedRect;

    // ---- Members (every list indexed by member, HOG first) ----
    std::vector<FeatureFunc> m_featureFuncs;
    std::vector<cv::Mat> m_yf;
    std::vector<cv::Mat> m_windows;
    std::vector<stPatchSize> m_patchSizes;
    cv::Size m_templSize;
    cv::Point_<float> m_pos;
    cv::Rect_<float> m_roi;
    cv::Mat m_centroids;  // 16 x 3 view of the nominal colours; its row count is the colour-id count
    stPatchSize m_patchSize = {0, 0, 0};
    std::vector<float> m_learningRates;
    std::vector<cv::Mat> m_tmpl;
    std::vector<cv::Mat> m_alphaf;
    std::vector<float> m_learningRatesLt;
    std::vector<cv::Mat> m_tmplLt;
    std::vector<cv::Mat> m_alphafLt;
    const uint8_t* m_rgb2id = nullptr;
    uint8_t m_CH_Table[256] = {};
    float m_scaleStep = 0.0f;
    float m_scalePenalty = 0.0f;
    float m_scale = 1.0f;
    float m_initScale = 1.0f;

    // ---- Scale filter ----
    float m_currentScaleFactor = 1.0f;
    float m_minScaleFactor = 0.0f;
    float m_maxScaleFactor = 0.0f;
    cv::Mat m_scaleWindow;
    cv::Mat m_scaleFactors;
    cv::Mat m_ysf;
    cv::Mat m_sfDen;
    cv::Mat m_sfNum;
    cv::Size m_baseTargetSize;
    cv::Mat m_scaleSample;  // the scale sample and its spectrum, kept from frame to frame

    // ---- Sample accumulators ----
    std::vector<cv::Mat> m_sumTmpl;
    std::vector<cv::Mat> m_sumKf;
    int m_updateCounter = 0;
    std::vector<cv::Mat> m_sumTmplLt;
    std::vector<cv::Mat> m_sumKfLt;

    // ---- Colour-cell model ----
    cv::Mat m_fgMask;
    cv::Mat m_bgMask;
    cv::Mat m_fgHist;
    cv::Mat m_bgHist;
    float m_fgHistNorm = 0.0f;
    float m_bgHistNorm = 0.0f;
    std::vector<int> m_fgCells;
    std::vector<int> m_bgCells;
    bool m_sampleAdded = false;
    bool m_sampleAddedLt = false;

    // ---- Soundness state ----
    bool m_configUsable = false;  // set at construction: the configuration can hold a model
    bool m_holdsHogTables = false;  // the constructor took a hold on the HOG tables
    bool m_hasModel = false;      // set by a successful init, cleared by a refused one
    int m_frameChannels = 0;      // 1 or 3, the init frame's; later frames are converted to it
    cv::Size m_lastFrameSize;     // of the last frame read (init's or a step's)
    // Spectra of m_tmpl and m_tmplLt, refreshed whenever those change (train, folds, recovery),
    // so that a frame transforms only its own samples.
    MemberSpectra m_tmplSpectra;
    MemberSpectra m_tmplLtSpectra;
};
