#pragma once
// Forward transforms of many real planes of one size at once, and channel-summed correlations
// of such transforms, for the correlation trackers' linear kernels.
//
// The planes are real, so only columns 0 .. cols / 2 of each spectrum are kept (the rest mirror
// them), frequency by frequency with the channels side by side: [(u * half + v) * stride + c].

#include <opencv2/core.hpp>

#include <vector>

struct HalfSpectra {
    int rows = 0;
    int cols = 0;
    int half = 0;    // cols / 2 + 1
    int stride = 0;  // channel count, padded
    std::vector<float> re;
    std::vector<float> im;
};

// Transforms the planes of one list (CV_32F, all of one size). It keeps the angle tables of the
// last size and its working memory from call to call, so it is not to be shared between threads
// running at once: give each thread its own.
class HalfSpectraTransform {
public:
    HalfSpectra transform(const std::vector<cv::Mat>& planes);
    // The same into out, whose buffers are reused. No planes give empty spectra.
    void transform(const std::vector<cv::Mat>& planes, HalfSpectra& out);

private:
    void prepareTables(int rows, int cols);

    int m_rows = 0;
    int m_cols = 0;
    std::vector<float> m_rowCos, m_rowNegativeSin;  // [v * cols + x]; the sines negated
    std::vector<float> m_colCos, m_colSin;          // [u * rows + y]
    std::vector<float> m_scratch;
};

// Sum over the channels of first * conj(second), as a full CV_32FC2 spectrum of rows x cols;
// the columns past cols / 2 are filled from the mirrored half. Both must come from planes of one
// size and channel count.
cv::Mat correlateHalfSpectra(const HalfSpectra& first, const HalfSpectra& second);
