#pragma once
// KCFTracker: a kernelized correlation filter tracker. A ridge-regression model over HOG cell
// features (optionally with Lab colour-centroid histograms per cell, or plain gray pixels in
// their place) is learned in the Fourier domain with a Gaussian kernel; every frame finds the
// target at the peak of the kernel correlation response at three scales, moves and rescales the
// box, and retrains there. The confidence is that peak; the tracker never declares a loss.
//
// Geometry: the search window is the box times m_padding, scaled so that its longer side is
// m_templateSide pixels and rounded up to the next multiple of m_templateAlign above (the
// template, m_templateSize). Its cells of m_cellSize pixels, without their outer ring, are the
// feature grid (m_patchSize). A feature matrix is CV_32F with one row per channel and one
// column per cell, row-major over the grid. Responses peak at cell (rows / 2, cols / 2) for a
// target that did not move.
//
// The HOG orientation tables are process-wide, so trackers are created, used and destroyed on
// one thread.

#include "CFTrackerTypes.h"
#include "toolkit/halfspectra.h"

#include <opencv2/core.hpp>

#include <climits>

class KCFTracker {
public:
    // Default parameters, and one hold on the HOG tables for cell size 4.
    KCFTracker();

    // The hold on the HOG tables is given back exactly once; a copy would give it back twice.
    KCFTracker(const KCFTracker&) = delete;
    KCFTracker& operator=(const KCFTracker&) = delete;
    KCFTracker(KCFTracker&&) = delete;
    KCFTracker& operator=(KCFTracker&&) = delete;

    // Builds the model from the first frame around the box; reads the box, never writes it. It
    // refuses, building no model and dropping any earlier one, a frame that is empty or not
    // 8-bit with 1, 3 or 4 channels, a box without area, a box whose padded window does not fit
    // an int, a box whose template would be more than 4096 pixels on a side, and a box whose
    // feature grid has fewer than three cells on a side.
    virtual void init(cv::Mat frame, cv::Rect& box);
    // Retrains at the caller's box, taken as it is (not clamped to the frame); never writes it.
    // Does nothing without a model, for a frame init would refuse, or for a box without area.
    virtual void update(cv::Mat frame, cv::Rect& box);
    // Tracks one frame: writes the new box, which shares at least a pixel with the frame, and
    // returns the response peak. Without a model, for a frame init would refuse, or when the
    // peak or the moved box is not finite, it writes (0, 0, 0, 0), returns 0 and keeps the model
    // and the box it had.
    virtual float processFrame(cv::Mat frame, cv::Rect& box);
    // Always true: a weak match shows only as a low peak.
    virtual bool getCorrelationStatus() const;

    // ---- Correlation filter ----
    // Solves the ridge regression for the features x and blends the template and the model
    // toward it at the given rate (1 replaces them, 0 keeps them).
    virtual void train(const cv::Mat& x, float rate);
    // Gaussian kernel correlation of two feature matrices of the current grid: an R x C CV_32F
    // grid with the zero shift at (R / 2, C / 2).
    virtual cv::Mat gaussianCorrelation(const cv::Mat& a, const cv::Mat& b);
    // Spectrum of the Gaussian regression target on a rows x cols grid, peaked at its centre.
    virtual cv::Mat createGaussianPeak(int rows, int cols);
    // The windowed feature matrix of the window around m_roi, factor times the template's
    // extent in the frame. With newTemplate it first fixes the template size, the scale and the
    // window from m_roi, and returns an empty matrix for a box init refuses.
    virtual cv::Mat getFeatures(const cv::Mat& frame, bool newTemplate, float factor);

    // A CCorrelationTracker deleted through a KCFTracker* runs its own destructor. Declared
    // after the virtual operations above so that their slots keep their order.
    virtual ~KCFTracker();

    float getScale() const;
    float getPeakVal() const;
    // Gives this tracker's hold on the HOG tables back (once; a second call does nothing).
    // Tracking stays defined afterwards, with tables built for each feature map.
    void OnRelease();

    // The same kernel as gaussianCorrelation(x, x), from one transform per channel.
    cv::Mat gaussianAutoCorrelation(const cv::Mat& x);
    // Displacement of the response peak from the grid's centre, in cells with sub-cell
    // refinement; peak receives the response there.
    cv::Point2f detect(const cv::Mat& tmpl, const cv::Mat& features, float& peak);
    // Sub-cell offset of a peak along one axis from its two neighbours.
    float subPixelPeak(float left, float centre, float right);

    // ---- Cosine windows, built into m_window from m_patchSize ----
    void createHanningMats();
    void createHammingMats();

protected:
    // Whether init built a model that processFrame and update can use.
    bool hasModel() const;
    // Fixes m_templateSize and m_scale from m_roi; false when the window is below a pixel or
    // does not fit an int, the template would be more than 4096 pixels on a side, or the grid
    // would have fewer than three cells on a side (nothing is changed then). The padded
    // window is first cut to paddedLimit, which a derived tracker may cap.
    bool fixTemplateGeometry(const cv::Size& paddedLimit = cv::Size(INT_MAX, INT_MAX));
    // Back to the state of a constructed tracker, except the parameters and m_peakValue.
    void dropModel();
    // m_roi rounded to the nearest ints, halves to even.
    void writeBox(cv::Rect& box) const;
    // Detects one scale step smaller or larger; a win over peak (after the scale weight)
    // rescales m_roi and m_scale by that step and replaces res and peak.
    void tryScale(const cv::Mat& frame, bool smaller, cv::Point2f& res, float& peak);
    // The window around m_roi, factor times the template in the frame, cut and resized to the
    // template: one channel, or three (B, G, R; a four-channel frame loses its fourth). Windows
    // of many millions of pixels are sampled from the frame at the resize's positions instead.
    cv::Mat templatePatch(const cv::Mat& frame, float factor) const;
    // One row per centroid of m_labCentroids and one column per grid cell: the share of the
    // cell's pixels whose Lab value lies nearest to that centroid. Centroids that are not rows of
    // three floats get no votes.
    cv::Mat labHistograms(const cv::Mat& patch) const;
    // m_window from m_patchSize with profile(i, n) as the value i of an n-value profile.
    void buildWindow(double (*profile)(int i, int n));
    // The spectra of the rows of a feature matrix, each read as a grid of m_patchSize.
    void channelSpectra(const cv::Mat& features, HalfSpectra& out);
    // Whether m_templateSpectra are the spectra of features with exactly these values.
    bool isKeptTemplate(const cv::Mat& features) const;
    // Brings m_templateSpectra along with a training step that blended x into m_template at
    // rate; templateWasKept tells whether they belonged to the template before the step.
    void keepTemplateSpectra(const cv::Mat& x, float rate, bool templateWasKept);

    // ---- Parameters (set by the constructors only) ----
    float m_learningRate;
    float m_kernelSigma;
    float m_lambda;
    int m_cellSize;
    int m_templateAlign;
    int m_cellArea;
    float m_padding;
    float m_outputSigmaFactor;
    int m_templateSide;
    float m_scaleStep;
    float m_scaleWeight;

    // ---- State ----
    float m_peakValue;
    cv::Mat m_alphaSpectrum;
    cv::Mat m_labelSpectrum;
    cv::Mat m_template;
    cv::Mat m_labCentroids;
    cv::Rect_<float> m_roi;
    stPatchSize m_patchSize;
    cv::Mat m_window;
    cv::Size m_templateSize;
    float m_scale;
    bool m_useHog;
    bool m_useLab;

    bool m_holdsHogTables;

    // ---- Spectra of the HOG features, kept so that every correlation transforms only the new
    // features: the template's, with a copy of the template they belong to, and the last
    // features transformed, for train to blend into the template's ----
    HalfSpectraTransform m_spectraTransform;
    HalfSpectra m_featureSpectra;
    const uchar* m_featureSpectraOf;  // data of the features m_featureSpectra belong to
    HalfSpectra m_secondSpectra;
    HalfSpectra m_templateSpectra;
    cv::Mat m_templateSpectraSource;
};
