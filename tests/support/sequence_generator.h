#pragma once
// Deterministic moving-target sequences with exact ground truth, for end-to-end tests.
//
// A textured (or coloured) target is pasted over a cluttered background and moves along a
// path of keyframes: its centre, size and in-plane angle are interpolated linearly between
// them, so translation, scale change, rotation and passes partly out of the frame are all
// one description. The same spec and seed always give the same frames.

#include <opencv2/core.hpp>

#include <vector>

namespace zorvi_test {

// One point of the target's path; frames between two keyframes interpolate linearly.
struct Keyframe {
    int frame = 0;
    cv::Point2f centre;
    cv::Size2f size;
    float angleDeg = 0.0f;  // in-plane rotation, counter-clockwise as OpenCV's getRotationMatrix2D
};

enum class TargetLook {
    Textured,  // high-contrast blobs and edges in any colour: suits HOG, keypoints and detectors
    Coloured,  // warm reds and oranges over a cool (blue/green) background: suits colour histograms
};

struct SequenceSpec {
    cv::Size frameSize{320, 240};
    int frameCount = 60;
    std::vector<Keyframe> path;  // at least one; sorted by frame
    TargetLook look = TargetLook::Textured;
    bool gray = false;                // one-channel frames instead of BGR
    int hiddenFrom = -1;              // frames [hiddenFrom, hiddenTo) show no target at all
    int hiddenTo = -1;
    double noiseSigma = 2.0;          // per-frame sensor noise, in grey levels
    bool plainBackground = false;     // one flat grey instead of the cluttered background
    unsigned seed = 1;
};

struct GeneratedSequence {
    std::vector<cv::Mat> frames;            // CV_8UC3 (BGR) or CV_8UC1
    std::vector<cv::Rect2f> truth;          // axis-aligned box of the unrotated target; may reach outside
    std::vector<cv::RotatedRect> rotated;   // the target as drawn (centre, size, angle in degrees)
    std::vector<bool> visible;              // false inside the hidden range

    // Ground truth rounded to whole pixels, as a tracker's init expects it.
    cv::Rect truthRect(size_t frame) const;
};

GeneratedSequence generateSequence(const SequenceSpec& spec);

// Ready-made paths on a frameCount-frame sequence over a frame of the given size.
std::vector<Keyframe> translationPath(cv::Size frame, int frameCount, cv::Size2f targetSize);
std::vector<Keyframe> scalingPath(cv::Size frame, int frameCount, cv::Size2f targetSize, float endScale);
std::vector<Keyframe> partialExitPath(cv::Size frame, int frameCount, cv::Size2f targetSize);
std::vector<Keyframe> rotationPath(cv::Size frame, int frameCount, cv::Size2f targetSize, float endAngleDeg);

// The end-to-end tests' sequence: 60 frames of 320x240 along the path, in colour or gray.
SequenceSpec specWith(std::vector<Keyframe> path, bool gray = false);

}  // namespace zorvi_test
