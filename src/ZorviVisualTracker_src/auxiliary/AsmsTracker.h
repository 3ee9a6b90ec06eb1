#pragma once
// The colour mean-shift tracker behind the calling contract of the facade's trackers.
//
// init takes the first frame and box; processFrame tracks one frame, writes the new box and
// returns its size relative to the box given to init, (height / initial height + width /
// initial width) / 2: 1.0 for an unchanged size, not bounded by 1. The facade uses that value
// as both the confidence and the scale of the step.
//
// The tracker never declares a loss while it tracks. It returns 0 when it cannot track at all:
// before init, after an init whose box had no area inside the frame or whose frame was not
// 8-bit B, G, R (the box becomes all zero), and on a frame of another size or type than the
// first one (the box stays where the last step put it).

#include "auxiliary/colotracker.h"

#include <opencv2/core.hpp>

class CAsmsTracker : public ColorTracker {
public:
    CAsmsTracker();

    virtual void init(const cv::Mat& frame, const cv::Rect& box);
    // Has no effect: the tracker relocates only by itself.
    virtual void update(const cv::Mat& frame, const cv::Rect& box);
    // The box argument is only written: every step starts from the box of the previous one.
    virtual float processFrame(const cv::Mat& frame, cv::Rect& box);

    // The value the last processFrame returned; 1 right after an init that built a model, 0
    // before any init.
    float getScale() const;

private:
    float m_scale;
    int m_initialWidth;
    int m_initialHeight;
};
