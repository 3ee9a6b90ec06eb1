#pragma once
// CCorrelationTracker: a KCFTracker whose filter is a linear-kernel correlation over HOG and
// colour-id cells, with a second model built on the first frame. Every frame is detected with
// both models: their peaks tell whether the target is still held, pull a current model that
// falls behind back toward the first-frame one, and, once the target is lost, find it again
// around the last box held. Two neighbouring scales are searched in two OpenMP sections.
//
// The geometry (search window, template, scale, clamps) is the base's; the padded window is
// capped at 384 x 288 pixels, so large targets cost no more than small ones.
//
// Frames are 8-bit with 1, 3 or 4 channels: a gray patch is read as B = G = R and a BGRA patch
// as BGR. Any other frame is refused: init builds no model, processFrame reports (0, 0, 0, 0)
// with 0 and changes nothing, update does nothing.
//
// A lost target is reported as the box (0, 0, 0, 0) with getCorrelationStatus() false. The
// step prints two diagnostic lines to standard output ("Peak Value(t0) = ..." on a frame that
// stays lost, "Updated Peak Value = ..., Peak Value(t0) = ..." when the current model is pulled
// back); they cannot be switched off.
//
// Like every tracker of the library, an instance is created, used and destroyed on one thread.

#include "kcf/kcftracker.h"
#include "toolkit/halfspectra.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class CCorrelationTracker : public KCFTracker {
public:
    // A feature extraction: the frame, whether to fix the template geometry and window (init
    // only), and the factor on the window size; returns the windowed feature matrix.
    typedef cv::Mat (CCorrelationTracker::*FeatureFunc)(const cv::Mat& frame, bool newTemplate, float factor);
    // Builds m_window for the grid in m_patchSize.
    typedef void (KCFTracker::*WindowFunc)();

    CCorrelationTracker();
    ~CCorrelationTracker() override;

    // Builds the current and the first-frame model. Refused, dropping any earlier model, for a
    // frame it cannot read, a box without area, one that misses the frame or lies beyond the
    // pixel geometry (toolkit/frameinput.h), and one whose feature grid has fewer than three
    // cells on a side.
    void init(cv::Mat frame, cv::Rect& box) override;
    // Places the tracker on the caller's box (exactly when it has the held box's size, else
    // centred on it with the held size) and retrains both models at rate 0.01; a lost tracker
    // first takes its last held box back. Does nothing without a model, for a frame it cannot
    // read and for a box init would refuse.
    void update(cv::Mat frame, cv::Rect& box) override;
    // One tracking step: writes the new box, or (0, 0, 0, 0) on a loss, and returns the peak
    // (0 for one that is not finite). Without a model, or for a frame it cannot read, it
    // writes (0, 0, 0, 0) and returns 0.
    float processFrame(cv::Mat frame, cv::Rect& box) override;
    bool getCorrelationStatus() const override;

    // ---- Linear-kernel core ----
    // Spectra summed over the channels: F(x_c) conj(F(x_c)), and F(a_c) conj(F(b_c)).
    cv::Mat AutoCorrelation(const cv::Mat& x);
    cv::Mat CrossCorrelation(const cv::Mat& a, const cv::Mat& b);
    // Solves the ridge regression on x and blends the current model (template and
    // coefficients) toward it at rate.
    void train(const cv::Mat& x, float rate) override;
    // The same for the first-frame model.
    void update_tmpl_t0(const cv::Mat& x, float rate);
    // Blends the current model toward the first-frame model; nothing is solved.
    void trainByt0(float rate);
    // Displacement of the target (in cells, from the centre of the response) and the peak of
    // template z against features x under the given coefficients.
    cv::Point2f detect(const cv::Mat& z, const cv::Mat& x, const cv::Mat& coefficients, float& peak);
    // As above with the current coefficients, and the peak-to-sidelobe ratio of the response.
    cv::Point2f detect(const cv::Mat& z, const cv::Mat& x, float& peak, float& psr);
    // The base's computations, kept reachable as virtual operations.
    cv::Mat createGaussianPeak(int rows, int cols) override;
    cv::Mat gaussianCorrelation(const cv::Mat& x1, const cv::Mat& x2) override;

    // ---- Features ----
    // 31 HOG rows and 16 colour-id rows per cell, windowed (the default m_featureFunc).
    cv::Mat get_HoG_CN_Features(const cv::Mat& frame, bool newTemplate, float factor);
    // HOG, with colour-id rows when m_useLab is set and 10 colour-name rows when
    // m_useColourNames is set, windowed.
    cv::Mat getFeatures(const cv::Mat& frame, bool newTemplate, float factor) override;
    // The HOG rows and the colour-id rows as separate matrices, not windowed.
    std::vector<cv::Mat> getVecFeatures(const cv::Mat& frame, float factor);

protected:
    // One cell of the patch in pixels; the ends are exclusive.
    struct stCellRanges {
        int32_t xBegin;
        int32_t xEnd;
        int32_t yBegin;
        int32_t yEnd;
    };

    // ---- Decisions of the tracking step ----
    // A lost target stays lost unless the first-frame peak reaches 0.2 (a NaN does not).
    static bool staysLost(float firstFramePeak);
    // Loss tests A (the current peak far above a weak first-frame peak) and B (both weak).
    static bool isLoss(float peak, float firstFramePeak);
    // The current model is pulled toward the first-frame model.
    bool pullsToFirstFrame(float peak, float firstFramePeak) const;
    // After the pull, the step goes on only with a finite peak above 0.08.
    static bool holdsTarget(float peak);
    // -1 takes the smaller scale, +1 the larger, 0 keeps the scale; ratio = m_scale / m_initScale.
    int chooseScale(float peak, float smallerPeak, float largerPeak, float ratio) const;
    static bool trainsCurrentModel(float peak);
    static bool trainsFirstFrameModel(float peak);

    // ---- Steps and helpers ----
    bool hasFirstFrameModel() const;
    // Drops both models and the base's model; the status becomes false.
    void dropModel();
    // Loss: the zero box, false status, and the peak to return (0 for one that is not finite).
    float declareLoss(cv::Rect& box, float peak);
    // The detection at one candidate scale.
    struct ScaleCandidate {
        cv::Point2f displacement;
        float peak = 0.0f;
    };
    // The two candidate scales of the step, evaluated in two OpenMP sections. An exception in
    // a section is caught there and the first one is rethrown on the caller's thread.
    void searchScales(const cv::Mat& frame, ScaleCandidate& smaller, ScaleCandidate& larger);
    ScaleCandidate detectAtScale(const cv::Mat& frame, float factor);

    // Spectra of the feature rows of x, each read as a grid of m_patchSize (a gray map: of x),
    // made with the given transform; spectraOf uses the tracker's own, outside the sections.
    void featureSpectra(const cv::Mat& x, HalfSpectraTransform& transform, HalfSpectra& out) const;
    HalfSpectra spectraOf(const cv::Mat& x);
    // The coefficients of the ridge regression on features with these spectra.
    cv::Mat solveCoefficients(const HalfSpectra& spectra) const;
    cv::Mat responseOf(const cv::Mat& coefficients, const cv::Mat& kernelSpectrum) const;
    cv::Point2f detectSpectra(const HalfSpectra& templateSpectra, const HalfSpectra& xSpectra,
                              const cv::Mat& coefficients, float& peak);
    // train(x, currentRate) and update_tmpl_t0(x, firstFrameRate) from one solution of the
    // regression; a first-frame rate of 0 leaves that model as it was.
    void learn(const cv::Mat& x, float currentRate, float firstFrameRate);
    // The step trains the first-frame model at this rate when its peak also passes
    // trainsFirstFrameModel.
    static constexpr float kFirstFrameLearningRate = 0.01f;

    // The search patch at factor times the current scale, resized to the template, in three
    // channels; with newTemplate the geometry is fixed first. Empty for a frame the tracker
    // cannot read, before the geometry is fixed, and for a box whose geometry is refused.
    cv::Mat extractionPatch(const cv::Mat& frame, bool newTemplate, float factor);
    std::vector<stCellRanges> innerCells(const cv::Mat& patch) const;
    void addColourIds(const cv::Mat& patch, const std::vector<stCellRanges>& cells, cv::Mat rows) const;
    void addColourNames(const cv::Mat& patch, const std::vector<stCellRanges>& cells, cv::Mat rows) const;
    cv::Mat colourIdRows(const cv::Mat& patch, int cellCount) const;
    cv::Mat grayMap(const cv::Mat& patch, stPatchSize& grid) const;
    // Records the grid, except inside the scale sections (whose grid is the one recorded).
    void recordGrid(const stPatchSize& grid);
    cv::Mat windowed(const cv::Mat& features, bool newTemplate);

    // ---- Members ----
    bool m_correlationStatus = false;
    cv::Rect m_lastRect;
    bool m_useColourNames = false;
    cv::Mat m_templateT0;
    cv::Mat m_alphaSpectrumT0;
    const uint8_t* m_colourIdTable = nullptr;
    float m_initScale = 1.0f;
    FeatureFunc m_featureFunc = nullptr;
    WindowFunc m_windowFunc = nullptr;

    // Channel spectra of m_template and m_templateT0, changed with them by every operation of
    // this class, so that a detection transforms only its new features.
    HalfSpectra m_currentSpectra;
    HalfSpectra m_firstFrameSpectra;
    // Set while the scale sections run: the extractions then leave m_patchSize alone.
    bool m_inScaleSections = false;
};
