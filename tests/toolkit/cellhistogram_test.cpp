/*
 * Checks when CellHistogram accepts a set of features, cells and model, and how it blends two
 * response maps. The first test walks a table of argument sets through fits; the second merges two
 * small maps at two factors.
 */
#include "toolkit/cellhistogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CellHistogram, FeaturesFitOnlyWithAColumnPerCellAndTheModelsRows) {
    const cv::Mat features = cv::Mat::ones(2, 3, CV_32F);
    const cv::Mat model = cv::Mat::zeros(2, 1, CV_32F);
    const struct {
        const char* what;
        cv::Mat features;
        // Column indices into features: with three columns, 0 to 2 are inside and 3 is not.
        std::vector<int> cells;
        cv::Mat model;
        // When true the old model is not blended in, so its row count need not match; the features
        // must still be valid.
        bool replace;
        bool fits;
    } cases[] = {
        {"every cell inside", features, {0, 2}, model, false, true},
        {"no cells", features, {}, model, false, true},
        {"a cell past the last column", features, {0, 3}, model, false, false},
        {"a negative cell", features, {-1}, model, false, false},
        {"empty features", cv::Mat(), {}, model, true, false},
        {"double features", cv::Mat::ones(2, 3, CV_64F), {0}, model, true, false},
        {"two-channel features", cv::Mat::ones(2, 3, CV_32FC2), {0}, model, true, false},
        {"rows unlike the model's", cv::Mat::ones(3, 3, CV_32F), {0}, model, false, false},
        {"rows unlike the model's, replaced", cv::Mat::ones(3, 3, CV_32F), {0}, model, true, true},
        {"blend without a model", features, {0}, cv::Mat(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CellHistogram::fits(c.features, c.cells, c.model, c.replace), c.fits) << c.what;
    }
}

TEST(CellHistogram, MergeWeighsTheLikelihoodByTheFactor) {
    const cv::Mat response = (cv::Mat_<float>(1, 2) << 1.0f, 0.5f);
    const cv::Mat likelihood = (cv::Mat_<float>(1, 2) << 0.0f, 1.0f);
    cv::Mat merged;
    CellHistogram::merge(response, likelihood, 0.0f, merged);
    EXPECT_EQ(cv::norm(merged, response, cv::NORM_INF), 0.0);
    CellHistogram::merge(response, likelihood, 0.25f, merged);
    // 0.75 * 1 + 0.25 * 0 = 0.75, and for the second value 0.75 * 0.5 + 0.25 * 1 = 0.625.
    EXPECT_FLOAT_EQ(merged.at<float>(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(merged.at<float>(0, 1), 0.625f);
}

}  // namespace
