#pragma once
// Test access to KCFTracker: its parameters (which only constructors set, so the tests set them
// on a probe right after construction), its model and geometry, and its single steps.

#include "kcf/kcftracker.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

// The HOG maps of a 104-pixel template gain nothing from a thread team, and with the test
// processes running side by side a team per process only slows them; the maps do not depend on
// the thread count.
class KCFSingleThreadEnvironment : public testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(1); }
};
inline testing::Environment* const g_kcfSingleThread = testing::AddGlobalTestEnvironment(new KCFSingleThreadEnvironment);

class KCFProbe : public KCFTracker {
public:
    using KCFTracker::hasModel;
    using KCFTracker::labHistograms;
    using KCFTracker::templatePatch;
    using KCFTracker::writeBox;

    using KCFTracker::m_alphaSpectrum;
    using KCFTracker::m_cellSize;
    using KCFTracker::m_labCentroids;
    using KCFTracker::m_labelSpectrum;
    using KCFTracker::m_learningRate;
    using KCFTracker::m_padding;
    using KCFTracker::m_patchSize;
    using KCFTracker::m_peakValue;
    using KCFTracker::m_roi;
    using KCFTracker::m_scale;
    using KCFTracker::m_scaleStep;
    using KCFTracker::m_scaleWeight;
    using KCFTracker::m_template;
    using KCFTracker::m_templateAlign;
    using KCFTracker::m_templateSide;
    using KCFTracker::m_templateSize;
    using KCFTracker::m_useHog;
    using KCFTracker::m_useLab;
    using KCFTracker::m_window;
};

// The frame size of the tests' textured frames (support/test_matrices.h).
inline const cv::Size kKcfFrameSize{320, 240};
