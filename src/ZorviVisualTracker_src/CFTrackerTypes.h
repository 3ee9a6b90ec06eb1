#pragma once
// Plain records shared by the correlation trackers: the thresholds a client may read and set,
// the grid of one feature map, and the configurations of CQuorTracker_CFCT and CEnSCF.

#include <cstdint>

// Thresholds on the response peak. A tracker copies the record into and out of itself.
struct stCFTrackParam {
    float lostThreshold;       // peak at or below which the target counts as lost
    float refPeakThreshold;    // peak the reference model must exceed to be trusted
    float updateThreshold;     // peak above which the current model learns the frame
    float refUpdateThreshold;  // peak above which the reference model learns the frame
    float redetectThreshold;   // peak at or above which a lost target counts as found again
    float driftThreshold;      // how far the current peak may exceed the reference peak
};

// Grid of one feature map: cells down, cells across, features per cell.
struct stPatchSize {
    int32_t rows;
    int32_t cols;
    int32_t channels;
};

// Configuration of CQuorTracker_CFCT, copied whole by its constructor; a null record keeps
// these defaults. The first 34 fields are laid out as the leading fields of the ensemble
// tracker's configuration. The values that look odd (0.455505 beside 0.4555, 0.59999, 0.98502)
// are tuned values, not typing slips: the tracker's behaviour depends on them exactly.
struct stEnCF_Cfg {
    bool grayInput = false;   // selects the gray parameter set (construction only)
    bool squarePatch = true;  // square search patch and its parameter set
    bool useHog = true;       // HOG feature member
    bool useCN = true;        // colour-cell feature member and the colour-cell model
    bool useDeep = false;     // no deep member is ever registered

    float lostThreshold = 0.05f;           // lost when the merged peak is at or below it
    float refPeakThreshold = 0.1f;         // not read by this tracker
    float updateThreshold = 0.4555f;       // peak above which the frame enters the short-term sums
    float refUpdateThreshold = 0.455505f;  // ... and above which it also enters the long-term sum
    float fgBgHistThreshold = 0.415f;      // peak above which the colour-cell model learns at full rate
    float redetectThreshold = 0.1f;        // not read by this tracker
    float driftThreshold = 1.0f;           // not read by this tracker

    float minScaleRatio = 0.25f;  // scale search bounds; init replaces both
    float maxScaleRatio = 15.55f;

    float hogLearningRate = 0.0175f;
    float cnLearningRate = 0.0175f;
    float fgBgHistRate = 0.06498f;
    float deepLearningRate = 0.0175f;

    float mergeFactor = 0.55f;  // weight of the colour-cell likelihood in the merged response
    float lambda = 0.001f;      // floor of the regulariser spectrum

    int32_t templateSize = 108;   // larger side of the resized search patch, before rounding
    int32_t maxPatchWidth = 208;  // caps on the search patch in image pixels
    int32_t maxPatchHeight = 208;
    int32_t cellSize = 4;        // HOG and colour cell side in pixels
    int32_t updateInterval = 5;  // tracked frames counted before the samples are folded

    float paddingNonSquare = 3.056f;
    float outputSigmaFactorNonSquare = 0.12f;
    float cnWeightNonSquare = 0.3f;
    float paddingSquare = 2.55f;
    float outputSigmaFactorSquare = 0.12f;
    float cnWeightSquare = 0.59999f;
    float paddingGray = 3.5f;
    float outputSigmaFactorGray = 0.125f;
    float cnWeightGray = 0.3f;

    float hogWeight = 1.0f;
    float deepWeight = 0.6f;
    float scaleStep = 1.025f;       // factor between the three scales tried per frame
    float scalePenalty = 0.98502f;  // a side scale must beat the current one by more than this

    // Settings of a separate scale filter, which this tracker does not have.
    bool useScaleFilter = false;
    int32_t scaleCellSize = 4;
    int32_t numScales = 33;
    float scaleLearningRate = 0.025f;
    float scaleSigmaFactor = 0.25f;
    float scaleFilterStep = 1.025f;
};

// Configuration of CEnSCF, copied whole by its constructor; a null record keeps these defaults.
// Its first 34 fields carry the names and the order of stEnCF_Cfg's; the defaults are this
// tracker's own, and the odd-looking ones (0.02803002, 0.500034, ...) are tuned values that the
// tracker's behaviour depends on exactly. Fields marked "not read" are kept so that records
// filled for other builds of the tracker keep their layout.
struct stEnSCF_Cfg {
    bool grayInput = false;   // selects the gray parameter set at construction; init re-selects by the frame
    bool squarePatch = true;  // square search window and its parameter set
    bool useHog = true;       // the HOG member exists
    bool useCN = true;        // the colour-cell member (and the colour-cell model) exists
    bool useDeep = false;     // not read

    float lostThreshold = 0.05f;       // lost at a peak at or below it
    float refPeakThreshold = 0.1f;     // the long-term template's detection may win only above it
    float updateThreshold = 0.465f;    // peak above which a frame enters the short-term sums
    float refUpdateThreshold = 0.605f; // peak above which a frame enters the long-term sums
    float fgBgHistThreshold = 0.41f;   // peak above which the colour histograms learn at fgBgHistRate
    float redetectThreshold = 0.1f;    // a lost target is found again at a long-term peak at or above it
    float driftThreshold = 1.0f;       // not read

    float minScaleRatio = 0.25f;  // bounds of the size factor relative to the one at init
    float maxScaleRatio = 15.55f;

    float hogLearningRate = 0.02803002f;
    float cnLearningRate = 0.02804002f;
    float fgBgHistRate = 0.068038f;
    float deepLearningRate = 0.01f;  // not read

    float mergeFactor = 0.4f;  // weight of the colour-cell likelihood in the merged response
    float lambda = 0.00101f;   // regularisation added to the auto-correlation spectrum

    int32_t templateSize = 108;   // side to which the larger side of the search window is resized;
                                  // init refuses one that leaves fewer than 3 cells on a grid side
    int32_t maxPatchWidth = 228;  // caps on the search window in image pixels
    int32_t maxPatchHeight = 228;
    int32_t cellSize = 4;         // cell side of every feature map
    int32_t updateInterval = 5;   // calls counted between two folds of the sample sums

    float paddingNonSquare = 3.056f;
    float outputSigmaFactorNonSquare = 0.12f;
    float cnWeightNonSquare = 0.3f;
    float paddingSquare = 2.5f;
    float outputSigmaFactorSquare = 0.12f;
    float cnWeightSquare = 0.500034f;
    float paddingGray = 3.5f;
    float outputSigmaFactorGray = 0.125f;
    float cnWeightGray = 0.3f;

    float spareWeight = 0.2f;       // not read
    float scaleStep = 1.025f;       // factor between the scales of the three-scale search
    float scalePenalty = 0.985f;    // factor on a side scale's peak and on the long-term peak

    bool useScaleFilter = false;    // build and train the one-dimensional scale filter
    int32_t scaleCellSize = 4;      // not read
    int32_t numScales = 33;
    float scaleLearningRate = 0.025f;
    float scaleSigmaFactor = 0.25f;
    float scaleModelFactor = 1.0f;  // not read
    float scaleFilterStep = 1.02f;  // factor between neighbouring scales of the scale filter
    float scaleModelMaxArea = 512.0f;  // not read
};
