/*
 * Opens the inner state of CEnSCF to the tests through a derived class that adds no data and
 * overrides nothing, so a probe tracks just as its base does. Its using-declarations republish
 * inherited types, methods and fields as public, which lets a test run one step alone, or set a
 * field and then call the step that reads it. Including the header also registers a GoogleTest
 * environment that sets OpenMP to one thread before the first test runs. That setting is shared by
 * the whole test program, not tied to a probe.
 */
#pragma once
// Test access to the state of CEnSCF: the tests look at the members the tracker keeps (grids,
// windows, models, sums, geometry) and drive its single steps.

#include "staple/EnSCF.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

// The HOG maps of a 112 x 112 patch gain nothing from a thread team, and with the test
// processes running side by side a full team per process multiplies the run time. The maps do
// not depend on the thread count; tests that compare thread counts set their own.
class EnSCFSingleThreadEnvironment : public testing::Environment {
public:
    // Runs once, before the first test, and not again between tests. A test that sets another
    // thread count therefore has to restore it, or the tests after it run with that count.
    void SetUp() override { omp_set_num_threads(1); }
};
// Being inline, the variable is one object however many test sources include this header, so the
// environment is registered once; a static variable would register one for each source. Its
// initialiser runs before main, ahead of the start of the tests. GoogleTest takes ownership of the
// environment, so nothing here may delete it.
inline testing::Environment* const g_enscfSingleThread =
    testing::AddGlobalTestEnvironment(new EnSCFSingleThreadEnvironment);

// A using-declaration can republish only what a derived class may access, so a member named here
// must stay protected or public in CEnSCF, and renaming one there stops the build here. Writing a
// field directly skips the work the tracker ties to it: a test that changes m_tmpl calls
// refreshTemplateSpectra before the next frame, since detection works from spectra derived from
// the templates.
class EnSCFProbe : public CEnSCF {
public:
    // The pointer goes on to CEnSCF as it is, null included; the tests build working trackers with
    // null when they need no special configuration.
    explicit EnSCFProbe(const stEnSCF_Cfg* cfg = nullptr) : CEnSCF(cfg) {}

    using CEnSCF::MemberSpectra;
    using CEnSCF::GridFeatureFunc;

    using CEnSCF::addSample;
    using CEnSCF::applyScaleSteps;
    using CEnSCF::boxUsable;
    using CEnSCF::channelPlanes;
    using CEnSCF::chooseScaleStep;
    using CEnSCF::colourCellMap;
    using CEnSCF::colourHogGrayRowMap;
    using CEnSCF::colourHogMap;
    using CEnSCF::colourIdMap;
    using CEnSCF::configurationUsable;
    using CEnSCF::deepMap;
    using CEnSCF::detectWithSpectra;
    using CEnSCF::dropModel;
    using CEnSCF::foldSums;
    using CEnSCF::grayCellMap;
    using CEnSCF::grayHogGrayRowMap;
    using CEnSCF::grayHogMap;
    using CEnSCF::gridFunctionOf;
    using CEnSCF::gridUsable;
    using CEnSCF::hasModel;
    using CEnSCF::hasScaleFilter;
    using CEnSCF::initScaleFilter;
    using CEnSCF::learnFrame;
    using CEnSCF::memberFeatures;
    using CEnSCF::peakOffset;
    using CEnSCF::prepareFrame;
    using CEnSCF::refreshTemplateSpectra;
    using CEnSCF::roundedRoi;
    using CEnSCF::scaleSampleSpectrum;
    using CEnSCF::searchPatch;
    using CEnSCF::secondStepPays;
    using CEnSCF::selectParameterSet;
    using CEnSCF::sideScalePeak;
    using CEnSCF::solvedFilter;
    using CEnSCF::spectraOf;
    using CEnSCF::storedSpectraOf;
    using CEnSCF::summedResponse;
    using CEnSCF::windowed;
    using CEnSCF::withRawGrayRow;

    using CEnSCF::m_CH_Table;
    using CEnSCF::m_alphaf;
    using CEnSCF::m_alphafLt;
    using CEnSCF::m_baseTargetSize;
    using CEnSCF::m_bgCells;
    using CEnSCF::m_bgHist;
    using CEnSCF::m_bgHistNorm;
    using CEnSCF::m_bgMask;
    using CEnSCF::m_cellSize;
    using CEnSCF::m_cellWeight;
    using CEnSCF::m_centroids;
    using CEnSCF::m_cnWeight;
    using CEnSCF::m_configUsable;
    using CEnSCF::m_correlationStatus;
    using CEnSCF::m_currentScaleFactor;
    using CEnSCF::m_featureFuncs;
    using CEnSCF::m_fgBgHistThreshold;
    using CEnSCF::m_fgCells;
    using CEnSCF::m_fgHist;
    using CEnSCF::m_fgHistNorm;
    using CEnSCF::m_fgMask;
    using CEnSCF::m_frameChannels;
    using CEnSCF::m_hasModel;
    using CEnSCF::m_holdsHogTables;
    using CEnSCF::m_initScale;
    using CEnSCF::m_lambda;
    using CEnSCF::m_learningRates;
    using CEnSCF::m_learningRatesLt;
    using CEnSCF::m_maxScaleFactor;
    using CEnSCF::m_mergeFactor;
    using CEnSCF::m_minScaleFactor;
    using CEnSCF::m_outputSigmaFactor;
    using CEnSCF::m_padding;
    using CEnSCF::m_patchSize;
    using CEnSCF::m_patchSizes;
    using CEnSCF::m_peakValue;
    using CEnSCF::m_pos;
    using CEnSCF::m_rgb2id;
    using CEnSCF::m_roi;
    using CEnSCF::m_sampleAdded;
    using CEnSCF::m_sampleAddedLt;
    using CEnSCF::m_savedRect;
    using CEnSCF::m_scale;
    using CEnSCF::m_scaleFactors;
    using CEnSCF::m_scalePenalty;
    using CEnSCF::m_scaleSample;
    using CEnSCF::m_scaleStep;
    using CEnSCF::m_scaleWindow;
    using CEnSCF::m_sfDen;
    using CEnSCF::m_sfNum;
    using CEnSCF::m_sizeStep;
    using CEnSCF::m_stCfg;
    using CEnSCF::m_stTrackParam;
    using CEnSCF::m_sumKf;
    using CEnSCF::m_sumKfLt;
    using CEnSCF::m_sumTmpl;
    using CEnSCF::m_sumTmplLt;
    using CEnSCF::m_templSize;
    using CEnSCF::m_templateSize;
    using CEnSCF::m_tmpl;
    using CEnSCF::m_tmplLt;
    using CEnSCF::m_tmplLtSpectra;
    using CEnSCF::m_tmplSpectra;
    using CEnSCF::m_twoPi;
    using CEnSCF::m_updateCounter;
    using CEnSCF::m_useCN;
    using CEnSCF::m_useHog;
    using CEnSCF::m_windows;
    using CEnSCF::m_yf;
    using CEnSCF::m_ysf;
};
