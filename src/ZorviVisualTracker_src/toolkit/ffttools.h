#pragma once
// Fourier-domain helpers of the correlation trackers.
//
// Spectra are always OpenCV's full complex layout: CV_32FC2, channel 0 real, channel 1
// imaginary, the size of the spatial matrix. Matrices come in as headers that share the
// caller's buffer; every function returns a new matrix except where noted.

#include <opencv2/core.hpp>

namespace FFTTools {

// Forward transform, or with backwards the inverse scaled by 1 / (rows * cols). A one-channel
// input is made complex first; a two-channel input is transformed in the buffer it shares
// with the caller, so the caller's matrix holds the result too.
cv::Mat fftd(cv::Mat img, bool backwards = false);

// Swaps the quadrants in place; with an odd size the last row or column stays where it is.
void rearrange(cv::Mat& img);

// img becomes ln(1 + |img|), in place (float matrices only).
void normalizedLogTransform(cv::Mat& img);

cv::Mat real(cv::Mat img);
cv::Mat imag(cv::Mat img);
// |img| for one channel, the complex modulus for two, an empty matrix otherwise.
cv::Mat magnitude(cv::Mat img);

cv::Mat complexAdd(cv::Mat a, cv::Mat b);
// Element-wise a * b with no conjugation.
cv::Mat complexMultiplication(cv::Mat a, cv::Mat b);
// Element-wise a / b; no epsilon is added to the divisor.
cv::Mat complexDivision(cv::Mat a, cv::Mat b);

// A correlation filter's response: the real plane of the scaled inverse transform of
// filter * correlation (no conjugation), as a one-channel matrix.
cv::Mat filterResponse(const cv::Mat& filter, const cv::Mat& correlation);

}  // namespace FFTTools
