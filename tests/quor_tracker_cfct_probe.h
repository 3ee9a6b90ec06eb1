#pragma once
// Test access to the state of CQuorTracker_CFCT: the tests look at the members the tracker
// keeps (grids, windows, models, sums, geometry) and drive its single steps.

#include "QuorTracker_CFCT.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <vector>

// The HOG maps of a 112 x 112 patch gain nothing from a thread team, and with the test
// processes running side by side a full team per process multiplies the run time many times
// over. The maps do not depend on the thread count, so the tests run them on one thread.
class CFCTSingleThreadEnvironment : public testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(1); }
};
inline testing::Environment* const g_cfctSingleThread =
    testing::AddGlobalTestEnvironment(new CFCTSingleThreadEnvironment);

class CFCTProbe : public CQuorTracker_CFCT {
public:
    explicit CFCTProbe(const stEnCF_Cfg* cfg = nullptr) : CQuorTracker_CFCT(cfg) {}

    using CQuorTracker_CFCT::applyScaleStep;
    using CQuorTracker_CFCT::chooseScaleStep;
    using CQuorTracker_CFCT::declareLoss;
    using CQuorTracker_CFCT::finishScaleSearch;
    using CQuorTracker_CFCT::isLost;
    using CQuorTracker_CFCT::learnFrame;
    using CQuorTracker_CFCT::peakDisplacement;
    using CQuorTracker_CFCT::refreshLongTermSpectra;
    using CQuorTracker_CFCT::restartBox;
    using CQuorTracker_CFCT::writeBox;

    using CQuorTracker_CFCT::m_bCH_Table_Inited;
    using CQuorTracker_CFCT::m_CH_Table;
    using CQuorTracker_CFCT::s_nCounts;

    using CQuorTracker_CFCT::m_bCorrelationStatus;
    using CQuorTracker_CFCT::m_bgCells;
    using CQuorTracker_CFCT::m_bgHist;
    using CQuorTracker_CFCT::m_bgHistNorm;
    using CQuorTracker_CFCT::m_bLtSampled;
    using CQuorTracker_CFCT::m_bStSampled;
    using CQuorTracker_CFCT::m_cnWeight;
    using CQuorTracker_CFCT::m_curPatchSize;
    using CQuorTracker_CFCT::m_featureFuncs;
    using CQuorTracker_CFCT::m_fgCells;
    using CQuorTracker_CFCT::m_fgHist;
    using CQuorTracker_CFCT::m_fgHistNorm;
    using CQuorTracker_CFCT::m_initScale;
    using CQuorTracker_CFCT::m_lambdaSpectra;
    using CQuorTracker_CFCT::m_lastGoodRect;
    using CQuorTracker_CFCT::m_learningRates;
    using CQuorTracker_CFCT::m_ltModelX;
    using CQuorTracker_CFCT::m_ltSumX;
    using CQuorTracker_CFCT::m_modelAlphaf;
    using CQuorTracker_CFCT::m_modelX;
    using CQuorTracker_CFCT::m_nCNIndex;
    using CQuorTracker_CFCT::m_nDeepIndex;
    using CQuorTracker_CFCT::m_nHogIndex;
    using CQuorTracker_CFCT::m_nSampleFrames;
    using CQuorTracker_CFCT::m_outputSigmaFactor;
    using CQuorTracker_CFCT::m_padding;
    using CQuorTracker_CFCT::m_patchSizes;
    using CQuorTracker_CFCT::m_roi;
    using CQuorTracker_CFCT::m_scale;
    using CQuorTracker_CFCT::m_scProbs;
    using CQuorTracker_CFCT::m_stCfg;
    using CQuorTracker_CFCT::m_stSumKf;
    using CQuorTracker_CFCT::m_stSumX;
    using CQuorTracker_CFCT::m_targetCentre;
    using CQuorTracker_CFCT::m_targetSize;
    using CQuorTracker_CFCT::m_tmplSize;
    using CQuorTracker_CFCT::m_windows;
    using CQuorTracker_CFCT::m_yf;
};
