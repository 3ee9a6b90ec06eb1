/*
 * Keeps a three-channel colour histogram in one flat array of doubles, which insertValues sizes on
 * first use, fills and scales to sum 1. Two such histograms can be compared by computeSimilarity
 * or blended by addExpHist. transformToWeights turns one into per-bin weights that
 * multiplyByWeights applies to another. Operations on two histograms pair bins by flat index, so
 * both need the same bin layout; they check only that the other has enough bins.
 */
#include "auxiliary/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

size_t cubed(int binsPerChannel) {
    if (binsPerChannel <= 0) return 0;
    const size_t b = static_cast<size_t>(binsPerChannel);
    return b * b * b;
}

}  // namespace

// 256 values in 16 bins give width 16. Ranges above 65536 get no lookup table.
Histogram::Histogram(int binsPerChannel, int valueRange)
    : m_binsPerChannel(binsPerChannel),
      m_valueRange(valueRange),
      // More bins than values would give a bin width of 0; one value per bin is the most there is.
      m_binWidth(binsPerChannel > 0 ? std::max(1, valueRange / binsPerChannel) : 0),
      m_inverseBinWidth(m_binWidth > 0 ? 1.0f / static_cast<float>(m_binWidth) : 0.0f) {
    constexpr int kLargestTabulatedRange = 1 << 16;
    if (m_binsPerChannel <= 0 || m_valueRange <= 0 || m_valueRange > kLargestTabulatedRange) return;
    const BinLayout computed = layout();  // no table yet: computes every bin
    m_channelBinOfValue.resize(static_cast<size_t>(m_valueRange));
    for (int v = 0; v < m_valueRange; ++v) m_channelBinOfValue[static_cast<size_t>(v)] = computed.channelBin(v);
}

bool Histogram::hasAtLeastAsManyBins(const Histogram& other) const {
    return m_bins.size() >= other.m_bins.size();
}

void Histogram::insertValues(std::vector<int>& c0, std::vector<int>& c1, std::vector<int>& c2,
                             std::vector<double>& weights) {
    const size_t binCount = cubed(m_binsPerChannel);
    // Existing bins are kept: without clear(), an already normalised histogram enters the new sum
    // with total weight 1.
    if (m_bins.size() < binCount) m_bins.resize(binCount, 0.0);

    const size_t count = std::min({c0.size(), c1.size(), c2.size()});
    // Weights count only when their number matches c0; otherwise every pixel counts 1.
    const double* weight = weights.size() == c0.size() ? weights.data() : nullptr;
    const int* v0 = c0.data();
    const int* v1 = c1.data();
    const int* v2 = c2.data();
    double* bins = m_bins.data();
    const BinLayout bin = layout();
    for (size_t i = 0; i < count; ++i) {
        const int index = bin.index(v0[i], v1[i], v2[i]);
        if (index < 0) continue;
        bins[index] += weight ? weight[i] : 1.0;
    }
    normalize();
}

// A sum of 0 divides every bin and leaves NaN throughout.
void Histogram::normalize() {
    if (m_bins.empty()) return;
    double sum = 0.0;
    for (double v : m_bins) sum += v;
    // Most bins are empty, and 0 / sum is 0 again for a positive sum: those need no division.
    const bool zerosStayZero = sum > 0.0;
    for (double& v : m_bins) {
        if (v != 0.0 || !zerosStayZero) v /= sum;
    }
}

void Histogram::clear() {
    std::fill(m_bins.begin(), m_bins.end(), 0.0);
}

double Histogram::getValue(int c0, int c1, int c2) const {
    return binValue(binIndex(c0, c1, c2));
}

// Bhattacharyya coefficient: 1 for identical normalised histograms, 0 for disjoint ones.
double Histogram::computeSimilarity(const Histogram* other) const {
    if (!other->hasAtLeastAsManyBins(*this)) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < m_bins.size(); ++i) {
        // Most bins of a candidate window are empty; sqrt(0) adds nothing, a NaN still counts.
        const double product = m_bins[i] * other->m_bins[i];
        if (product != 0.0) sum += std::sqrt(product);
    }
    return sum;
}

// Smallest non-zero bin; 1 when there is none below 1.
double Histogram::getMin() const {
    double smallest = 1.0;
    for (double v : m_bins) {
        if (v != 0.0 && v < smallest) smallest = v;
    }
    return smallest;
}

void Histogram::transformByWeight(double x) {
    for (double& v : m_bins) v = v > 0.0 ? std::min(1.0, x / v) : 1.0;
}

// The minimum is taken before any bin changes. Bins 0.1, 0.4 and 0 become 1, 0.25 and 1, so
// frequent colours weigh least.
void Histogram::transformToWeights() {
    transformByWeight(getMin());
}

void Histogram::multiplyByWeights(const Histogram* weights) {
    if (!weights->hasAtLeastAsManyBins(*this)) return;
    for (size_t i = 0; i < m_bins.size(); ++i) m_bins[i] *= weights->m_bins[i];
    normalize();
}

// Blending two histograms of sum 1 keeps the sum at 1, so no normalisation follows. With alpha
// 0.1, bins 0.2 and 0.6 give 0.24.
void Histogram::addExpHist(double alpha, const Histogram& other) {
    if (!other.hasAtLeastAsManyBins(*this)) return;
    for (size_t i = 0; i < m_bins.size(); ++i) m_bins[i] = m_bins[i] * (1.0 - alpha) + other.m_bins[i] * alpha;
}
