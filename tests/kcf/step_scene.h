#pragma once
// The scene of the KCF trackers' worked-step tests: a small textured frame, the box the
// trackers start from, and the scene moved and zoomed about that box.

#include "support/test_matrices.h"
#include "support/worked_steps.h"

#include <opencv2/core.hpp>

namespace kcf_step_scene {

const cv::Size kFrameSize(96, 72);
const cv::Rect kBox(38, 26, 20, 20);

// The scene moved by (dx, dy) pixels and zoomed by zoom about the box's centre.
inline cv::Mat sceneFrame(float dx = 0.0f, float dy = 0.0f, float zoom = 1.0f) {
    static const cv::Mat scene = texturedFrame(kFrameSize, 5);
    return zorvi_test::movedScene(scene, {kBox.x + kBox.width * 0.5f, kBox.y + kBox.height * 0.5f}, dx, dy, zoom);
}

}  // namespace kcf_step_scene
