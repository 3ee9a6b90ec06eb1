#pragma once
// Matrix helpers of the tracker tests: seeded random matrices and frames, deep copies of model
// lists and their exact comparison.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// A matrix of uniform random values in [lo, hi), the same for the same seed.
inline cv::Mat randomMat(int rows, int cols, int type, unsigned seed, double lo = 0.0, double hi = 1.0) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(lo), cv::Scalar::all(hi));
    return m;
}

// Deep copies of a list of matrices, to compare a model before and after a call.
inline std::vector<cv::Mat> cloneAll(const std::vector<cv::Mat>& list) {
    std::vector<cv::Mat> copies;
    for (const cv::Mat& m : list) copies.push_back(m.clone());
    return copies;
}

inline bool sameMats(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size() || a[i].type() != b[i].type()) return false;
        if (cv::norm(a[i], b[i], cv::NORM_INF) != 0.0) return false;
    }
    return true;
}

// The gray and the four-channel forms of a colour frame, for tests that change the kind of frame.
inline cv::Mat grayOf(const cv::Mat& frame) {
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

inline cv::Mat bgraOf(const cv::Mat& frame) {
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// A blurred random colour frame: texture everywhere, the same for the same seed.
inline cv::Mat texturedFrame(cv::Size size, unsigned seed) {
    cv::Mat frame;
    cv::GaussianBlur(randomMat(size.height, size.width, CV_8UC3, seed, 0, 256), frame, cv::Size(0, 0), 1.5);
    return frame;
}
