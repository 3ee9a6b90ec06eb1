#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

namespace RectTools {

namespace {

// Where a window of the given origin and extent ends, without int overflow for windows far out.
long long endOf(int origin, int extent) {
    return static_cast<long long>(origin) + extent;
}

// window clipped to an image of the given size; a clipped side may end up zero or negative.
cv::Rect clipToImage(const cv::Rect& window, const cv::Size& image) {
    cv::Rect cut = window;
    if (endOf(cut.x, cut.width) > image.width) cut.width = image.width - cut.x;
    if (endOf(cut.y, cut.height) > image.height) cut.height = image.height - cut.y;
    if (cut.x < 0) {
        cut.width += cut.x;
        cut.x = 0;
    }
    if (cut.y < 0) {
        cut.height += cut.y;
        cut.y = 0;
    }
    if (cut.width < 0) cut.width = 0;
    return cut;
}

// A coordinate of a window that missed the image, moved into it. The threshold is one short of
// the last fitting position, so v == extent - size - 1 moves as well.
int moveInside(int v, int imageExtent, int windowExtent) {
    if (v < 0) return 0;
    if (v < imageExtent - windowExtent - 1) return v;
    return imageExtent - windowExtent;
}

// The image inside window, which overlaps it, padded to the window's size. BORDER_ISOLATED makes
// the rule see only this image, also when the image is itself a view into a larger frame.
cv::Mat cutAndPad(const cv::Mat& image, const cv::Rect& window, const cv::Rect& cut, int borderType) {
    cv::Mat result = image(cut);
    const int top = cut.y - window.y;
    const int bottom = static_cast<int>(endOf(window.y, window.height) - endOf(cut.y, cut.height));
    const int left = cut.x - window.x;
    const int right = static_cast<int>(endOf(window.x, window.width) - endOf(cut.x, cut.width));
    if (top != 0 || bottom != 0 || left != 0 || right != 0) {
        cv::copyMakeBorder(result, result, top, bottom, left, right, borderType | cv::BORDER_ISOLATED,
                           cv::Scalar::all(0));
    }
    return result;
}

// The origin on one axis that leaves at least one pixel of an extent > 0 on [0, frameExtent).
int touchingOrigin(int origin, int extent, int frameExtent) {
    if (endOf(origin, extent) <= 0) return 1 - extent;
    if (origin >= frameExtent) return frameExtent - 1;
    return origin;
}

}  // namespace

cv::Mat subwindow(const cv::Mat& image, const cv::Rect& window, int borderType) {
    if (window.width <= 0 || window.height <= 0) return cv::Mat();
    if (image.empty()) return cv::Mat::zeros(window.size(), image.type());

    const cv::Rect cut = clipToImage(window, image.size());
    if (cut.width > 0 && cut.height > 0) return cutAndPad(image, window, cut, borderType);

    const cv::Rect moved(moveInside(window.x, image.cols, window.width),
                         moveInside(window.y, image.rows, window.height), window.width, window.height);
    return cutAndPad(image, moved, clipToImage(moved, image.size()), borderType);
}

cv::Mat grayOf(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat gray;
    cv::cvtColor(image, gray, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return gray;
}

cv::Mat getGrayImage(cv::Mat image) {
    cv::Mat gray;
    grayOf(image).convertTo(gray, CV_32F, 1.0f / 255.0f);
    return gray;
}

void clampBeforeDetection(cv::Rect_<float>& box, const cv::Size& frameSize) {
    if (box.x + box.width <= 0) box.x = 1 - box.width;
    if (box.y + box.height <= 0) box.y = 1 - box.height;
    if (box.x >= frameSize.width - 1) box.x = static_cast<float>(frameSize.width - 2);
    if (box.y >= frameSize.height - 1) box.y = static_cast<float>(frameSize.height - 2);
}

void clampAfterMove(cv::Rect_<float>& box, const cv::Size& frameSize) {
    if (box.x >= frameSize.width - 1) box.x = static_cast<float>(frameSize.width - 1);
    if (box.y >= frameSize.height - 1) box.y = static_cast<float>(frameSize.height - 1);
    if (box.x + box.width <= 0) box.x = 2 - box.width;
    if (box.y + box.height <= 0) box.y = 2 - box.height;
}

cv::Rect touchingFrame(const cv::Rect& box, const cv::Size& frameSize) {
    if (box.width <= 0 || box.height <= 0 || frameSize.width <= 0 || frameSize.height <= 0) return box;
    return cv::Rect(touchingOrigin(box.x, box.width, frameSize.width),
                    touchingOrigin(box.y, box.height, frameSize.height), box.width, box.height);
}

}  // namespace RectTools
