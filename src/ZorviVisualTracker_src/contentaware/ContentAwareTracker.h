#pragma once
// CContentAwareTracker: correlation-filter tracker with a linear kernel over one feature matrix
// per search patch (HOG cells with colour cells added, or the gray patch itself), a square
// search patch resized to a fixed template, a first-frame model that verifies every frame,
// loss decided by thresholds on the response peaks, and re-detection over four fixed windows
// across the middle of the frame.
//
// Geometry: the search patch is m_padding times the larger side of the box, resized to
// m_templateSize. In the cell layout (m_useHog) a feature matrix is CV_32F with one row per
// channel and one column per inner cell (row-major over the grid); in the raw layout it is the
// gray patch itself, one float per pixel. Responses peak at grid cell (rows / 2, cols / 2) for
// a target that did not move.
//
// The model (template size, map, grid and layout) is fixed by init: a feature map chosen or
// called afterwards takes effect at the next init. Every frame after init is converted to the
// channel count of the init frame.
//
// The process-wide HOG tables make instances single-threaded: create, use and destroy them on
// one thread. Debug windows are shown only where a display is available.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class CContentAwareTracker {
public:
    // Patch extraction: frame, newTemplate, scale factor, a flag that is not read.
    typedef cv::Mat (CContentAwareTracker::*ImgFeaturesFunc)(const cv::Mat&, bool, float, bool);
    // A feature map: the resized 8-bit patch to a feature matrix.
    typedef cv::Mat (CContentAwareTracker::*FeatureMapFunc)(const cv::Mat&);
    typedef void (CContentAwareTracker::*WindowFunc)();

    CContentAwareTracker();

    // Instances share the counted process-wide HOG tables; a copy would give them back twice.
    CContentAwareTracker(const CContentAwareTracker&) = delete;
    CContentAwareTracker& operator=(const CContentAwareTracker&) = delete;
    CContentAwareTracker(CContentAwareTracker&&) = delete;
    CContentAwareTracker& operator=(CContentAwareTracker&&) = delete;

    // ---- Tracking ----
    // Builds both models around the box and places the re-detection windows. A frame that is
    // empty or not 8-bit with 1, 3 or 4 channels, a box without area, or one that misses the
    // frame builds no model (status false).
    virtual void init(const cv::Mat& frame, const cv::Rect& box);
    // Moves the box to the caller's (keeping the tracked size) and retrains both models there.
    // Does nothing without a model, for an unusable frame, or for a box without area or
    // outside the frame.
    virtual void update(const cv::Mat& frame, const cv::Rect& box);
    // One tracking step: writes the new box and returns the peak; on loss, without a model or
    // for an unusable frame, writes (0, 0, 0, 0). While lost, it re-detects.
    virtual float processFrame(const cv::Mat& frame, cv::Rect& box);
    // Searches the four re-detection windows with the first-frame model.
    float ReDetecting(const cv::Mat& frame, cv::Rect& box);
    void BuildRedetectGrids(const cv::Mat& frame, const cv::Rect& box);

    bool getCorrelationStatus() const;
    float getScale() const;
    // Always 0.
    float getPeakVal() const;
    // Copy the six thresholds in and out; a null record is ignored.
    void SetTrackParam(const stCFTrackParam* param);
    void GetTrackParam(stCFTrackParam* param) const;

    // Select the feature map of the next init.
    void SetFeatureMapComputing2ColorHOG_CN();
    void SetFeatureMapComputing2GrayHOG_GH();

    // ---- Correlation core ----
    // The windowed feature matrix of the patch around the centre of m_roi, factor times the
    // template's extent in the frame. newTemplate fixes the template size and scale first and
    // rebuilds the window afterwards. A factor that is not positive and finite, or a new
    // template around a box under one pixel (before init, after a loss), gives an empty matrix.
    cv::Mat get_Img_Features(const cv::Mat& frame, bool newTemplate, float factor, bool flag);
    // Windows over the grid of m_patchSize; a grid without cells, as a new tracker's, gives an
    // empty one. This one is m_window, a Hann window over the whole grid.
    void createHanningMats();
    // Hann / Hamming curve over the given rows and columns (first, last; both inclusive) of the
    // grid, fill elsewhere; indices outside the grid are not written.
    virtual void createHanningMats(cv::Mat& out, const int* rowRange, const int* colRange, float fill);
    virtual void createHammingMats(cv::Mat& out, const int* rowRange, const int* colRange, float fill);
    // Spectrum of the Gaussian label of a rows x cols grid; empty for a grid without cells.
    cv::Mat createGaussianPeak(int rows, int cols);
    // Linear-kernel correlation spectra over the grid of m_patchSize.
    cv::Mat AutoCorrelation(const cv::Mat& x);
    cv::Mat CrossCorrelation(const cv::Mat& x1, const cv::Mat& x2);
    // Blends the current model toward the one trained on x.
    virtual void train(const cv::Mat& x, float rate);
    // Blends the current model toward the first-frame model.
    virtual void trainByt0(float rate);
    // Blends the first-frame model toward the one trained on x.
    virtual void update_tmpl_t0(const cv::Mat& x, float rate);
    // Virtual, so that a derived tracker deleted through a CContentAwareTracker* runs its own
    // destructor; declared after the virtual operations above so that their slots keep their
    // order.
    virtual ~CContentAwareTracker();
    // Response of template z on features x under alpha: the peak, and its sub-cell offset from
    // the patch centre in cells.
    cv::Point2f detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& alpha, float& peak);
    float subPixelPeak(float left, float centre, float right);

    // ---- Feature maps (each records the grid of its result in m_patchSize) ----
    cv::Mat get_Hybrid_HoG_CN_CH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_Hybrid_HoG_CN_FeatureMap(const cv::Mat& patch);
    cv::Mat get_Hybrid_GHoG_GH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_HoG_FeatureMap(const cv::Mat& patch);
    cv::Mat get_HoG_CN_FeatureMap(const cv::Mat& patch);
    cv::Mat get_HoG_CN_CH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_GHoG_GH_FeatureMap(const cv::Mat& patch);
    cv::Mat get_CN_FeatureMap(const cv::Mat& patch);
    cv::Mat get_RAW_FeatureMap(const cv::Mat& patch);

protected:
    // The per-channel spectra of one feature matrix, in channel order.
    typedef std::vector<cv::Mat> ChannelSpectra;
    // Spectra of a template kept between trainings, valid while the template holds source.
    struct TemplateSpectra {
        cv::Mat source;
        ChannelSpectra spectra;
    };
    // A detection: the response peak and its offset from the patch centre in cells.
    struct Detection {
        float peak = 0.0f;
        cv::Point2f offset;
    };
    // How a tracking step ended its loss tests.
    enum class StepVerdict { Track, PullBack, Lost };
    struct LossDecision {
        StepVerdict verdict = StepVerdict::Track;
        float returned = 0.0f;  // the peak a lost step returns
    };
    // The scale candidates of a step; chooseScale gives -1 for the smaller, +1 for the larger
    // and 0 for none.
    struct ScaleCandidates {
        float ratio = 1.0f;
        float smallerPeak = 0.0f;
        float largerPeak = 0.0f;
    };

    // ---- Decisions of the tracking step, functions of the peaks ----
    bool verificationFails(float peak) const;
    LossDecision decideLoss(float pt, float pt0) const;
    int chooseScale(const ScaleCandidates& candidates, float pt0) const;
    bool learnsCurrentModel(float pt) const;
    bool learnsFirstFrameModel(float pt) const;
    static int bestWindow(const float peaks[4], float& best);
    bool redetectionSucceeds(int bestIndex, float best) const;

    // ---- Steps and helpers ----
    bool prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const;
    void dropModel();
    void declareLoss(cv::Rect& box);
    void writeBox(cv::Rect& box) const;
    void clampBeforeDetection(const cv::Size& frame);
    void clampAfterMove(const cv::Size& frame);
    float moveUnit() const;
    void placeRedetectGridsFor(const cv::Mat& frame);
    cv::Rect searchWindow(float factor) const;
    cv::Mat searchPatch(const cv::Mat& frame, float factor) const;
    cv::Mat modelFeatures(const cv::Mat& frame, float factor, bool flag);
    bool searchScale(const cv::Mat& image, float pt0, float pt);
    void fixTemplateGeometry();
    Detection detectWith(const ChannelSpectra& z, const ChannelSpectra& x, const cv::Mat& alpha);
    Detection detectWith(TemplateSpectra& z, const cv::Mat& tmpl, const ChannelSpectra& x, const cv::Mat& alpha);
    ChannelSpectra spectraOf(const cv::Mat& x, const stPatchSize& grid) const;
    const ChannelSpectra& spectraOf(TemplateSpectra& cache, const cv::Mat& tmpl) const;
    static cv::Mat correlateSpectra(const ChannelSpectra& a, const ChannelSpectra& b);
    cv::Mat solveCoefficients(const ChannelSpectra& x) const;
    bool fitsModel(const cv::Mat& x) const;
    void blendModel(cv::Mat& tmpl, cv::Mat& alpha, const cv::Mat& x, const cv::Mat& freshAlpha, float rate);
    void buildRangedWindow(cv::Mat& out, const int* rowRange, const int* colRange, float fill, bool hamming);
    cv::Mat windowOver(const cv::Mat& column, const cv::Mat& row) const;
    cv::Mat rawLayout(const cv::Mat& patch) const;
    cv::Mat grayRawLayout(const cv::Mat& patch);
    cv::Mat singlePlaneRawLayout(const cv::Mat& patch);
    bool patchHasCells(const cv::Mat& patch) const;
    static bool patchUsable(const cv::Mat& patch);
    cv::Mat hogBlock(const cv::Mat& patch);
    cv::Mat colourCells(const cv::Mat& patch);
    cv::Mat grayCells(const cv::Mat& gray);
    cv::Mat stackedUnderHog(const cv::Mat& patch, const cv::Mat& cells);
    void show(const char* title, const cv::Mat& image) const;

    // ---- Members ----
    float m_learningRate;
    float m_kernelSigma;
    float m_lambda;
    float m_outputSigmaFactor;
    int m_cellSize;
    int m_templateAlign;
    int m_cellArea;
    float m_padding;
    int m_templateSide;
    float m_scaleStep;
    float m_scaleWeight;
    float m_peakValue;
    cv::Mat m_labelSpectrum;
    cv::Mat m_template;
    cv::Mat m_alphaSpectrum;
    cv::Mat m_templateT0;
    cv::Mat m_alphaSpectrumT0;
    cv::Mat m_colourCentroids;
    cv::Mat m_window;
    cv::Size m_templateSize;
    cv::Rect_<float> m_roi;
    float m_scale;
    float m_initScale;
    stPatchSize m_patchSize;
    bool m_useHog;
    bool m_useCN;
    const uint8_t* m_colourIdTable;
    const uint8_t* m_hueIdTable;
    bool m_correlationStatus;
    cv::Rect m_lastRect;
    ImgFeaturesFunc m_getImgFeatures;
    FeatureMapFunc m_featureMapFunc;
    WindowFunc m_windowFunc;
    float m_twoPi;
    std::vector<cv::Mat> m_bgFeatures;
    float m_contextWeight;
    uint8_t m_CH_Table[256];
    cv::Rect m_redetectGrids[4];
    cv::Mat m_sampleSum, m_kernelSum;
    int m_sampleCount;
    cv::Mat m_sampleSumT0, m_kernelSumT0;
    int m_sampleCountT0;
    float m_invCellArea;
    bool m_hasSamples, m_hasSamplesT0;
    stCFTrackParam m_stTrackParam;
    cv::Mat m_fgMask, m_bgMask;
    cv::Mat m_fgHistModel, m_bgHistModel;
    float m_fgHistNorm, m_bgHistNorm;
    std::vector<int> m_fgIndices, m_bgIndices;
    int m_cellMapRows, m_cellMapCols;
    cv::Mat m_cellFeatures;
    float m_mergeFactor;

    // ---- The model as init fixed it ----
    bool m_hasModel = false;
    int m_frameChannels = 0;          // channel count every later frame is converted to
    cv::Size m_gridFrameSize;         // frame size the re-detection windows were placed for
    FeatureMapFunc m_modelMapFunc = nullptr;
    bool m_modelCellLayout = false;   // the model's features come in the cell layout
    stPatchSize m_modelGrid = {0, 0, 0};
    TemplateSpectra m_templateSpectra;
    TemplateSpectra m_templateT0Spectra;

    // ==== Client operations: for clients between tracking steps; the tracker never calls them ====
public:
    // ---- Hue maps, pooling maps and table images (they need no model) ----
    // Each map records the grid of its result in m_patchSize, as every map does. An empty
    // patch, one not 8-bit with 1 or 3 channels, or (cell layouts) one under three cells a
    // side gives an empty matrix and records nothing.
    cv::Mat get_Hue_CN_FeatureMap(const cv::Mat& patch);
    cv::Mat get_RAW_PoolingMap(const cv::Mat& patch);
    cv::Mat get_CN_RAW_PoolingMap(const cv::Mat& patch);
    cv::Mat get_Hue_CN_RAW_PoolingMap(const cv::Mat& patch);
    cv::Mat get_HoG_CN_RAW_PoolingMap(const cv::Mat& patch);
    // 17 times the colour id (hue bin) of every pixel of a B, G, R image; all zero for any
    // other image.
    cv::Mat Test_CN_Table(const cv::Mat& image);
    cv::Mat Test_HUE_Table(const cv::Mat& image);

    // ---- Context-aware training and sample sums (before a model exists they do nothing) ----
    // The windowed features of the target alone, its surroundings black, at factor times the
    // current scale. Empty for a factor that is not positive and finite or an unusable frame.
    cv::Mat get_Target_Features(const cv::Mat& frame, float factor);
    // Collects the features of up to four patches of the box's size beside it (right, left,
    // up, down) whose centres lie inside the frame. A box without area, or with a side above
    // any search window's (kMaxWindowSide), collects nothing.
    void get_BG_Features(const cv::Mat& frame, cv::Rect& box);
    // train, with the collected background patches' autocorrelations, weighted by
    // m_contextWeight, in the filter's denominator; consumes them. Features that do not fit
    // the model train nothing, as in train; background from another grid stops the training
    // with OpenCV's size error, the model unchanged.
    void contentaware_train(const cv::Mat& x, float rate);
    // Running sums of feature matrices and of their autocorrelation spectra, for the current
    // and for the first-frame model. Nothing folds them into the models.
    void multisample_init();
    void multisample_reset();
    void multisample_training(const cv::Mat& x);
    void multisample_training_t0(const cv::Mat& x);
    void multisample_updating(float, float);

    // ---- Gaussian-kernel correlations and further windows of the model's grid ----
    // Gaussian kernel value of every cyclic shift, the zero shift at the grid's centre; empty
    // before a model exists. Matrices of another grid raise OpenCV's error.
    cv::Mat GaussCrossCorrelation(const cv::Mat& x1, const cv::Mat& x2);
    cv::Mat GaussAutoCorrelation(const cv::Mat& x);
    // Replace m_window; a grid of one cell in a direction gets 1 there.
    void createHammingMats();
    void createNuttallMats();
    void createBlackmanNuttallMats();

    // ---- Colour-cell likelihood ----
    // Foreground and background cells of the grid ps, from the window's values or from the
    // box's size; both record ps as the likelihood map's size. A grid without cells, or one the
    // window does not cover, changes nothing.
    void initializeFgBgMask(const cv::Rect& box, const stPatchSize& ps);
    void initializeFgBgMask_R1(const cv::Rect& box, const stPatchSize& ps, float marginFactor);
    // Mean foreground and background histograms of the marked cells; a side without cells
    // keeps its histogram (starts at zero). Cells that do not fit change nothing.
    void UpdateFgBgHistModel(const cv::Mat& cells, bool first, float fgRate, float bgRate);
    // Object likelihood per cell of the map's size; an empty map when the cells or the
    // histograms do not fit; untouched while m_useCN is cleared.
    void getColourCellMap(const cv::Mat& cells, cv::Mat& map);
    void getColourCellMap_NCC(const cv::Mat& cells, cv::Mat& map);
    void getCenterCellLikelihoodByFilter(const cv::Mat& map, const cv::Size& ksize, cv::Mat& out);
    void mergeResponses(const cv::Mat& response, const cv::Mat& likelihood, cv::Mat& out);
    // detect with the likelihood of m_cellFeatures merged into the response; the response
    // alone where there is no likelihood of its size.
    cv::Point2f detectCellStaple(const cv::Mat& z, const cv::Mat& x, const cv::Mat& alphaf, float& peak);
    // Weight of the likelihood in detectCellStaple (0, the built-in value, leaves the response
    // as it is) and the cell features it scores (none by default).
    void SetMergeFactor(float factor);
    void SetCellFeatures(const cv::Mat& cells);

protected:
    // No search window of this tracker comes near this side: a larger one comes from a bad
    // factor or box, and is not cut.
    static constexpr double kMaxWindowSide = 4096.0;

    cv::Mat colourIdRows(const cv::Mat& patch) const;
    float meanFactor() const;
    cv::Mat colourPoolingMap(const cv::Mat& patch, bool withHue);
    cv::Mat windowedModelFeatures(const cv::Mat& patch);
    cv::Mat modelAutoCorrelation(const cv::Mat& x) const;
    void addSample(const cv::Mat& x, cv::Mat& sampleSum, cv::Mat& kernelSum, bool& hasSamples);
    cv::Mat gaussianCorrelation(const cv::Mat& x1, const cv::Mat& x2, bool same);
    void buildCosineSumWindow(const float* coefficients, int terms);
    static bool maskGridUsable(const stPatchSize& ps);
    void resetMasks(const stPatchSize& ps);
    static void markCell(cv::Mat& mask, std::vector<int>& indices, int cell);
    void showMasks(const stPatchSize& ps) const;
    bool likelihoodInputsFit(const cv::Mat& cells) const;
    void likelihoodMap(const cv::Mat& cells, cv::Mat& map, bool normalised);
    Detection locatePeak(const cv::Mat& response);
    cv::Mat responseOf(const ChannelSpectra& z, const ChannelSpectra& x, const cv::Mat& alpha) const;
    cv::Mat windowOver(const cv::Mat& column, const cv::Mat& row, bool cellLayout, int channels) const;
};
