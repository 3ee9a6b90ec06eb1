#pragma once
// What a client of libzorvivts links against: the tracker interface, its method numbers and
// the two factory functions. Create a tracker with fnCreateZorviVisTracker, initialise it on
// the first frame with init, call processRGBFrame (or processGrayFrame) once per later frame,
// and hand it back with fnReleaseZorviVisTracker.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

#define ZORVI_EXPORT __attribute__((visibility("default")))

// The per-frame method of a tracker. Methods 5 to 7 combine two trackers.
enum TrackMethod : int {
    KCF = 1,     // correlation-filter tracker
    DT = 2,      // Haar-feature detector tracker
    FT = 3,      // keypoint consensus tracker
    ASMS = 4,    // colour mean-shift tracker
    KCF_DT = 5,  // correlation tracker, the detector searching after a loss
    KCF_FT = 6,  // correlation tracker with the keypoint tracker
    DT_FT = 7,   // detector and keypoint trackers fused
};

class IZorviVisTracker {
public:
    // First frame: builds the models of the trackers the selected method uses around the box
    // (only read); the correlation tracker for KCF, KCF_DT, KCF_FT and any value outside 1..7.
    // An empty frame, a frame that is not 8-bit with 1, 3 or 4 channels, or a box without
    // pixels in the frame builds nothing.
    virtual void init(cv::Mat& frame, cv::Rect& box) = 0;
    // Tracks one 8-bit BGR frame: writes the new box and returns the confidence; a lost
    // target gives the box (0, 0, 0, 0) and confidence 0. It runs the routine of the method
    // selected last in the process (see SetTrackMethod) as long as this tracker's last init
    // built the trackers that routine uses; otherwise, and for a frame init could not use,
    // it reports a loss without touching any tracker.
    virtual float processRGBFrame(cv::Mat& frame, cv::Rect& box) = 0;
    // Keypoint method only (FT): writes the rotated box; 0 for any other method.
    virtual float processRGBFrame(cv::Mat& frame, cv::RotatedRect& box) = 0;
    // As processRGBFrame, for an 8-bit gray frame.
    virtual float processGrayFrame(cv::Mat& frame, cv::Rect& box) = 0;
    // Draws the boxes and keypoints of the running method into the image.
    virtual void display(cv::Mat& image) = 0;
    // Writes the running method's scale (and keypoint count and rotation) into the image.
    virtual void drawScale(cv::Mat& image) = 0;
    // Selects the method of every tracker of the process, at any time; constructing a tracker
    // selects its own (KCF or ASMS). A value outside 1..7 is stored and reported by
    // GetTrackMethod while frames keep running the previous method. After a switch, frames
    // track on as long as the last init built the trackers of the new method (KCF after
    // KCF_DT, for instance); call init again for a method whose trackers it did not build.
    virtual void SetTrackMethod(TrackMethod method) = 0;
    virtual TrackMethod GetTrackMethod() const = 0;
    // Weight of the newest box when the fused method (DT_FT) blends two boxes.
    virtual void SetUpdateRate(float rate) = 0;
    virtual float GetUpdateRate() const = 0;
    // Moves the trackers to a box between two frames.
    virtual void SetTrackRect(cv::Rect& box) = 0;
    // Converts a packed YUY2 frame (two bytes per pixel, one element per pixel) and an NV12
    // frame (8-bit, one channel, luma rows then the half-height chroma rows) through the
    // table g_YUV2RGB_LUT into an 8-bit three-channel destination of the frame's size.
    virtual void ftYUV2RGB_YUY2(cv::Mat& destination, const cv::Mat& source) = 0;
    virtual void ftYUV2RGB_NV12(cv::Mat& destination, const cv::Mat& source) = 0;
    // Copies the correlation tracker's six peak thresholds in and out.
    virtual void SetTrackParam(stCFTrackParam* param) = 0;
    virtual void GetTrackParam(stCFTrackParam* param) = 0;

protected:
    // Destroy a tracker only through fnReleaseZorviVisTracker.
    ~IZorviVisTracker() = default;
};

// Creates a tracker running ASMS when given ASMS, KCF for any other value. Never null.
ZORVI_EXPORT IZorviVisTracker* fnCreateZorviVisTracker(TrackMethod method);
// Destroys the tracker *tracker points at and sets *tracker to null; null does nothing.
ZORVI_EXPORT void fnReleaseZorviVisTracker(IZorviVisTracker** tracker);

// Colour table of the YUV converters, indexed by Y * 65536 + U * 256 + V; each entry is copied
// unchanged into the destination pixel. The library never writes it: fill it before converting.
extern ZORVI_EXPORT unsigned char g_YUV2RGB_LUT[16777216][3];
