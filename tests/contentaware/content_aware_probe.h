#pragma once
// Test access to CContentAwareTracker: its members, its decisions on the peaks and its steps.
// Its output is a line per step and frame, so the tests keep standard output quiet where they
// do not read it.

#include "contentaware/ContentAwareTracker.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <iostream>
#include <string>

// The HOG of a 104-pixel patch gains nothing from a thread team, and many test processes run
// side by side; the maps do not depend on the thread count.
class ContentAwareSingleThreadEnvironment : public testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(1); }
};
inline testing::Environment* const g_contentAwareSingleThread =
    testing::AddGlobalTestEnvironment(new ContentAwareSingleThreadEnvironment);

class ContentAwareProbe : public CContentAwareTracker {
public:
    using CContentAwareTracker::Detection;
    using CContentAwareTracker::LossDecision;
    using CContentAwareTracker::ScaleCandidates;
    using CContentAwareTracker::StepVerdict;

    using CContentAwareTracker::bestWindow;
    using CContentAwareTracker::clampAfterMove;
    using CContentAwareTracker::clampBeforeDetection;
    using CContentAwareTracker::searchWindow;
    using CContentAwareTracker::chooseScale;
    using CContentAwareTracker::decideLoss;
    using CContentAwareTracker::learnsCurrentModel;
    using CContentAwareTracker::learnsFirstFrameModel;
    using CContentAwareTracker::redetectionSucceeds;
    using CContentAwareTracker::verificationFails;

    using CContentAwareTracker::m_alphaSpectrum;
    using CContentAwareTracker::m_alphaSpectrumT0;
    using CContentAwareTracker::m_bgHistNorm;
    using CContentAwareTracker::m_CH_Table;
    using CContentAwareTracker::m_cellMapCols;
    using CContentAwareTracker::m_cellMapRows;
    using CContentAwareTracker::m_correlationStatus;
    using CContentAwareTracker::m_featureMapFunc;
    using CContentAwareTracker::m_fgHistNorm;
    using CContentAwareTracker::m_hasSamples;
    using CContentAwareTracker::m_hasSamplesT0;
    using CContentAwareTracker::m_initScale;
    using CContentAwareTracker::m_labelSpectrum;
    using CContentAwareTracker::m_lastRect;
    using CContentAwareTracker::m_mergeFactor;
    using CContentAwareTracker::m_patchSize;
    using CContentAwareTracker::m_redetectGrids;
    using CContentAwareTracker::m_roi;
    using CContentAwareTracker::m_sampleCount;
    using CContentAwareTracker::m_sampleCountT0;
    using CContentAwareTracker::m_scale;
    using CContentAwareTracker::m_scaleStep;
    using CContentAwareTracker::m_template;
    using CContentAwareTracker::m_templateSize;
    using CContentAwareTracker::m_templateT0;
    using CContentAwareTracker::m_useHog;
    using CContentAwareTracker::m_window;
};

// A cluttered colour frame, the same for a seed.
inline cv::Mat clutteredFrame(cv::Size size, unsigned seed, int type = CV_8UC3) {
    cv::Mat frame(size, type);
    cv::RNG rng(seed);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Standard output held back for the life of the object (the tracker prints on every step) and
// dropped, unless a check failed meanwhile: googletest reports there too.
class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() {
        const std::string out = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure()) std::cerr << out;
    }
};
