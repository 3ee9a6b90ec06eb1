// zorvi_demo_render: draws a tracker's results next to the truth, as a video and a contact
// sheet, so a person can see how the tracker did.
//
//   zorvi_demo_render SEQUENCE RESULTS OUTPUT_FOLDER
//
// RESULTS is the file zorvi_trax_client --output wrote. Writes OUTPUT_FOLDER/tracking.avi
// (Motion-JPEG, every frame) and OUTPUT_FOLDER/contact_sheet.png (twelve frames spread over
// the sequence): the true box in green, the tracked box in red.

#include "client/sequence_list.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using trax_client::Box;

namespace {

// OpenCV takes colours in blue, green, red order, so this one is green and (40, 40, 230) below is
// red.
const cv::Scalar kTruthColour(60, 200, 60);
const cv::Scalar kTrackedColour(40, 40, 230);
constexpr int kSheetFrames = 12;
constexpr int kSheetColumns = 4;
constexpr int kThumbWidth = 300;

// Draws nothing for a frame without a box or for a box with no area, so callers can pass a missing
// truth or a lost target as it is. Coordinates are rounded to whole pixels, and OpenCV clips what
// lies outside the image.
void drawBox(cv::Mat& image, const std::optional<Box>& box, const cv::Scalar& colour) {
    if (!box || box->width <= 0 || box->height <= 0) return;
    const cv::Rect rect(cvRound(box->x), cvRound(box->y), cvRound(box->width), cvRound(box->height));
    cv::rectangle(image, rect, colour, 2);
}

// The text grows with the image: a width of 1400 gives scale 2.0, while 280 pixels or fewer give
// the floor of 0.4. The baseline moves down by the same factor, which keeps the text inside the
// top edge.
void drawLabel(cv::Mat& image, const std::string& text) {
    const double scale = std::max(0.4, image.cols / 700.0);
    cv::putText(image, text, cv::Point(6, static_cast<int>(22 * scale)), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    // The same text again, thin and white over the thick black, leaves a dark outline that stays
    // readable on bright and dark images. The order matters, since the black would cover the
    // white.
    cv::putText(image, text, cv::Point(6, static_cast<int>(22 * scale)), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

// The frame with both boxes and its number (and overlap) written on it.
cv::Mat annotatedFrame(const std::string& path, size_t index, const std::optional<Box>& truth,
                       const std::optional<Box>& tracked) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    // The empty image is the failure signal; main tests for it and stops.
    if (image.empty()) return image;
    drawBox(image, truth, kTruthColour);
    drawBox(image, tracked, kTrackedColour);
    std::string label = "frame " + std::to_string(index + 1);
    // An overlap needs both boxes, so a frame lacking either shows only its number.
    if (truth && tracked) {
        char overlap[32];
        std::snprintf(overlap, sizeof overlap, "  overlap %.2f", trax_client::overlap(*tracked, *truth));
        label += overlap;
    }
    drawLabel(image, label);
    return image;
}

// Frames spread evenly from the first to the last.
std::vector<size_t> sheetFrames(size_t count) {
    const size_t n = std::min<size_t>(kSheetFrames, count);
    std::vector<size_t> frames;
    // The integer division keeps both ends: with 100 frames, k * 99 / 11 gives 0, 9, 18 and so on
    // up to 99. With fewer than twelve frames, each is taken once, because n equals count. A
    // single frame is handled apart, as n - 1 would divide by zero.
    for (size_t k = 0; k < n; ++k) frames.push_back(n == 1 ? 0 : k * (count - 1) / (n - 1));
    return frames;
}

// Needs at least one thumbnail, and all of them kThumbWidth wide, equally high and of type
// CV_8UC3. main meets this: frame 0 is always on the sheet, and each thumbnail is resized to one
// common size.
cv::Mat contactSheet(const std::vector<cv::Mat>& thumbs) {
    // Rounds up so that a part-filled last row gets its space: 5 thumbnails give (5 + 3) / 4 = 2
    // rows.
    const int rows = (static_cast<int>(thumbs.size()) + kSheetColumns - 1) / kSheetColumns;
    constexpr int kLegendHeight = 34;
    const int thumbHeight = thumbs.front().rows;
    cv::Mat sheet(kLegendHeight + rows * thumbHeight, kSheetColumns * kThumbWidth, CV_8UC3, cv::Scalar(32, 32, 32));
    for (size_t i = 0; i < thumbs.size(); ++i) {
        const int row = static_cast<int>(i) / kSheetColumns, column = static_cast<int>(i) % kSheetColumns;
        // The target region has the thumbnail's size and type, so copyTo writes into the sheet's
        // own pixels; on a mismatch it would allocate a new image and leave the sheet unchanged.
        // Thumbnail 5 goes to row 1, column 1, at x = 300.
        thumbs[i].copyTo(sheet(cv::Rect(column * kThumbWidth, kLegendHeight + row * thumbHeight, kThumbWidth, thumbHeight)));
    }
    cv::putText(sheet, "true box", cv::Point(10, 24), cv::FONT_HERSHEY_SIMPLEX, 0.7, kTruthColour, 2, cv::LINE_AA);
    cv::putText(sheet, "tracked box (ZorviVisualTrackerVOTTest over TraX)", cv::Point(140, 24),
                cv::FONT_HERSHEY_SIMPLEX, 0.7, kTrackedColour, 2, cv::LINE_AA);
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zorvi_demo_render SEQUENCE RESULTS OUTPUT_FOLDER\n");
        return 2;
    }
    std::string error;
    const std::optional<trax_client::SequenceList> sequence = trax_client::loadSequence(argv[1], error);
    if (!sequence) {
        std::fprintf(stderr, "zorvi_demo_render: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::optional<Box>> results = trax_client::readBoxes(argv[2]);
    // Only frames that have both an image and a results line are drawn, so a shorter results file
    // gives a shorter video.
    const size_t count = std::min(sequence->imagePaths.size(), results.size());
    if (count == 0) {
        std::fprintf(stderr, "zorvi_demo_render: no results in %s\n", argv[2]);
        return 1;
    }
    const std::filesystem::path out(argv[3]);
    std::filesystem::create_directories(out);
    // The truth may cover fewer frames than there are images; the frames beyond it simply have no
    // true box.
    const auto truthOf = [&](size_t i) { return i < sequence->truth.size() ? sequence->truth[i] : std::nullopt; };

    const std::string videoPath = (out / "tracking.avi").string();
    cv::VideoWriter video;
    cv::Size videoSize;
    std::vector<cv::Mat> thumbs;
    const std::vector<size_t> onSheet = sheetFrames(count);
    for (size_t i = 0; i < count; ++i) {
        cv::Mat frame = annotatedFrame(sequence->imagePaths[i], i, truthOf(i), results[i]);
        if (frame.empty()) {
            std::fprintf(stderr, "zorvi_demo_render: cannot read %s\n", sequence->imagePaths[i].c_str());
            return 1;
        }
        // The writer is opened on the first frame, because the video's size is not known until an
        // image has been read.
        if (!video.isOpened()) {
            videoSize = frame.size();
            if (!video.open(videoPath, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15.0, videoSize)) {
                std::fprintf(stderr, "zorvi_demo_render: cannot write %s\n", videoPath.c_str());
                return 1;
            }
        }
        // A video has one frame size, set by the first image. The boxes are already drawn here, so
        // they are scaled along with a frame of another size.
        if (frame.size() != videoSize) cv::resize(frame, frame, videoSize);
        video.write(frame);
        if (std::find(onSheet.begin(), onSheet.end(), i) != onSheet.end()) {
            cv::Mat thumb;
            // The height follows the video's proportions: 360 by 240 gives 300 * 240 / 360 = 200.
            // It uses videoSize, so the thumbnails all come out equally high, as contactSheet
            // needs.
            cv::resize(frame, thumb, cv::Size(kThumbWidth, kThumbWidth * videoSize.height / videoSize.width), 0, 0,
                       cv::INTER_AREA);
            thumbs.push_back(thumb);
        }
    }
    // Closes the video file before success is reported.
    video.release();

    const std::string sheetPath = (out / "contact_sheet.png").string();
    if (!cv::imwrite(sheetPath, contactSheet(thumbs))) {
        std::fprintf(stderr, "zorvi_demo_render: cannot write %s\n", sheetPath.c_str());
        return 1;
    }
    std::printf("video: %s (%zu frames)\ncontact sheet: %s\n", videoPath.c_str(), count, sheetPath.c_str());
    return 0;
}
