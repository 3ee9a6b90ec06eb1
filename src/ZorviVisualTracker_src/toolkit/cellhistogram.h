#pragma once
// Colour-cell histogram models of the correlation trackers: the mean feature column of the
// cells marked as foreground or background, learnt frame by frame, the scores of a cell
// against them, and the merge of the likelihood they give with a correlation response.
//
// Cell features are CV_32FC1 with one row per feature and one column per cell; a model is
// a CV_32FC1 column of one value per feature.

#include <opencv2/core.hpp>

#include <vector>

namespace CellHistogram {

// Whether every listed cell is a column of the features and the features are one-channel
// float with, unless the model is to be replaced, one row per entry of the model.
bool fits(const cv::Mat& features, const std::vector<int>& cells, const cv::Mat& model, bool replace);

// The model becomes the mean column of the listed cells (replace) or moves towards it,
// (1 - rate) * model + rate * mean. Without cells there is no mean: a replaced model
// becomes zero, a blended one keeps its value. The features must fit (see fits).
void update(const cv::Mat& features, const std::vector<int>& cells, bool replace, float rate, cv::Mat& model);

// Euclidean norm of the model, 0 for an empty one.
float norm(const cv::Mat& model);

// Per cell k (column k of the features), 1 x cells rows: fg[k] and bg[k] the dot products of
// the cell with the two models, energy[k] the cell's sum of squares. The models have one
// entry per feature row.
void scores(const cv::Mat& features, const cv::Mat& fgModel, const cv::Mat& bgModel, cv::Mat& fg, cv::Mat& bg,
            cv::Mat& energy);

// merged = (1 - factor) * response + factor * likelihood, for two maps of one size.
void merge(const cv::Mat& response, const cv::Mat& likelihood, float factor, cv::Mat& merged);

}  // namespace CellHistogram
