// Foreground/background colour-cell model, the object likelihood it gives per cell, and the
// detection that merges that likelihood with the weighted correlation responses.
#include "QuorTracker_CFCT.h"
#include "toolkit/cellhistogram.h"
#include "toolkit/ffttools.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Natural logarithms of the samples when all are positive (a Gaussian fit), else the samples
// as they are (a parabola fit). Returns whether logarithms were taken.
bool toLogIfPositive(float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        if (!(samples[i] > 0.0f)) return false;
    }
    for (int i = 0; i < count; ++i) samples[i] = std::log(samples[i]);
    return true;
}

}  // namespace

// Foreground: cells near the patch centre (Hann value above 0.9; a non-square patch forces its
// centre cells in). Background: a ring between 0.05 and 0.4, clear of the target.
void CQuorTracker_CFCT::InitFgBgMask(const stPatchSize& grid, bool squarePatch) {
    const int cells = grid.rows * grid.cols;
    m_fgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_bgMask = cv::Mat::zeros(1, cells, CV_8U);
    m_fgCells.clear();
    m_bgCells.clear();
    if (!hasMember(m_nCNIndex) || static_cast<int>(m_windows.size()) <= m_nCNIndex ||
        m_windows[m_nCNIndex].cols < cells) {
        return;
    }

    const float* window = m_windows[m_nCNIndex].ptr<float>(0);
    const int middleRow = grid.rows / 2;
    for (int i = 0; i < grid.rows; ++i) {
        for (int j = 0; j < grid.cols; ++j) {
            const int index = i * grid.cols + j;
            const float value = window[index];
            bool foreground = value > 0.9f;
            if (!squarePatch && i == middleRow) {
                foreground = foreground || (grid.cols > 4 ? j == grid.cols / 2 : (j > 0 && j < grid.cols - 1));
            }
            if (foreground) {
                m_fgMask.at<uchar>(0, index) = 255;
                m_fgCells.push_back(index);
            } else if (value > 0.05f && value < 0.4f) {
                m_bgMask.at<uchar>(0, index) = 255;
                m_bgCells.push_back(index);
            }
        }
    }
}

// A side without cells learns nothing: on the first frame its model starts at zero (a zero
// norm gives an all-zero likelihood), later it keeps its value.
void CQuorTracker_CFCT::UpdateFgBgHistModel(const cv::Mat& cnFeatures, bool firstFrame, float fgRate, float bgRate) {
    CellHistogram::update(cnFeatures, m_fgCells, firstFrame, fgRate, m_fgHist);
    CellHistogram::update(cnFeatures, m_bgCells, firstFrame, bgRate, m_bgHist);
    m_fgHistNorm = CellHistogram::norm(m_fgHist);
    m_bgHistNorm = CellHistogram::norm(m_bgHist);
}

// Likelihood f / (b + f) of the normalised cross-correlations of each cell with the two
// models; 0 where it is 0 / 0, and all 0 while either model is zero.
void CQuorTracker_CFCT::getColourCellMap_NCC(const cv::Mat& cnFeatures, cv::Mat& likelihood) {
    if (!m_bUseCN || !hasMember(m_nCNIndex) || static_cast<int>(m_patchSizes.size()) <= m_nCNIndex) return;
    const stPatchSize& grid = m_patchSizes[m_nCNIndex];
    likelihood = cv::Mat::zeros(grid.rows, grid.cols, CV_32F);
    if (m_fgHistNorm == 0.0f || m_bgHistNorm == 0.0f) return;
    CV_Assert(cnFeatures.cols == grid.rows * grid.cols);

    cv::Mat fg, bg, energy;
    CellHistogram::scores(cnFeatures, m_fgHist, m_bgHist, fg, bg, energy);
    float* out = likelihood.ptr<float>();
    for (int k = 0; k < cnFeatures.cols; ++k) {
        float f = fg.at<float>(0, k);
        float b = bg.at<float>(0, k);
        const float s = energy.at<float>(0, k);
        if (s > 0.0f) {
            const float root = std::sqrt(s);
            f = f / (m_fgHistNorm * root);
            b = b / (root * m_bgHistNorm);
        } else {
            f = b = 0.0f;
        }
        const float v = f / (b + f);
        out[k] = std::isnan(v) ? 0.0f : v;
    }
}

void CQuorTracker_CFCT::getColourCellMap(const cv::Mat& cnFeatures, cv::Mat& likelihood) {
    if (!m_bUseCN || !hasMember(m_nCNIndex) || static_cast<int>(m_patchSizes.size()) <= m_nCNIndex) return;
    const stPatchSize& grid = m_patchSizes[m_nCNIndex];
    likelihood = cv::Mat::zeros(grid.rows, grid.cols, CV_32F);
    CV_Assert(cnFeatures.cols == grid.rows * grid.cols);

    cv::Mat fg, bg, energy;
    CellHistogram::scores(cnFeatures, m_fgHist, m_bgHist, fg, bg, energy);
    float* out = likelihood.ptr<float>();
    for (int k = 0; k < cnFeatures.cols; ++k) {
        const float f = fg.at<float>(0, k);
        const float v = f / (bg.at<float>(0, k) + f);
        out[k] = std::isnan(v) ? 0.0f : v;
    }
}

void CQuorTracker_CFCT::getCenterCellLikelihoodByFilter(const cv::Mat& likelihood, const cv::Size& kernel,
                                                        cv::Mat& filtered) {
    cv::boxFilter(likelihood, filtered, -1, kernel, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
}

void CQuorTracker_CFCT::mergeResponses(const cv::Mat& correlation, const cv::Mat& colour, cv::Mat& merged) {
    CellHistogram::merge(correlation, colour, m_mergeFactor, merged);
}

cv::Point_<float> CQuorTracker_CFCT::detectCellStaple(const std::vector<cv::Mat>& models,
                                                      const std::vector<cv::Mat>& samples,
                                                      const std::vector<cv::Mat>& filters, float& peak) {
    return detectWith(spectraOf(models, layoutFor(samples)), samples, filters, peak);
}

cv::Point_<float> CQuorTracker_CFCT::detectWith(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                                                const std::vector<cv::Mat>& filters, float& peak) {
    const cv::Mat weighted = weightedResponse(models, samples, filters);
    if (weighted.empty()) {
        peak = 0.0f;
        return cv::Point_<float>(0.0f, 0.0f);
    }

    cv::Mat colour;
    if (m_bUseCN && hasMember(m_nCNIndex) && m_nCNIndex < static_cast<int>(samples.size())) {
        cv::Mat likelihood;
        getColourCellMap_NCC(samples[m_nCNIndex], likelihood);
        getCenterCellLikelihoodByFilter(likelihood, cv::Size(3, 3), colour);
    } else {
        colour = weighted;  // the merge only reads it: no copy needed
    }
    cv::Mat merged;
    mergeResponses(weighted, colour, merged);
    return peakDisplacement(merged, peak);
}

// Sum of the member responses of the samples against the models, with their weights, in the
// order HOG, CN, deep; members that are not registered add nothing. Empty without members.
cv::Mat CQuorTracker_CFCT::weightedResponse(const MemberSpectra& models, const std::vector<cv::Mat>& samples,
                                            const std::vector<cv::Mat>& filters) const {
    const std::vector<cv::Mat> correlations = crossCorrelateWith(samples, models);
    std::vector<cv::Mat> responses;
    responses.reserve(correlations.size());
    for (size_t i = 0; i < correlations.size(); ++i) {
        responses.push_back(FFTTools::filterResponse(filters[i], correlations[i]));
    }
    if (responses.empty()) return cv::Mat();
    cv::Mat sum = cv::Mat::zeros(responses[0].size(), CV_32F);
    const struct {
        bool used;
        int index;
        float weight;
    } members[] = {{m_bUseHog, m_nHogIndex, m_hogWeight},
                   {m_bUseCN, m_nCNIndex, m_cnWeight},
                   {m_bUseDeep, m_nDeepIndex, m_deepWeight}};
    for (const auto& member : members) {
        if (member.used && hasMember(member.index) && member.index < static_cast<int>(responses.size())) {
            sum += member.weight * responses[member.index];
        }
    }
    return sum;
}

// Location of the response maximum refined to a fraction of a cell, as a displacement from
// the grid centre; peak receives the maximum. Edge maxima are not refined along that axis.
cv::Point2f CQuorTracker_CFCT::peakDisplacement(const cv::Mat& response, float& peak) {
    double largest = 0.0;
    cv::Point at;
    cv::minMaxLoc(response, nullptr, &largest, nullptr, &at);
    peak = static_cast<float>(largest);

    cv::Point2f p(static_cast<float>(at.x), static_cast<float>(at.y));
    if (at.x > 0 && at.x < response.cols - 1) {
        p.x += subPixelPeak(response.at<float>(at.y, at.x - 1), peak, response.at<float>(at.y, at.x + 1));
    }
    if (at.y > 0 && at.y < response.rows - 1) {
        p.y += subPixelPeak(response.at<float>(at.y - 1, at.x), peak, response.at<float>(at.y + 1, at.x));
    }
    p.x -= static_cast<float>(response.cols / 2);
    p.y -= static_cast<float>(response.rows / 2);
    return p;
}

float CQuorTracker_CFCT::subPixelPeak(float left, float centre, float right) {
    float s[3] = {left, centre, right};
    toLogIfPositive(s, 3);
    const float d = 2 * s[1] - s[2] - s[0];
    if (d == 0.0f) return 0.0f;
    return static_cast<float>(0.5 * (s[2] - s[0]) / d);
}

float CQuorTracker_CFCT::subPixelPeak(float left, float centre, float right, float& peak) {
    float s[3] = {left, centre, right};
    const bool logs = toLogIfPositive(s, 3);
    const float a = (s[0] + s[2]) * 0.5f - s[1];
    if (a == 0.0f) return 0.0f;
    const float b = (s[2] - s[0]) * 0.5f;
    const float x = -0.5f * b / a;
    float v = a * x * x + b * x + s[1];
    if (logs) v = std::exp(v);
    if (peak > v) return 0.0f;
    peak = v;
    return x;
}

cv::Point_<float> CQuorTracker_CFCT::subPixelPeak2D(const float* samples3x3) {
    float s[9];
    for (int i = 0; i < 9; ++i) s[i] = samples3x3[i];
    toLogIfPositive(s, 9);
    const float top = s[0] + s[1] + s[2], middle = s[3] + s[4] + s[5], bottom = s[6] + s[7] + s[8];
    const float left = s[0] + s[3] + s[6], centre = s[1] + s[4] + s[7], right = s[2] + s[5] + s[8];
    const float ayy = (top - 0.5f * middle + bottom) / 6;
    const float axx = (left - 0.5f * centre + right) / 6;
    const float c = (s[0] - s[2] - s[6] + s[8]) / 4;
    const float dx = (right - left) / 6;
    const float ey = (bottom - top) / 6;
    const float det = 4 * ayy * axx - c * c;
    if (det == 0.0f) return cv::Point_<float>(0.0f, 0.0f);
    return cv::Point_<float>((c * ey - 2 * ayy * dx) / det, (c * dx - 2 * axx * ey) / det);
}
