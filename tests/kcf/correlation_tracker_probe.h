#pragma once
// Test access to CCorrelationTracker: its decisions, members and single steps.

#include "kcf/CorrelationTracker.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

// The tests run many programs side by side; the HOG maps and the results do not depend on the
// thread count, so every program starts on one thread and a test that compares thread counts
// sets them itself.
class CorrelationSingleThreadEnvironment : public testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(1); }
};
inline testing::Environment* const g_correlationSingleThread =
    testing::AddGlobalTestEnvironment(new CorrelationSingleThreadEnvironment);

class CorrelationProbe : public CCorrelationTracker {
public:
    using CCorrelationTracker::chooseScale;
    using CCorrelationTracker::holdsTarget;
    using CCorrelationTracker::isLoss;
    using CCorrelationTracker::pullsToFirstFrame;
    using CCorrelationTracker::staysLost;
    using CCorrelationTracker::trainsCurrentModel;
    using CCorrelationTracker::trainsFirstFrameModel;

    using CCorrelationTracker::detectSpectra;
    using CCorrelationTracker::spectraOf;

    using CCorrelationTracker::m_alphaSpectrum;
    using CCorrelationTracker::m_alphaSpectrumT0;
    using CCorrelationTracker::m_currentSpectra;
    using CCorrelationTracker::m_featureFunc;
    using CCorrelationTracker::m_firstFrameSpectra;
    using CCorrelationTracker::m_labelSpectrum;
    using CCorrelationTracker::m_lambda;
    using CCorrelationTracker::m_lastRect;
    using CCorrelationTracker::m_patchSize;
    using CCorrelationTracker::m_roi;
    using CCorrelationTracker::m_scale;
    using CCorrelationTracker::m_template;
    using CCorrelationTracker::m_templateSide;
    using CCorrelationTracker::m_templateSize;
    using CCorrelationTracker::m_templateT0;
    using CCorrelationTracker::m_useColourNames;
    using CCorrelationTracker::m_window;
};

// The largest difference between two spectra of one layout, relative to the largest value.
inline double relativeSpectraDifference(const HalfSpectra& a, const HalfSpectra& b) {
    double difference = 0.0;
    double largest = 0.0;
    for (size_t i = 0; i < b.re.size(); ++i) {
        const double re = b.re[i];
        const double im = b.im[i];
        difference = std::max({difference, std::abs(a.re[i] - re), std::abs(a.im[i] - im)});
        largest = std::max({largest, std::abs(re), std::abs(im)});
    }
    return difference / largest;
}
