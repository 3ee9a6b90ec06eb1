#pragma once
// Colour mean-shift tracker with one scale factor.
//
// At initialisation the tracker builds a kernel-weighted colour histogram of the target box
// (the target model) and a histogram of a ring of background around it. On every later frame a
// mean shift moves the box towards pixels whose colours are more typical of the target than of
// the background and adapts the box size; a noticeable size change is checked by a second mean
// shift on the previous frame, and a change that run does not confirm is pulled back towards
// the first size. The tracker never declares the target lost.
//
// Boxes are passed as corners x1, y1, x2, y2 with x2 = x1 + width and y2 = y1 + height. Frames
// are 8-bit B, G, R images of the size given to init_tracker; any other frame leaves the
// tracker where it was.

#include "auxiliary/histogram.h"
#include "auxiliary/region.h"

#include <opencv2/core.hpp>

class ColorTracker {
public:
    ColorTracker();

    // Copies the frame's three channels into the planes, when the frame is an 8-bit B, G, R
    // image of the planes' size; any other frame leaves the planes as they are.
    void preprocessImage(const cv::Mat& frame);
    // Kernel-weighted histogram of the box, both corners included; out stays cleared when the
    // box has no area or no pixel in the frame.
    void extractForegroundHistogram(int x1, int y1, int x2, int y2, Histogram& out) const;
    // Histogram of a ring around the box, as wide as half the box on every side and cut to the
    // frame; out stays cleared when the ring has no pixel.
    void extractBackgroundHistogram(int x1, int y1, int x2, int y2, Histogram& out) const;

    // Builds both models. The corners are clamped to the frame first; a box without area there,
    // an empty frame or one that is not 8-bit B, G, R leaves the tracker without a model.
    void init_tracker(const cv::Mat& frame, int x1, int y1, int x2, int y2);
    // Returns the box of the next frame; the caller deletes it. Without a model, or for a frame
    // that does not match the first one, the box of the last step comes back unchanged.
    BBox* track(const cv::Mat& frame, double x1, double y1, double x2, double y2);

    // Mean shift with one scale factor from the given box on the current planes: returns the
    // new centre and writes the scale factor (1 when nothing supports a change) and, when asked,
    // the number of iterations.
    cv::Point histMeanShiftIsotropicScale(double x1, double y1, double x2, double y2, double* scale,
                                          int* iterations = nullptr) const;
    // Mean shift of the centre alone, at a fixed size.
    cv::Point histMeanShift(double x1, double y1, double x2, double y2) const;
    // Mean shift with separate width and height factors; writes the new width and height.
    cv::Point histMeanShiftAnisotropicScale(double x1, double y1, double x2, double y2, double* width,
                                            double* height) const;

protected:
    // True once init_tracker has built a model from a box with area.
    bool hasModel() const;
    // True when the frame can be tracked on: 8-bit B, G, R, of the size of the first frame.
    bool acceptsFrame(const cv::Mat& frame) const;
    // The box size after a forward scale s, and after a backward run that found scale sb:
    // 30% of the measured change is taken; a change the backward run contradicts is pulled
    // towards the first size.
    static cv::Size2d smoothedSize(double width, double height, double s);
    cv::Size2d sizePulledTowardsAnchor(double width, double height, double s) const;

    BBox m_lastBox;
    cv::Mat m_planes[3];
    cv::Mat m_prevPlanes[3];
    Histogram m_targetHist;
    Histogram m_backgroundHist;
    double m_anchorWidth;
    double m_anchorHeight;
    double m_backgroundRatio;
    double m_ratioCorrectionLimit;
    double m_scaleCorrectionLimit;

private:
    struct PixelLists;
    struct MeanShiftScratch;
    struct WindowSums;

    void fillForegroundHistogram(const cv::Mat* planes, int x1, int y1, int x2, int y2, Histogram& out,
                                 PixelLists& lists) const;
    // Share of the target model on background-dominated colours; corners inside the planes.
    double backgroundRatio(int x1, int y1, int x2, int y2) const;
    // Sums of one mean-shift iteration over the ellipse of semi-axes rx, ry around the centre.
    WindowSums sumWindow(const cv::Mat* planes, cv::Point2d centre, double rx, double ry, double hw0, double hh0,
                         MeanShiftScratch& scratch) const;
    cv::Point2d isotropicMeanShift(const cv::Mat* planes, double x1, double y1, double x2, double y2, double* scale,
                                   int* iterations) const;
    void resetWithoutModel();
};
