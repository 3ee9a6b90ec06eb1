#pragma once
// Plain records shared by the correlation trackers: the thresholds a client may read and set,
// the grid of one feature map, and the configuration of CQuorTracker_CFCT.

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
