/*
 * Compares a correlation computed from half spectra with a reference built from OpenCV's full
 * complex transform. Random planes go through both routes, and the results must match in size and,
 * within a tolerance that grows with the data, in value. Further tests cover one transform object
 * used for two sizes, and an empty list of planes.
 */
#include "toolkit/halfspectra.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fixed seed makes a run repeatable. Callers pass different seeds for a and b, so that
// conjugating the wrong operand changes the result.
std::vector<cv::Mat> randomPlanes(int count, int rows, int cols, unsigned seed) {
    cv::RNG rng(seed);
    std::vector<cv::Mat> planes;
    for (int c = 0; c < count; ++c) {
        cv::Mat plane(rows, cols, CV_32F);
        rng.fill(plane, cv::RNG::UNIFORM, -1.0, 1.0);
        planes.push_back(plane);
    }
    return planes;
}

// Sum over the planes of F(a_c) * conj F(b_c), with OpenCV's transform.
cv::Mat referenceCorrelation(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    cv::Mat sum;
    for (size_t c = 0; c < a.size(); ++c) {
        // These are declared inside the loop because the first term becomes sum by sharing its
        // buffer; a reused term would be overwritten by the next product.
        cv::Mat fa, fb, term;
        cv::dft(a[c], fa, cv::DFT_COMPLEX_OUTPUT);
        cv::dft(b[c], fb, cv::DFT_COMPLEX_OUTPUT);
        cv::mulSpectrums(fa, fb, term, 0, true);
        if (sum.empty()) sum = term; else sum += term;
    }
    return sum;
}

struct SpectraCase {
    int channels, rows, cols;
};

class HalfSpectraSizes : public ::testing::TestWithParam<SpectraCase> {};

// Odd and even sides, a single plane and channel counts around the padding block.
INSTANTIATE_TEST_SUITE_P(Grids, HalfSpectraSizes,
                         ::testing::Values(SpectraCase{1, 1, 1}, SpectraCase{1, 2, 3}, SpectraCase{5, 7, 6},
                                           SpectraCase{9, 26, 26}, SpectraCase{31, 26, 26},
                                           SpectraCase{31, 18, 27}, SpectraCase{17, 5, 1}));

TEST_P(HalfSpectraSizes, CorrelationMatchesTheFullTransform) {
    const SpectraCase c = GetParam();
    const std::vector<cv::Mat> a = randomPlanes(c.channels, c.rows, c.cols, 1);
    const std::vector<cv::Mat> b = randomPlanes(c.channels, c.rows, c.cols, 2);
    HalfSpectraTransform transform;
    const HalfSpectra fa = transform.transform(a);
    const HalfSpectra fb = transform.transform(b);

    const cv::Mat expected = referenceCorrelation(a, b);
    const cv::Mat cross = correlateHalfSpectra(fa, fb);
    ASSERT_EQ(cross.type(), CV_32FC2);
    ASSERT_EQ(cross.size(), expected.size());
    // The tolerance is absolute, so it has to follow the size of the sums: 31 planes of 26 x 26
    // give 20956, which allows a difference of about 0.21.
    const double scale = c.channels * c.rows * c.cols;
    EXPECT_LT(cv::norm(cross, expected, cv::NORM_INF), 1e-5 * scale);
    EXPECT_LT(cv::norm(correlateHalfSpectra(fa, fa), referenceCorrelation(a, a), cv::NORM_INF), 1e-5 * scale);
}

TEST(HalfSpectraTransform, ReusedAcrossSizesGivesWhatAFreshOneGives) {
    HalfSpectraTransform reused;
    // The larger first run leaves the object prepared for another size and plane count, none of
    // which may show in the second result.
    reused.transform(randomPlanes(31, 26, 26, 3));
    const std::vector<cv::Mat> planes = randomPlanes(4, 9, 14, 4);
    HalfSpectra again;
    reused.transform(planes, again);
    const HalfSpectra fresh = HalfSpectraTransform().transform(planes);
    EXPECT_EQ(again.re, fresh.re);
    EXPECT_EQ(again.im, fresh.im);
    // For real input the remaining columns are conjugates of these, so 8 of 14 are enough.
    EXPECT_EQ(again.half, 14 / 2 + 1);
}

TEST(HalfSpectraTransform, NoPlanesGiveEmptySpectra) {
    // Filled first, so that the empty list has to clear old spectra.
    HalfSpectra out = HalfSpectraTransform().transform(randomPlanes(3, 4, 4, 5));
    HalfSpectraTransform().transform({}, out);
    EXPECT_EQ(out.rows, 0);
    EXPECT_TRUE(out.re.empty());
}

}  // namespace
