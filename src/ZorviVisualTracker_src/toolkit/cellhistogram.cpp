/*
 * Learns mean feature columns for two groups of cells and scores cells against them. Callers check
 * a cell list with fits first, because update reads the feature rows at those indices without
 * bounds checks. scores then compares each cell with both models in one pass, and merge blends a
 * likelihood map into a correlation response. The models live with the caller; nothing is kept
 * here between calls.
 */
#include "toolkit/cellhistogram.h"

#include <algorithm>

namespace CellHistogram {

namespace {

// Per-row mean of the features over the listed cells (the list is not empty).
void cellMean(const cv::Mat& features, const std::vector<int>& cells, cv::Mat& mean) {
    mean.create(features.rows, 1, CV_32F);
    const float inverseCount = 1.0f / static_cast<float>(cells.size());
    for (int c = 0; c < features.rows; ++c) {
        const float* row = features.ptr<float>(c);
        float sum = 0.0f;
        for (int cell : cells) sum += row[cell];
        mean.at<float>(c, 0) = sum * inverseCount;
    }
}

}  // namespace

bool fits(const cv::Mat& features, const std::vector<int>& cells, const cv::Mat& model, bool replace) {
    if (features.empty() || features.type() != CV_32FC1) return false;
    // A replaced model takes its row count from the features, so the old one may be empty or of
    // another size; a blend needs equal rows.
    if (!replace && features.rows != model.rows) return false;
    return std::all_of(cells.begin(), cells.end(), [&](int cell) { return cell >= 0 && cell < features.cols; });
}

void update(const cv::Mat& features, const std::vector<int>& cells, bool replace, float rate, cv::Mat& model) {
    if (cells.empty()) {
        if (replace) model = cv::Mat::zeros(features.rows, 1, CV_32F);
        return;
    }
    cv::Mat mean;
    cellMean(features, cells, mean);
    if (replace) {
        model = mean;
    } else {
        // With rate 0.1, a model entry of 0.5 and a mean of 1.0 give 0.9 * 0.5 + 0.1 * 1.0 = 0.55.
        model = (1.0f - rate) * model + rate * mean;
    }
}

float norm(const cv::Mat& model) {
    return static_cast<float>(cv::norm(model, cv::NORM_L2));
}

void scores(const cv::Mat& features, const cv::Mat& fgModel, const cv::Mat& bgModel, cv::Mat& fg, cv::Mat& bg,
            cv::Mat& energy) {
    CV_Assert(features.type() == CV_32F && features.rows == fgModel.rows && features.rows == bgModel.rows);
    fg = cv::Mat::zeros(1, features.cols, CV_32F);
    bg = cv::Mat::zeros(1, features.cols, CV_32F);
    energy = cv::Mat::zeros(1, features.cols, CV_32F);
    float* f = fg.ptr<float>();
    float* b = bg.ptr<float>();
    float* s = energy.ptr<float>();
    // One feature row at a time adds its share to every cell, which reads memory in sequence; the
    // sums are complete only after the last row.
    for (int c = 0; c < features.rows; ++c) {
        const float* x = features.ptr<float>(c);
        const float fgWeight = fgModel.at<float>(c, 0);
        const float bgWeight = bgModel.at<float>(c, 0);
        for (int k = 0; k < features.cols; ++k) {
            f[k] += fgWeight * x[k];
            b[k] += bgWeight * x[k];
            s[k] += x[k] * x[k];
        }
    }
}

void merge(const cv::Mat& response, const cv::Mat& likelihood, float factor, cv::Mat& merged) {
    merged = (1.0f - factor) * response + factor * likelihood;
}

}  // namespace CellHistogram
