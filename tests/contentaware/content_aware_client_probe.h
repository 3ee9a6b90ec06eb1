#pragma once
// Test access to the state that the client operations of CContentAwareTracker keep (background
// samples, sample sums, masks and histograms) beside what the tracker's own probe shows, and
// the small fixtures their tests share.

#include "content_aware_probe.h"

#include <opencv2/core.hpp>

class ContentAwareClientProbe : public ContentAwareProbe {
public:
    using CContentAwareTracker::fitsModel;
    using CContentAwareTracker::locatePeak;
    using CContentAwareTracker::searchPatch;

    using CContentAwareTracker::m_bgFeatures;
    using CContentAwareTracker::m_bgHistModel;
    using CContentAwareTracker::m_bgIndices;
    using CContentAwareTracker::m_bgMask;
    using CContentAwareTracker::m_cellFeatures;
    using CContentAwareTracker::m_contextWeight;
    using CContentAwareTracker::m_fgHistModel;
    using CContentAwareTracker::m_fgIndices;
    using CContentAwareTracker::m_fgMask;
    using CContentAwareTracker::m_kernelSigma;
    using CContentAwareTracker::m_kernelSum;
    using CContentAwareTracker::m_kernelSumT0;
    using CContentAwareTracker::m_modelCellLayout;
    using CContentAwareTracker::m_modelGrid;
    using CContentAwareTracker::m_sampleSum;
    using CContentAwareTracker::m_sampleSumT0;
    using CContentAwareTracker::m_useCN;
};

namespace content_aware_client {

// A uniform 8-bit image of the given colour (B, G, R or gray).
inline cv::Mat uniform(int rows, int cols, int type, const cv::Scalar& value) {
    return cv::Mat(rows, cols, type, value);
}

// Reproducible noise over the whole value range.
inline cv::Mat noise(int rows, int cols, int type, uint64_t seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

inline bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    if (a.size != b.size || a.type() != b.type()) return false;
    return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace content_aware_client
