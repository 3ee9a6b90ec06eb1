// Drawing of the running method's boxes, keypoints and scale, and the YUV frame converters.

#include "ZorviVisualTracker.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

const cv::Scalar kCyan(255, 255, 0);     // correlation box
const cv::Scalar kYellow(0, 255, 255);   // detector box
const cv::Scalar kMagenta(255, 0, 255);  // everything of the keypoint tracker
const cv::Scalar kBlue(255, 0, 0);       // mean-shift box

void drawBox(cv::Mat& image, const cv::Rect& box, const cv::Scalar& colour) {
    cv::rectangle(image, box, colour, 1, cv::LINE_8, 0);
}

void drawText(cv::Mat& image, const char* text, int baselineY, const cv::Scalar& colour) {
    cv::putText(image, text, cv::Point(0, baselineY), cv::FONT_HERSHEY_DUPLEX, 1.0, colour, 1, cv::LINE_8);
}

// Copies the table entry of one pixel's Y, U and V into its destination pixel.
void convertPixel(uchar* pixel, int y, int u, int v) {
    const unsigned char* entry = g_YUV2RGB_LUT[(y << 16) | (u << 8) | v];
    pixel[0] = entry[0];
    pixel[1] = entry[1];
    pixel[2] = entry[2];
}

// Two neighbouring pixels share one U and one V sample, interleaved in a row of samples. The
// last pixel of an odd-width row has its U but no V within the row: it takes the V of the pair
// before it, or neutral chroma in a one-pixel row.
int sharedV(const uchar* row, int rowBytes, int vIndex, int pairBytes) {
    if (vIndex < rowBytes) return row[vIndex];
    return vIndex >= pairBytes ? row[vIndex - pairBytes] : 128;
}

}  // namespace

void CZorviVisTracker::drawKeypoints(cv::Mat& image, bool withRotatedBox) {
    const std::vector<cv::Point2f>& points = m_featureTracker.getActivePts();
    for (const cv::Point2f& point : points)
        cv::circle(image, cv::Point(cvRound(point.x), cvRound(point.y)), 2, kMagenta, 1, cv::LINE_8, 0);
    // Fewer points give no trustworthy rotated box.
    if (!withRotatedBox || points.size() <= 4) return;
    cv::Point2f corners[4];
    m_featureTracker.getRotateRect().points(corners);
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f& from = corners[i];
        const cv::Point2f& to = corners[(i + 1) % 4];
        cv::line(image, cv::Point(cvRound(from.x), cvRound(from.y)), cv::Point(cvRound(to.x), cvRound(to.y)), kMagenta,
                 1, cv::LINE_8, 0);
    }
}

void CZorviVisTracker::display(cv::Mat& image) {
    switch (m_trackMethod) {
        case KCF:
            drawBox(image, m_kcfRect, kCyan);
            break;
        case DT:
            drawBox(image, m_dtRect, kYellow);
            break;
        case FT:
            drawKeypoints(image, true);
            break;
        case ASMS:
            drawBox(image, m_asmsRect, kBlue);
            break;
        case KCF_DT:
            drawBox(image, m_kcfRect, kCyan);
            drawBox(image, m_dtRect, kYellow);
            break;
        case KCF_FT:
            drawBox(image, m_kcfRect, kCyan);
            drawBox(image, m_ftRect, kMagenta);
            drawKeypoints(image, false);
            break;
        case DT_FT:
            drawKeypoints(image, true);
            drawBox(image, m_dtRect, kYellow);
            break;
    }
}

void CZorviVisTracker::drawScale(cv::Mat& image) {
    char text[120];
    switch (m_trackMethod) {
        case KCF:
        case KCF_DT:
            std::snprintf(text, sizeof text, "#(Scale) : (%f)", m_relScale);
            drawText(image, text, 60, kYellow);
            break;
        case FT:
        case KCF_FT:
        case DT_FT:
            std::snprintf(text, sizeof text, "#(Scale, Inlier) : (%f, %d)", m_relScale,
                          static_cast<int>(m_featureTracker.getActivePts().size()));
            drawText(image, text, 60, kMagenta);
            std::snprintf(text, sizeof text, "#(Rotate) : (%f)", m_rotation * 180.0 / CV_PI);
            drawText(image, text, 100, kMagenta);
            break;
        case DT:
        case ASMS:
            break;
    }
}

// The source holds one two-byte element per pixel: Y0 U, Y1 V for every pair of pixels. Only
// the bytes count, so a raw buffer wrapped as 8-bit two-channel or as 16-bit one-channel will do.
void CZorviVisTracker::ftYUV2RGB_YUY2(cv::Mat& destination, const cv::Mat& source) {
    if (source.empty()) {
        destination.release();
        return;
    }
    if (source.elemSize() != 2)
        CV_Error(cv::Error::StsBadArg,
                 "ftYUV2RGB_YUY2: the source must hold two bytes per pixel (8-bit two-channel or 16-bit one-channel)");
    destination.create(source.size(), CV_8UC3);
    const int width = source.cols;
    for (int r = 0; r < source.rows; ++r) {
        const uchar* in = source.ptr<uchar>(r);
        uchar* out = destination.ptr<uchar>(r);
        for (int x = 0; x < width; ++x) {
            const int pairStart = 4 * (x / 2);
            convertPixel(out + 3 * x, in[2 * x], in[pairStart + 1], sharedV(in, 2 * width, pairStart + 3, 4));
        }
    }
}

// The source holds the luma rows of the frame, then one chroma row (U V interleaved, one pair
// for every two pixels) for every two luma rows.
void CZorviVisTracker::ftYUV2RGB_NV12(cv::Mat& destination, const cv::Mat& source) {
    if (source.empty()) {
        destination.release();
        return;
    }
    const int height = 2 * source.rows / 3;
    if (source.type() != CV_8UC1 || source.rows != height + (height + 1) / 2)
        CV_Error(cv::Error::StsBadSize,
                 "ftYUV2RGB_NV12: the source must be 8-bit, one channel, with the frame's luma rows followed "
                 "by half as many chroma rows (rounded up)");
    destination.create(height, source.cols, CV_8UC3);
    const int width = source.cols;
    for (int r = 0; r < height; ++r) {
        const uchar* luma = source.ptr<uchar>(r);
        const uchar* chroma = source.ptr<uchar>(height + r / 2);
        uchar* out = destination.ptr<uchar>(r);
        for (int x = 0; x < width; ++x) {
            const int pairStart = 2 * (x / 2);
            convertPixel(out + 3 * x, luma[x], chroma[pairStart], sharedV(chroma, width, pairStart + 1, 2));
        }
    }
}
