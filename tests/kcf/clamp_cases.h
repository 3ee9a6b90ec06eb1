#pragma once
// The clamp cases that KCFTracker and CCorrelationTracker share: a box that left the frame is
// brought back before the detection, and a move that takes the box out is undone to the frame's
// edge. The box is 64 x 48 on a 320 x 240 frame: its scale is 160 / 96, so a cell moves it by
// 4 x 160 / 96 pixels.

#include <opencv2/core.hpp>

#include <vector>

namespace kcf_clamp_cases {

const cv::Size kFrameSize(320, 240);

struct ClampCase {
    const char* name;
    cv::Rect_<float> start;  // the box the step starts from
    cv::Point offset;        // the displacement the step finds, in cells
    cv::Rect_<float> end;
};

inline std::vector<ClampCase> clampCases() {
    return {
        // x + width <= 0: x = 1 - width (unclamped, the move would end at 2 - width).
        {"leftOfTheFrame", {-100, 90, 64, 48}, {0, 0}, {1 - 64, 90, 64, 48}},
        // y >= rows - 1: y = rows - 2 (unclamped, rows - 1).
        {"belowTheFrame", {120, 300, 64, 48}, {0, 0}, {120, 238, 64, 48}},
        // -60 - 6.67 leaves x + width <= 0: x = 2 - width.
        {"movedOutLeft", {-60, 90, 64, 48}, {-1, 0}, {2 - 64, 90, 64, 48}},
        // 236 + 6.67 >= rows - 1: y = rows - 1.
        {"movedOutBelow", {120, 236, 64, 48}, {0, 1}, {120, 239, 64, 48}},
    };
}

}  // namespace kcf_clamp_cases
