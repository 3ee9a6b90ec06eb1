#pragma once
// Correlation-filter arithmetic written out plainly, for tests that work out a tracker's models
// and responses on their own: one OpenCV complex transform per channel, nothing kept between
// calls.

#include <opencv2/core.hpp>

namespace zorvi_test {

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
