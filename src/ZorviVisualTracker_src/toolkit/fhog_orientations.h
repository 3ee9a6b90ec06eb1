#pragma once
// The per-pixel step of the HOG histograms: for every pixel, the gradient of the channel with
// the largest magnitude, as that magnitude and its contrast-sensitive orientation bin (0..17).
//
// The gradient components come in rows with the channels interleaved (dx[x * channels + c]).
// Runs of pixels go through SIMD lanes (AVX2 where the processor has it, else SSE2) with the
// same single-precision operations as the one-pixel rule, so every path gives the same results.

#include "toolkit/fhog_stages.h"

namespace fhog_stages {

// Gradient components of whole-number size, such as the differences of 8-bit pixels: the
// channel magnitudes then compare exactly as their squares do, which saves all but one
// square root per pixel.
enum class Gradients { Any, WholeNumbers };

// Magnitudes and bins of count pixels whose components start at dx and dy.
void strongestOrientations(const float* dx, const float* dy, int count, int channels, Gradients kind,
                           const TablesView& tables, Lanes lanes, float* magnitude, int* bin);

}  // namespace fhog_stages
