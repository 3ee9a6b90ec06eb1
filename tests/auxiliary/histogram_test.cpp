#include "auxiliary/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Colour {
    int c0, c1, c2;
};

// A (16, 256) histogram filled with the colours, one count each unless weights are given.
Histogram filled(const std::vector<Colour>& colours, std::vector<double> weights = {}) {
    std::vector<int> c0, c1, c2;
    for (const Colour& c : colours) {
        c0.push_back(c.c0);
        c1.push_back(c.c1);
        c2.push_back(c.c2);
    }
    Histogram h(16, 256);
    h.insertValues(c0, c1, c2, weights);
    return h;
}

double binSum(const Histogram& h) {
    double sum = 0.0;
    for (int i = 0; i < 4096; ++i) sum += h.binValue(i);
    return sum;
}

TEST(HistogramInsert, OnePixelFillsItsBinWhateverItsWeight) {
    const Histogram h = filled({{10, 200, 255}}, {0.3});

    EXPECT_EQ(h.binIndex(10, 200, 255), 0 * 256 + 12 * 16 + 15);
    EXPECT_DOUBLE_EQ(h.binValue(207), 1.0);
    EXPECT_DOUBLE_EQ(h.getValue(10, 200, 255), 1.0);
    EXPECT_DOUBLE_EQ(binSum(h), 1.0);
    EXPECT_EQ(h.binValue(4095), 0.0);
}

TEST(HistogramInsert, WeightsCountOnlyWhenThereIsOnePerValue) {
    struct Case {
        const char* name;
        std::vector<double> weights;
        double firstBin;  // share of the first colour's bin after normalisation
    };
    const std::vector<Case> cases = {
        {"one weight per value", {3.0, 1.0}, 0.75},
        {"no weights", {}, 0.5},
        {"too few weights", {3.0}, 0.5},
        {"too many weights", {3.0, 1.0, 9.0}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Histogram h = filled({{0, 0, 0}, {255, 255, 255}}, c.weights);
        EXPECT_DOUBLE_EQ(h.getValue(0, 0, 0), c.firstBin);
        EXPECT_DOUBLE_EQ(h.getValue(255, 255, 255), 1.0 - c.firstBin);
    }
}

TEST(HistogramInsert, ValuesOutsideTheRangeAndUnpairedPositionsAreLeftOut) {
    // Out-of-range values would address bins past the end (or before the start) of the vector.
    const Histogram h = filled({{-1, 0, 0}, {0, 256, 0}, {0, 0, 100000}, {16, 32, 48}});
    EXPECT_DOUBLE_EQ(h.getValue(16, 32, 48), 1.0);
    EXPECT_DOUBLE_EQ(binSum(h), 1.0);
    EXPECT_EQ(h.getValue(-1, 0, 0), 0.0);
    EXPECT_EQ(h.getValue(0, 256, 0), 0.0);

    // Only positions present in all three lists count.
    std::vector<int> c0{1, 2, 3}, c1{1, 2}, c2{1, 2, 3};
    std::vector<double> weights{1.0, 1.0, 1.0};
    Histogram h2(16, 256);
    h2.insertValues(c0, c1, c2, weights);
    EXPECT_DOUBLE_EQ(h2.getValue(1, 1, 1), 1.0);  // 1 and 2 share a bin
    EXPECT_DOUBLE_EQ(binSum(h2), 1.0);
}

TEST(HistogramInsert, NothingInsertedLeavesNaNBinsButLookupsStayInside) {
    Histogram never(16, 256);
    EXPECT_EQ(never.getValue(10, 20, 30), 0.0);  // no bins yet
    EXPECT_EQ(never.binValue(0), 0.0);

    const Histogram empty = filled({});
    EXPECT_TRUE(std::isnan(empty.binValue(0)));
    EXPECT_TRUE(std::isnan(empty.binValue(4095)));
    EXPECT_EQ(empty.binValue(4096), 0.0);  // one past the last bin
}

TEST(HistogramInsert, BinLayoutsThatDoNotDivideTheRangeStayInside) {
    struct Case {
        int bins, range;
        int value;
        int expectedChannelBin;
    };
    const std::vector<Case> cases = {
        {16, 256, 255, 15},
        {16, 100, 99, 15},  // bin width 6: 99 / 6 = 16 folds into the last bin
        {16, 100, 95, 15},
        {16, 100, 90, 15},
        {16, 100, 89, 14},
        {16, 8, 7, 7},      // more bins than values: one value per bin
        {4, 256, 128, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bins << " bins over " << c.range << ", value " << c.value);
        Histogram h(c.bins, c.range);
        std::vector<int> v{c.value};
        std::vector<double> none;
        h.insertValues(v, v, v, none);
        const int b = c.expectedChannelBin;
        EXPECT_EQ(h.binIndex(c.value, c.value, c.value), c.bins * (c.bins * b + b) + b);
        EXPECT_DOUBLE_EQ(h.getValue(c.value, c.value, c.value), 1.0);
    }
}

TEST(HistogramSimilarity, BhattacharyyaCoefficientAndMismatchedHistograms) {
    const Histogram a = filled({{0, 0, 0}, {255, 255, 255}});
    const Histogram onlyFirst = filled({{0, 0, 0}});
    const Histogram disjoint = filled({{128, 0, 0}});
    Histogram empty(16, 256);
    Histogram coarse(8, 256);
    std::vector<int> v{0};
    std::vector<double> none;
    coarse.insertValues(v, v, v, none);

    EXPECT_NEAR(a.computeSimilarity(&a), 1.0, 1e-15);
    EXPECT_NEAR(a.computeSimilarity(&onlyFirst), std::sqrt(0.5), 1e-15);
    EXPECT_EQ(a.computeSimilarity(&disjoint), 0.0);
    EXPECT_EQ(empty.computeSimilarity(&a), 0.0);
    // A partner with fewer bins has no bin at most indices: no similarity, and no read past its end.
    EXPECT_EQ(a.computeSimilarity(&empty), 0.0);
    EXPECT_EQ(a.computeSimilarity(&coarse), 0.0);
}

TEST(HistogramWeights, MinimumAndWeightTransform) {
    Histogram zeros = filled({{0, 0, 0}});
    zeros.clear();
    EXPECT_EQ(zeros.getMin(), 1.0);
    EXPECT_EQ(filled({{0, 0, 0}}).getMin(), 1.0);  // a bin of 1.0 is never taken

    // Background 3:1 over two colours: the frequent colour weighs 1/3, absent colours 1.
    Histogram background = filled({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}});
    EXPECT_DOUBLE_EQ(background.getMin(), 0.25);
    background.transformToWeights();
    EXPECT_DOUBLE_EQ(background.getValue(0, 0, 0), 0.25 / 0.75);
    EXPECT_DOUBLE_EQ(background.getValue(255, 255, 255), 1.0);
    EXPECT_DOUBLE_EQ(background.getValue(128, 128, 128), 1.0);

    Histogram nan = filled({});
    nan.transformToWeights();
    EXPECT_EQ(nan.binValue(0), 1.0);
    EXPECT_EQ(nan.binValue(4095), 1.0);
}

TEST(HistogramWeights, MultiplyAndBlend) {
    Histogram target = filled({{0, 0, 0}, {255, 255, 255}});
    Histogram weights = filled({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}});
    weights.transformToWeights();  // 1/3 and 1
    target.multiplyByWeights(&weights);
    EXPECT_DOUBLE_EQ(target.getValue(0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(target.getValue(255, 255, 255), 0.75);

    Histogram blended = filled({{0, 0, 0}});
    blended.addExpHist(0.25, target);
    EXPECT_DOUBLE_EQ(blended.getValue(0, 0, 0), 0.75 + 0.25 * 0.25);
    EXPECT_DOUBLE_EQ(blended.getValue(255, 255, 255), 0.25 * 0.75);

    // Partners with fewer bins change nothing instead of being read past their end.
    Histogram empty(16, 256);
    Histogram kept = filled({{0, 0, 0}, {255, 255, 255}});
    kept.multiplyByWeights(&empty);
    kept.addExpHist(0.5, empty);
    EXPECT_DOUBLE_EQ(kept.getValue(0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(kept.getValue(255, 255, 255), 0.5);
}

}  // namespace
