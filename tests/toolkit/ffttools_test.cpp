/*
 * Checks the Fourier helpers on small matrices whose results can be worked out by hand or restored
 * by a round trip. Complex matrices are CV_32FC2 with the real part in channel 0 and the imaginary
 * part in channel 1. Some helpers work in the caller's buffer and others must leave it alone, so
 * several tests look at the argument after the call as well as at the result.
 */
#include "toolkit/ffttools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 1 x 1 complex matrix, so that the arithmetic tests can state their operands as single numbers.
cv::Mat complexScalar(float re, float im) {
    cv::Mat m(1, 1, CV_32FC2);
    m.at<cv::Vec2f>(0, 0) = cv::Vec2f(re, im);
    return m;
}

TEST(FFTToolsFftd, EightBitInputIsTransformedAsRealAndLeftUnchanged) {
    cv::Mat bytes = (cv::Mat_<uchar>(2, 2) << 1, 2, 3, 4);
    const cv::Mat before = bytes.clone();
    const cv::Mat spectrum = FFTTools::fftd(bytes);

    ASSERT_EQ(spectrum.type(), CV_32FC2);
    EXPECT_FLOAT_EQ(spectrum.at<cv::Vec2f>(0, 0)[0], 10.0f);  // DC term: the sum
    EXPECT_FLOAT_EQ(spectrum.at<cv::Vec2f>(0, 0)[1], 0.0f);
    // The conversion to float must happen in a copy: the caller's bytes keep both their values and
    // their type.
    EXPECT_EQ(cv::norm(bytes, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(bytes.type(), CV_8U);
}

TEST(FFTToolsFftd, ForwardThenBackwardRestoresTheRealMatrix) {
    cv::Mat m(6, 5, CV_32F);
    cv::randu(m, -3.0, 3.0);
    // The second argument selects the inverse. The round trip restores the values only if the
    // inverse also divides by the number of elements, here 30.
    const cv::Mat restored = FFTTools::fftd(FFTTools::fftd(m), true);

    EXPECT_LT(cv::norm(FFTTools::real(restored), m, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(FFTTools::imag(restored), cv::NORM_INF), 1e-5);
}

TEST(FFTToolsFftd, ComplexArgumentIsTransformedInTheCallersBuffer) {
    cv::Mat m(4, 4, CV_32FC2, cv::Scalar(1.0f, 0.0f));
    const cv::Mat result = FFTTools::fftd(m);

    // Unlike byte input, a complex matrix is overwritten by its own spectrum, so a caller who
    // still needs it must clone it first.
    EXPECT_EQ(result.data, m.data);
    // Sixteen ones add up to 16 in the DC term, and the other terms cancel to 0.
    EXPECT_FLOAT_EQ(m.at<cv::Vec2f>(0, 0)[0], 16.0f);
    EXPECT_FLOAT_EQ(m.at<cv::Vec2f>(1, 1)[0], 0.0f);
}

TEST(FFTToolsRearrange, EvenSizeSwapsQuadrantsOddSizeKeepsLastRowAndColumn) {
    cv::Mat even = cv::Mat::zeros(4, 4, CV_32F);
    even.at<float>(0, 0) = 1.0f;  // (row, col)
    even.at<float>(0, 2) = 2.0f;
    FFTTools::rearrange(even);
    // Each quadrant moves by half the size, so (0, 0) goes to (2, 2) and (0, 2) to (2, 0).
    EXPECT_EQ(even.at<float>(2, 2), 1.0f);
    EXPECT_EQ(even.at<float>(2, 0), 2.0f);
    EXPECT_EQ(even.at<float>(0, 0), 0.0f);

    cv::Mat odd(5, 5, CV_32S);
    for (int i = 0; i < 25; ++i) odd.at<int>(i / 5, i % 5) = i;
    const cv::Mat before = odd.clone();
    FFTTools::rearrange(odd);
    // Half of 5 is 2, so the swapped quadrants are 2 x 2 and cover rows and columns 0 to 3; index
    // 4 stays where it is.
    EXPECT_EQ(odd.at<int>(2, 2), before.at<int>(0, 0));
    EXPECT_EQ(cv::norm(odd.row(4), before.row(4), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(odd.col(4), before.col(4), cv::NORM_INF), 0.0);
}

TEST(FFTToolsArithmetic, ProductAndQuotientOfKnownComplexNumbers) {
    const cv::Mat product = FFTTools::complexMultiplication(complexScalar(1, 2), complexScalar(3, 4));
    // (1 + 2i)(3 + 4i) = 3 - 8 + (4 + 6)i = -5 + 10i. Conjugating the second factor would give 11
    // + 2i instead.
    EXPECT_FLOAT_EQ(product.at<cv::Vec2f>(0, 0)[0], -5.0f);
    EXPECT_FLOAT_EQ(product.at<cv::Vec2f>(0, 0)[1], 10.0f);

    const cv::Mat quotient = FFTTools::complexDivision(product, complexScalar(3, 4));
    EXPECT_NEAR(quotient.at<cv::Vec2f>(0, 0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(quotient.at<cv::Vec2f>(0, 0)[1], 2.0f, 1e-6);

    const cv::Mat sum = FFTTools::complexAdd(complexScalar(1, 2), complexScalar(3, 4));
    EXPECT_EQ(sum.at<cv::Vec2f>(0, 0), cv::Vec2f(4, 6));
}

// A filter of ones passes the correlation through, and one of i turns it into the imaginary
// part, which the response drops: no conjugation, and only the real plane comes back.
TEST(FFTToolsFilterResponse, RealPlaneOfTheInverseOfTheProduct) {
    cv::Mat signal(4, 6, CV_32F);
    cv::randu(signal, -1.0f, 1.0f);
    cv::Mat correlation;
    cv::dft(signal, correlation, cv::DFT_COMPLEX_OUTPUT);

    const cv::Mat ones(correlation.size(), CV_32FC2, cv::Scalar(1.0f, 0.0f));
    const cv::Mat passed = FFTTools::filterResponse(ones, correlation);
    ASSERT_EQ(passed.type(), CV_32F);
    EXPECT_LT(cv::norm(passed, signal, cv::NORM_INF), 1e-5);

    const cv::Mat imaginaryUnit(correlation.size(), CV_32FC2, cv::Scalar(0.0f, 1.0f));
    EXPECT_LT(cv::norm(FFTTools::filterResponse(imaginaryUnit, correlation), cv::NORM_INF), 1e-5);
}

TEST(FFTToolsMagnitude, ModulusAbsoluteValueOrEmpty) {
    EXPECT_FLOAT_EQ(FFTTools::magnitude(complexScalar(3, 4)).at<float>(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(FFTTools::magnitude(cv::Mat(1, 1, CV_32F, cv::Scalar(-2.5f))).at<float>(0, 0), 2.5f);
    // Three channels are neither real nor complex, and the answer is an empty matrix rather than
    // an exception.
    EXPECT_TRUE(FFTTools::magnitude(cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(1))).empty());
}

TEST(FFTToolsPlanes, MissingPlanesRaiseOpenCVsErrorInsteadOfReadingPastTheEnd) {
    const cv::Mat realOnly(2, 2, CV_32F, cv::Scalar(1.0f));
    const cv::Mat complex(2, 2, CV_32FC2, cv::Scalar(1.0f, 2.0f));
    // A one-channel matrix has no second plane to return.
    EXPECT_THROW(FFTTools::imag(realOnly), cv::Exception);
    EXPECT_THROW(FFTTools::real(cv::Mat()), cv::Exception);
    EXPECT_THROW(FFTTools::complexAdd(realOnly, complex), cv::Exception);
    EXPECT_THROW(FFTTools::complexMultiplication(complex, realOnly), cv::Exception);
    EXPECT_THROW(FFTTools::complexDivision(realOnly, realOnly), cv::Exception);
}

TEST(FFTToolsLogTransform, LogOfOnePlusAbsoluteValue) {
    cv::Mat m = (cv::Mat_<float>(1, 3) << -1.0f, 1.0f, 0.0f);
    FFTTools::normalizedLogTransform(m);
    EXPECT_NEAR(m.at<float>(0, 0), std::log(2.0f), 1e-6);
    EXPECT_NEAR(m.at<float>(0, 1), std::log(2.0f), 1e-6);
    // log(1 + 0) is exactly 0, so no tolerance is needed here.
    EXPECT_EQ(m.at<float>(0, 2), 0.0f);
}

}  // namespace
