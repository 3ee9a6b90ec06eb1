#pragma once
// Test access to the state of CStapleTracker: the tests look at the areas, models and scale
// filter it keeps and drive its single steps.

#include "staple/StapleTracker.h"

#include <opencv2/core.hpp>

#include <cmath>

class StapleProbe : public CStapleTracker {
public:
    using CStapleTracker::estimateScale;
    using CStapleTracker::resizeAreasToTarget;
    using CStapleTracker::translationResponse;

    using CStapleTracker::m_area_resize_factor;
    using CStapleTracker::m_base_target_sz;
    using CStapleTracker::m_bg_area;
    using CStapleTracker::m_bg_hist;
    using CStapleTracker::m_box;
    using CStapleTracker::m_cf_den;
    using CStapleTracker::m_cf_num;
    using CStapleTracker::m_cf_response_size;
    using CStapleTracker::m_cf_window;
    using CStapleTracker::m_den_per_channel;
    using CStapleTracker::m_fg_area;
    using CStapleTracker::m_fg_hist;
    using CStapleTracker::m_gray_input;
    using CStapleTracker::m_init_target_sz;
    using CStapleTracker::m_label_spectrum;
    using CStapleTracker::m_max_scale_factor;
    using CStapleTracker::m_min_scale_factor;
    using CStapleTracker::m_norm_bg_area;
    using CStapleTracker::m_norm_delta_area;
    using CStapleTracker::m_norm_pwp_search_area;
    using CStapleTracker::m_norm_target_sz;
    using CStapleTracker::m_pos;
    using CStapleTracker::m_scale_den;
    using CStapleTracker::m_scale_factor;
    using CStapleTracker::m_scale_factors;
    using CStapleTracker::m_scale_label_spectrum;
    using CStapleTracker::m_scale_model_factor;
    using CStapleTracker::m_scale_model_sz;
    using CStapleTracker::m_scale_num;
    using CStapleTracker::m_scale_window;
    using CStapleTracker::m_target_sz;
};

// Whether every value of a float matrix (of any channel count) is finite.
inline bool allFinite(const cv::Mat& m) { return m.empty() || cv::checkRange(m); }
