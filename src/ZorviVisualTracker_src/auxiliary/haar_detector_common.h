#pragma once
// Pieces shared by the two Haar-feature detector trackers (CScaledDtTracker, CDetectTracker):
// the random feature draw, the feature sum on an integral image, the two box samplers, the
// Gaussian model update and the log-likelihood-ratio scoring.
//
// A model is four vectors with one entry per feature: mean, standard deviation, log normaliser
// -ln(sigma^2 + 1e-30) and inverse-variance term -1/(sigma^2 + 1e-30). The scoring reads only
// the mean and the two derived terms.

#include <opencv2/core.hpp>

#include <vector>

namespace HaarDetector {

// Replaces the feature set by featureCount features of 2 or 3 rectangles each, drawn for an
// area of the given size (rectangle count from uniform(minRects, maxRects), then per rectangle
// x, y, width, height and the sign, all as uniform doubles). Every rectangle is kept inside
// the area with at least 1x1 pixels, which only matters for areas under 8 pixels, where the
// draw bounds cross. Weights are +-1 / (width * height).
void drawFeatures(cv::RNG& rng, cv::Size area, double minRects, double maxRects, int featureCount,
                  std::vector<std::vector<cv::Rect>>& features,
                  std::vector<std::vector<float>>& weights);

// Weighted sum of the rectangle sums of one feature placed at offset, read from a 32-bit float
// integral image. Corners are clamped into the integral image, so a rectangle reaching outside
// contributes only its inside part.
float featureValue(const cv::Mat& integral, const std::vector<cv::Rect>& rects,
                   const std::vector<float>& weights, cv::Point offset);

// Boxes of the box's size whose top-left corners lie on the step grid, strictly closer than
// radius to the box's corner, with the corner in [0, cols - width - 2] x [0, rows - height - 2].
void sampleDisc(const cv::Mat& frame, const cv::Rect& box, float radius, int step,
                std::vector<cv::Rect>& out);

// Random boxes at distance innerRadius <= d < outerRadius: every position of the square of
// outerRadius is visited (one uniform draw each) and kept with probability count / positions.
void sampleRing(cv::RNG& rng, const cv::Mat& frame, const cv::Rect& box, float outerRadius,
                float innerRadius, int count, std::vector<cv::Rect>& out);

// The model learns the columns of a feature matrix (one row per feature, one entry per row in
// every vector); rate is the weight of the existing model. No columns: nothing is learned.
void learnModel(const cv::Mat& features, std::vector<float>& mu, std::vector<float>& sigma,
                std::vector<float>& logNorm, std::vector<float>& invVar, float rate);

// Read-only view of the terms of one model that the scoring needs.
struct ModelTerms {
    const std::vector<float>& mu;
    const std::vector<float>& logNorm;
    const std::vector<float>& invVar;
};

// Per column, the sum in feature order of max(floor, t_model) - max(floor, t_negative), with
// t = logNorm + invVar * (x - mu)^2.
std::vector<float> scoreColumns(const cv::Mat& features, const ModelTerms& model,
                                const ModelTerms& negative, float floor);

struct Best {
    float score;
    int index;
};
// The first largest score; the lowest float and index -1 for an empty list.
Best firstBest(const std::vector<float>& scores);

// Scores the columns with the positive and with the long-term model (both against the
// negative one) and prints "(long-term best, positive best)". The long-term model wins ties;
// the caller then copies it over its positive model.
struct LongTermChoice {
    Best best;
    bool longTermWon;
};
LongTermChoice chooseWithLongTerm(const cv::Mat& features, const ModelTerms& positive,
                                  const ModelTerms& longTerm, const ModelTerms& negative, float floor);

// A frame without pixels or a box without area gives nothing to describe.
bool hasPixelsAndArea(const cv::Mat& frame, const cv::Rect& box);

// Moves the box inside the frame, keeping its size: x < 0 to 0, x >= cols - width to
// cols - width - 1 (one pixel in, like the search grid), then y likewise. The keypoint
// tracker's reset clamps its box by the same rule.
void clampIntoFrame(const cv::Mat& frame, cv::Rect& box);

// The three loss lines on standard output.
void printDetectorFailed();

}  // namespace HaarDetector
