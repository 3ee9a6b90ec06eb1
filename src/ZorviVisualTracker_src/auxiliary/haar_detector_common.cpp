/*
 * Proposes candidate boxes, measures Haar-like features on them and scores the results against
 * Gaussian models. drawFeatures fixes the rectangles, the samplers list boxes, and featureValue
 * gives one number per feature and box. Arranged as a matrix with a row per feature and a column
 * per box, these numbers feed learnModel, which updates a model, and scoreColumns, whose best
 * column firstBest picks. Nothing is stored here: models, features and the random generator belong
 * to the caller, and the generator's state carries over from call to call.
 */
#include "auxiliary/haar_detector_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace HaarDetector {
namespace {

// Inclusive range of top-left coordinates on one axis; empty when first > last. Computed in
// 64 bits so that boxes far outside the frame cannot overflow.
struct PositionRange {
    long long first;
    long long last;
    bool empty() const { return first > last; }
    long long count() const { return last - first + 1; }
};

// For corner 75, radius 10, frame extent 100 and box extent 20 the range is 65 to 78, cut by the
// far edge. A box that leaves no room gives a last below 0 and so an empty range.
PositionRange positionRange(int corner, int radius, int frameExtent, int boxExtent) {
    // The last position keeps the box two pixels short of the frame's far edge.
    return {std::max<long long>(0, static_cast<long long>(corner) - radius),
            std::min<long long>(static_cast<long long>(corner) + radius,
                                static_cast<long long>(frameExtent) - boxExtent - 2)};
}

float squaredDistance(const cv::Rect& box, long long row, long long col) {
    const long long dy = box.y - row;
    const long long dx = box.x - col;
    return static_cast<float>(dy * dy + dx * dx);
}

// Twice the Gaussian log density without its constant. invVar is already negative, so the squared
// term is added, not subtracted.
float logLikelihood(const ModelTerms& model, int feature, float x) {
    const float d = x - model.mu[feature];
    return model.logNorm[feature] + model.invVar[feature] * (d * d);
}

}  // namespace

void drawFeatures(cv::RNG& rng, cv::Size area, double minRects, double maxRects, int featureCount,
                  std::vector<std::vector<cv::Rect>>& features,
                  std::vector<std::vector<float>>& weights) {
    features.assign(featureCount, {});
    weights.assign(featureCount, {});
    const double areaWidth = area.width;
    const double areaHeight = area.height;
    for (int f = 0; f < featureCount; ++f) {
        // The upper bound is exclusive, so bounds 2 and 4 give 2 or 3 rectangles with equal
        // chance.
        const int rectCount = cvFloor(rng.uniform(minRects, maxRects));
        for (int k = 0; k < rectCount; ++k) {
            // The draw order is part of the tracker's reproducibility: keep it.
            int x = cvFloor(rng.uniform(2.0, areaWidth - 6));
            int y = cvFloor(rng.uniform(2.0, areaHeight - 6));
            // The bound depends on the x just drawn: in an area 20 wide, x is at most 13, and then
            // width is at most 4, which ends the rectangle at 17.
            int width = cvCeil(rng.uniform(2.0, areaWidth - x - 3));
            int height = cvCeil(rng.uniform(2.0, areaHeight - y - 3));
            const bool negative = cvFloor(rng.uniform(0.0, 2.0)) == 1;

            // x and y are clamped before width and height because the size limits use the clamped
            // corner. Clamping draws nothing, so it leaves the random sequence alone.
            x = std::clamp(x, 0, std::max(0, area.width - 1));
            y = std::clamp(y, 0, std::max(0, area.height - 1));
            width = std::clamp(width, 1, std::max(1, area.width - x));
            height = std::clamp(height, 1, std::max(1, area.height - y));

            features[f].emplace_back(x, y, width, height);
            // Dividing by the area makes each rectangle contribute plus or minus its mean pixel
            // value, so large rectangles do not outweigh small ones: a 4x5 rectangle over constant
            // 10 sums to 200 and adds 10.
            weights[f].push_back((negative ? -1.0f : 1.0f) / width / height);
        }
    }
}

float featureValue(const cv::Mat& integral, const std::vector<cv::Rect>& rects,
                   const std::vector<float>& weights, cv::Point offset) {
    const int lastCol = integral.cols - 1;
    const int lastRow = integral.rows - 1;
    float sum = 0.0f;
    for (size_t k = 0; k < rects.size(); ++k) {
        const cv::Rect& r = rects[k];
        // Each corner is clamped on its own, so a rectangle wholly outside collapses to zero width
        // or height and adds 0.
        const int left = std::clamp(offset.x + r.x, 0, lastCol);
        const int right = std::clamp(offset.x + r.x + r.width, 0, lastCol);
        const float* top = integral.ptr<float>(std::clamp(offset.y + r.y, 0, lastRow));
        const float* bottom = integral.ptr<float>(std::clamp(offset.y + r.y + r.height, 0, lastRow));
        sum += weights[k] * (top[left] + bottom[right] - top[right] - bottom[left]);
    }
    return sum;
}

void sampleDisc(const cv::Mat& frame, const cv::Rect& box, float radius, int step,
                std::vector<cv::Rect>& out) {
    out.clear();
    // Truncation loses no position: offsets are whole numbers and must be strictly below radius.
    // With radius 4.5, offset 5 would fail anyway.
    const int r = static_cast<int>(radius);
    const PositionRange rows = positionRange(box.y, r, frame.rows, box.height);
    const PositionRange cols = positionRange(box.x, r, frame.cols, box.width);
    if (rows.empty() || cols.empty()) return;

    const float radiusSquared = radius * radius;
    // A step of 0 or less would keep the loops from advancing. The grid starts at the range's
    // first position, not at the box, so the box's own corner can be skipped: corner 50, radius 25
    // and step 4 visit 49 and 53.
    const int stride = std::max(1, step);
    for (long long row = rows.first; row <= rows.last; row += stride) {
        for (long long col = cols.first; col <= cols.last; col += stride) {
            if (squaredDistance(box, row, col) < radiusSquared) {
                out.emplace_back(static_cast<int>(col), static_cast<int>(row), box.width, box.height);
            }
        }
    }
}

void sampleRing(cv::RNG& rng, const cv::Mat& frame, const cv::Rect& box, float outerRadius,
                float innerRadius, int count, std::vector<cv::Rect>& out) {
    out.clear();
    const int r = static_cast<int>(outerRadius);
    const PositionRange rows = positionRange(box.y, r, frame.rows, box.height);
    const PositionRange cols = positionRange(box.x, r, frame.cols, box.width);
    if (rows.empty() || cols.empty()) return;

    // The probability spreads count over the whole rectangle of positions, while the ring test
    // below rejects some of them. The expected number of boxes is therefore count times the ring's
    // share, and the actual number varies from call to call.
    const float keepProbability = static_cast<float>(count) / rows.count() / cols.count();
    const float innerSquared = innerRadius * innerRadius;
    const float outerSquared = outerRadius * outerRadius;
    for (long long row = rows.first; row <= rows.last; ++row) {
        for (long long col = cols.first; col <= cols.last; ++col) {
            // Draw at every position, kept or not, so the generator advances the same way.
            const double u = rng.uniform(0.0, 1.0);
            const float d = squaredDistance(box, row, col);
            if (u < keepProbability && innerSquared <= d && d < outerSquared) {
                out.emplace_back(static_cast<int>(col), static_cast<int>(row), box.width, box.height);
            }
        }
    }
}

void learnModel(const cv::Mat& features, std::vector<float>& mu, std::vector<float>& sigma,
                std::vector<float>& logNorm, std::vector<float>& invVar, float rate) {
    if (features.cols == 0) return;  // nothing seen, nothing learned
    for (int j = 0; j < features.rows; ++j) {
        cv::Scalar sampleMean, sampleStd;
        cv::meanStdDev(features.row(j), sampleMean, sampleStd);
        const double m = sampleMean[0];
        const double s = sampleStd[0];
        // Old values are copied first because the new sigma needs the old mean. With rate 0.85,
        // old mean 0 and deviation 1, and samples of mean 2 and deviation 1, the new variance is
        // 0.85 + 0.15 + 0.1275 * 4 = 1.51 and the new mean 0.3.
        const double oldMu = mu[j];
        const double oldSigma = sigma[j];
        // Pooled deviation of the old model and the samples, weighted by rate.
        sigma[j] = static_cast<float>(std::sqrt(rate * oldSigma * oldSigma + (1.0 - rate) * s * s +
                                                rate * (1.0 - rate) * (oldMu - m) * (oldMu - m)));
        mu[j] = static_cast<float>(rate * oldMu + (1.0 - rate) * m);
        // The small constant keeps the logarithm and the division finite when sigma is 0, as after
        // identical samples with rate 0.
        const float variance = static_cast<float>(static_cast<double>(sigma[j]) * sigma[j] + 1e-30);
        logNorm[j] = -std::log(variance);
        invVar[j] = -1.0f / variance;
    }
}

std::vector<float> scoreColumns(const cv::Mat& features, const ModelTerms& model,
                                const ModelTerms& negative, float floor) {
    std::vector<float> scores(features.cols, 0.0f);
    // Row by row, so each column still adds its terms in feature order.
    for (int j = 0; j < features.rows; ++j) {
        const float* values = features.ptr<float>(j);
        for (int c = 0; c < features.cols; ++c) {
            // The floor applies to each term separately, which limits what one outlying feature
            // can cost: with floor -50, terms -200 and -3 add -47 instead of -197. When both terms
            // lie below the floor, the feature adds 0.
            scores[c] += std::max(floor, logLikelihood(model, j, values[c])) -
                         std::max(floor, logLikelihood(negative, j, values[c]));
        }
    }
    return scores;
}

Best firstBest(const std::vector<float>& scores) {
    Best best{std::numeric_limits<float>::lowest(), -1};
    for (size_t i = 0; i < scores.size(); ++i) {
        // The index test accepts the first column whatever its score; the strict comparison then
        // keeps the earliest of equal scores.
        if (best.index < 0 || scores[i] > best.score) best = {scores[i], static_cast<int>(i)};
    }
    return best;
}

LongTermChoice chooseWithLongTerm(const cv::Mat& features, const ModelTerms& positive,
                                  const ModelTerms& longTerm, const ModelTerms& negative, float floor) {
    const Best positiveBest = firstBest(scoreColumns(features, positive, negative, floor));
    const Best longTermBest = firstBest(scoreColumns(features, longTerm, negative, floor));
    std::printf("(%f, %f)\n", longTermBest.score, positiveBest.score);
    // Without columns both results tie at index -1, so the long-term flag is true although no box
    // was chosen; the index has to be checked before use.
    if (positiveBest.score > longTermBest.score) return {positiveBest, false};
    return {longTermBest, true};
}

bool hasPixelsAndArea(const cv::Mat& frame, const cv::Rect& box) {
    return !frame.empty() && box.width > 0 && box.height > 0;
}

// With 320 columns and width 40, any x from 280 up becomes 279. The box must be smaller than the
// frame: at full frame width, x = 0 becomes -1.
void clampIntoFrame(const cv::Mat& frame, cv::Rect& box) {
    if (box.x < 0) {
        box.x = 0;
    } else if (box.x >= frame.cols - box.width) {
        box.x = frame.cols - box.width - 1;
    }
    if (box.y < 0) {
        box.y = 0;
    } else if (box.y >= frame.rows - box.height) {
        box.y = frame.rows - box.height - 1;
    }
}

void printDetectorFailed() {
    std::printf("Debug: **************** \n");
    std::printf("Debug: detector failed  \n");
    std::printf("Debug: **************** \n");
}

}  // namespace HaarDetector
