#pragma once
// Helpers of the tests that work a tracker's steps out on their own: the correlation-filter
// arithmetic written out plainly (one OpenCV complex transform per channel, nothing kept between
// calls), frames of a scene that moves, and the box as the trackers write it.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace zorvi_test {

// The scene moved by (dx, dy) pixels and zoomed by zoom about centre, its edges reflected.
inline cv::Mat movedScene(const cv::Mat& scene, cv::Point2f centre, float dx, float dy, float zoom = 1.0f) {
    const cv::Matx23f warp(zoom, 0, (1 - zoom) * centre.x + dx, 0, zoom, (1 - zoom) * centre.y + dy);
    cv::Mat frame;
    cv::warpAffine(scene, frame, warp, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return frame;
}

// A box as the trackers write it: each value to the nearest int, halves to even.
template <typename T>
cv::Rect nearestEvenBox(const cv::Rect_<T>& r) {
    auto nearest = [](T v) { return static_cast<int>(std::nearbyint(v)); };
    return cv::Rect(nearest(r.x), nearest(r.y), nearest(r.width), nearest(r.height));
}

// The largest difference between two matrices relative to the largest value of the second;
// matrices of other sizes or types differ infinitely, and an expected zero must be met exactly.
inline double relativeDifference(const cv::Mat& actual, const cv::Mat& expected) {
    if (actual.size() != expected.size() || actual.type() != expected.type()) return HUGE_VAL;
    const double scale = cv::norm(expected, cv::NORM_INF);
    const double difference = cv::norm(actual, expected, cv::NORM_INF);
    if (scale == 0.0) return difference == 0.0 ? 0.0 : HUGE_VAL;
    return difference / scale;
}

// The complex spectrum of a one-channel float grid.
inline cv::Mat complexSpectrum(const cv::Mat& grid) {
    cv::Mat spectrum;
    cv::dft(grid, spectrum, cv::DFT_COMPLEX_OUTPUT);
    return spectrum;
}

// The sum over the rows c of the feature matrices a and b, each row read as a grid of
// gridRows rows, of F(a_c) conj(F(b_c)): the spectrum of the linear kernel of a against b.
inline cv::Mat channelCorrelationSpectrum(const cv::Mat& a, const cv::Mat& b, int gridRows) {
    cv::Mat sum;
    for (int c = 0; c < a.rows; ++c) {
        cv::Mat product;
        cv::mulSpectrums(complexSpectrum(a.row(c).reshape(1, gridRows)), complexSpectrum(b.row(c).reshape(1, gridRows)),
                         product, 0, true);
        if (sum.empty()) {
            sum = product;
        } else {
            sum += product;
        }
    }
    return sum;
}

// The real plane of the scaled inverse transform of a complex spectrum.
inline cv::Mat realInverse(const cv::Mat& spectrum) {
    cv::Mat inverse;
    cv::dft(spectrum, inverse, cv::DFT_INVERSE | cv::DFT_SCALE);
    cv::Mat planes[2];
    cv::split(inverse, planes);
    return planes[0];
}

// The ridge-regression coefficients label / (kernel + lambda), lambda added to the real plane.
inline cv::Mat ridgeCoefficients(const cv::Mat& labelSpectrum, const cv::Mat& kernelSpectrum, float lambda) {
    cv::Mat k[2];
    cv::split(kernelSpectrum, k);
    k[0] += lambda;
    const cv::Mat power = k[0].mul(k[0]) + k[1].mul(k[1]);
    cv::Mat regularised;
    cv::merge(k, 2, regularised);
    cv::Mat numerator;
    cv::mulSpectrums(labelSpectrum, regularised, numerator, 0, true);
    cv::Mat n[2];
    cv::split(numerator, n);
    n[0] /= power;
    n[1] /= power;
    cv::Mat coefficients;
    cv::merge(n, 2, coefficients);
    return coefficients;
}

// The response of coefficients to a kernel spectrum: the real inverse of their product.
inline cv::Mat filterResponse(const cv::Mat& coefficients, const cv::Mat& kernelSpectrum) {
    cv::Mat product;
    cv::mulSpectrums(coefficients, kernelSpectrum, product, 0, false);
    return realInverse(product);
}

// Every row of a feature matrix, read as a grid of gridRows rows, circularly shifted by down
// rows and across columns.
inline cv::Mat shiftedChannels(const cv::Mat& features, int gridRows, int down, int across) {
    cv::Mat shifted(features.size(), features.type());
    const int cols = features.cols / gridRows;
    for (int c = 0; c < features.rows; ++c) {
        const cv::Mat in = features.row(c).reshape(1, gridRows);
        cv::Mat out = shifted.row(c).reshape(1, gridRows);
        for (int y = 0; y < gridRows; ++y) {
            for (int x = 0; x < cols; ++x) {
                out.at<float>((y + down % gridRows + gridRows) % gridRows, (x + across % cols + cols) % cols) =
                    in.at<float>(y, x);
            }
        }
    }
    return shifted;
}

}  // namespace zorvi_test
