#pragma once
// Joint three-channel colour histogram, compared by the Bhattacharyya coefficient.
//
// A colour (c0, c1, c2) falls into bin B*(B*t(c0) + t(c1)) + t(c2), where B is the number of
// bins per channel and t(c) the channel value divided by the bin width; with 16 bins over 256
// values that is 256*(c0 >> 4) + 16*(c1 >> 4) + (c2 >> 4), 4096 bins in all. The bin vector
// stays empty until the first insertValues, which sizes it to B^3 bins.
//
// Every lookup is bounds-checked: a colour outside 0 .. valueRange - 1, a histogram that was
// never filled, or a partner histogram with fewer bins never reaches a bin that does not exist.

#include <cstddef>
#include <vector>

class Histogram {
public:
    Histogram(int binsPerChannel, int valueRange);

    // Adds every colour (c0[i], c1[i], c2[i]) to its bin with weight weights[i] when the weight
    // list is exactly as long as c0, and with weight 1 otherwise; then normalises. Only the
    // positions present in all three value lists count, and colours outside the value range
    // are left out. The bins keep what they held before: callers clear first.
    void insertValues(std::vector<int>& c0, std::vector<int>& c1, std::vector<int>& c2,
                      std::vector<double>& weights);
    // Divides every bin by the sum of all bins. A histogram holding no weight turns into NaN
    // bins, which the similarity and weight operations below carry on as NaN.
    void normalize();
    // Sets every bin to 0, keeping the bin count.
    void clear();

    // The bin of a colour; 0 for a colour outside the value range or a histogram never filled.
    double getValue(int c0, int c1, int c2) const;
    // Sum over this histogram's bins of sqrt(this bin * other's bin): 1 for two identical
    // normalised histograms, 0 for disjoint ones, for an empty histogram and for a partner
    // with fewer bins.
    double computeSimilarity(const Histogram* other) const;
    // The smallest non-zero bin below 1.0; 1.0 when there is none.
    double getMin() const;
    // Every bin v becomes min(1, x / v) when v > 0, and 1 otherwise.
    void transformByWeight(double x);
    // transformByWeight(getMin()): frequent colours get small weights.
    void transformToWeights();
    // Multiplies bin by bin, then normalises; left unchanged by a weight histogram with fewer bins.
    void multiplyByWeights(const Histogram* weights);
    // Every bin becomes bin * (1 - alpha) + other's bin * alpha, not normalised; left unchanged
    // by a partner with fewer bins.
    void addExpHist(double alpha, const Histogram& other);

    // Index of a colour's bin, or -1 when the colour lies outside the value range.
    int binIndex(int c0, int c1, int c2) const { return layout().index(c0, c1, c2); }
    // The bin at an index; 0 for an index that is not a bin (yet).
    double binValue(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= m_bins.size()) return 0.0;
        return m_bins[static_cast<std::size_t>(index)];
    }

private:
    // How colours map to bins. Loops over many pixels take a local copy, which the compiler
    // keeps in registers while the bins are written.
    struct BinLayout {
        int binsPerChannel;
        int valueRange;
        float inverseBinWidth;
        const int* binOfValue;  // the channel bin of every value, or null when not tabulated

        int channelBin(int value) const {
            if (value < 0 || value >= valueRange) return -1;
            if (binOfValue) return binOfValue[value];
            const int bin = static_cast<int>(static_cast<float>(value) * inverseBinWidth);
            // A value range that the bins do not divide evenly leaves a short last bin: fold it in.
            return bin < binsPerChannel ? bin : binsPerChannel - 1;
        }
        int index(int c0, int c1, int c2) const {
            if (binsPerChannel <= 0) return -1;
            const int t0 = channelBin(c0);
            const int t1 = channelBin(c1);
            const int t2 = channelBin(c2);
            if (t0 < 0 || t1 < 0 || t2 < 0) return -1;
            return binsPerChannel * (binsPerChannel * t0 + t1) + t2;
        }
    };
    BinLayout layout() const {
        return {m_binsPerChannel, m_valueRange, m_inverseBinWidth,
                m_channelBinOfValue.empty() ? nullptr : m_channelBinOfValue.data()};
    }
    bool hasAtLeastAsManyBins(const Histogram& other) const;

    std::vector<double> m_bins;
    int m_binsPerChannel;
    int m_valueRange;
    int m_binWidth;
    float m_inverseBinWidth;
    // channelBin of every channel value, for value ranges small enough to tabulate:
    // every pixel of a tracking window is looked up several times per frame.
    std::vector<int> m_channelBinOfValue;
};
