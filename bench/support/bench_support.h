// Helpers the benchmark programs share.
#pragma once

#include "support/sequence_generator.h"

#include <opencv2/core.hpp>

#include <vector>

namespace zorvi_bench {

// The resident set of this process in KiB (0 where /proc cannot tell): its growth over a run
// shows whether a tracker's memory stays flat.
long residentKilobytes();

// The frames of a sequence forwards, then backwards without repeating either end, so that a
// benchmark can loop over them without the motion ever jumping. The frames share the
// sequence's pixels.
std::vector<cv::Mat> pingPongFrames(const zorvi_test::GeneratedSequence& sequence);

}  // namespace zorvi_bench
