/*
 * Moves matrices between the spatial and Fourier domains and does element-wise complex arithmetic
 * on the spectra. The arithmetic helpers split their inputs into real and imaginary planes through
 * planesOf, compute on the planes and merge a new matrix, so their inputs stay unchanged.
 * filterResponse instead works on the interleaved spectra directly, multiplying and transforming
 * back in a single buffer of its own.
 */
#include "toolkit/ffttools.h"

#include <vector>

namespace FFTTools {

namespace {

// The planes of img, which must have at least `needed` of them: fewer (an empty matrix, or a
// real matrix where a complex one is due) raise OpenCV's error rather than reading past the end.
std::vector<cv::Mat> planesOf(const cv::Mat& img, size_t needed) {
    std::vector<cv::Mat> planes;
    cv::split(img, planes);
    CV_Assert(planes.size() >= needed);
    return planes;
}

}  // namespace

cv::Mat fftd(cv::Mat img, bool backwards) {
    if (img.channels() == 1) {
        cv::Mat realPlane;
        if (img.type() == CV_32F) {
            realPlane = img;
        } else {
            img.convertTo(realPlane, CV_32F);
        }
        cv::Mat planes[] = {realPlane, cv::Mat::zeros(realPlane.size(), CV_32F)};
        // The merged matrix has another type than the input, so img gets a new buffer here and the
        // caller's one-channel matrix is not overwritten by the transform below.
        cv::merge(planes, 2, img);
    }
    cv::dft(img, img, backwards ? (cv::DFT_INVERSE | cv::DFT_SCALE) : 0);
    return img;
}

void rearrange(cv::Mat& img) {
    const int cx = img.cols / 2;
    const int cy = img.rows / 2;

    // The four headers share img's buffer and have equal sizes, so each copyTo below writes
    // straight into img. With 5 columns cx is 2: columns 0-1 trade places with columns 2-3, and
    // column 4 is not touched.
    cv::Mat q0(img, cv::Rect(0, 0, cx, cy));    // top-left
    cv::Mat q1(img, cv::Rect(cx, 0, cx, cy));   // top-right
    cv::Mat q2(img, cv::Rect(0, cy, cx, cy));   // bottom-left
    cv::Mat q3(img, cv::Rect(cx, cy, cx, cy));  // bottom-right

    cv::Mat tmp;
    q0.copyTo(tmp);
    q3.copyTo(q0);
    tmp.copyTo(q3);

    q1.copyTo(tmp);
    q2.copyTo(q1);
    tmp.copyTo(q2);
}

void normalizedLogTransform(cv::Mat& img) {
    img = cv::abs(img);
    // Adding 1 to every channel keeps the logarithm's argument at 1 or more, so zeros map to 0
    // instead of minus infinity.
    img += cv::Scalar::all(1);
    cv::log(img, img);
}

cv::Mat real(cv::Mat img) {
    return planesOf(img, 1)[0];
}

cv::Mat imag(cv::Mat img) {
    return planesOf(img, 2)[1];
}

cv::Mat magnitude(cv::Mat img) {
    std::vector<cv::Mat> planes;
    cv::split(img, planes);
    cv::Mat result;
    if (planes.size() == 1) {
        result = cv::abs(img);
    } else if (planes.size() == 2) {
        cv::magnitude(planes[0], planes[1], result);
    }
    return result;
}

cv::Mat complexAdd(cv::Mat a, cv::Mat b) {
    const std::vector<cv::Mat> pa = planesOf(a, 2);
    const std::vector<cv::Mat> pb = planesOf(b, 2);
    std::vector<cv::Mat> sum = {pa[0] + pb[0], pa[1] + pb[1]};
    cv::Mat result;
    cv::merge(sum, result);
    return result;
}

cv::Mat complexMultiplication(cv::Mat a, cv::Mat b) {
    const std::vector<cv::Mat> pa = planesOf(a, 2);
    const std::vector<cv::Mat> pb = planesOf(b, 2);
    // For a = 1 + 2i and b = 3 + 4i this gives (3 - 8) + (4 + 6)i = -5 + 10i.
    std::vector<cv::Mat> product = {pa[0].mul(pb[0]) - pa[1].mul(pb[1]),
                                    pa[0].mul(pb[1]) + pa[1].mul(pb[0])};
    cv::Mat result;
    cv::merge(product, result);
    return result;
}

cv::Mat complexDivision(cv::Mat a, cv::Mat b) {
    const std::vector<cv::Mat> pa = planesOf(a, 2);
    const std::vector<cv::Mat> pb = planesOf(b, 2);
    // Division multiplies a by the conjugate of b and scales by 1 / |b|^2: (1 + 2i) / (3 + 4i) has
    // the divisor 1 / 25 and gives 0.44 + 0.08i.
    const cv::Mat divisor = 1.0 / (pb[0].mul(pb[0]) + pb[1].mul(pb[1]));
    std::vector<cv::Mat> quotient = {(pa[0].mul(pb[0]) + pa[1].mul(pb[1])).mul(divisor),
                                     (pa[1].mul(pb[0]) - pa[0].mul(pb[1])).mul(divisor)};
    cv::Mat result;
    cv::merge(quotient, result);
    return result;
}

cv::Mat filterResponse(const cv::Mat& filter, const cv::Mat& correlation) {
    cv::Mat product;
    cv::mulSpectrums(filter, correlation, product, 0, false);
    // The inverse runs in place on the local product, so the filter and the correlation keep their
    // values for the next call.
    cv::dft(product, product, cv::DFT_INVERSE | cv::DFT_SCALE);
    cv::Mat response;
    cv::extractChannel(product, response, 0);
    return response;
}

}  // namespace FFTTools
