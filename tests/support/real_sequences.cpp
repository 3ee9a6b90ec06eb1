/*
 * Finds a stored sequence on disk, reads its truth boxes, and scores tracker boxes against such
 * truth by overlap. Loading collects image paths and boxes only; pixels are decoded when a frame
 * is asked for, so a long sequence costs little until it is used. Paths and boxes are matched by
 * index alone, so the sort order of the file names decides which box belongs to which image.
 */
#include "support/real_sequences.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorvi_test {
namespace fs = std::filesystem;

namespace {

bool isImageFile(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp";
}

std::vector<cv::Rect2f> readGroundTruth(const fs::path& file) {
    std::vector<cv::Rect2f> boxes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Commas, tabs and the carriage return of CRLF files turn into spaces, so "10,20,30,40"
        // and its tab-separated form parse alike.
        std::replace_if(line.begin(), line.end(), [](char c) { return c == ',' || c == '\t' || c == '\r'; }, ' ');
        std::istringstream fields(line);
        float x, y, w, h;
        // Fields after the fourth are ignored, and a line that does not start with four numbers
        // adds no box.
        if (fields >> x >> y >> w >> h) boxes.emplace_back(x, y, w, h);
    }
    return boxes;
}

}  // namespace

std::string sharedDataDir() {
    if (const char* env = std::getenv("ZORVI_DATA_DIR"); env && *env) return env;
    return ZORVI_DEFAULT_DATA_DIR;
}

std::optional<RealSequence> loadRealSequence(const std::string& name) {
    const fs::path root = fs::path(sharedDataDir()) / "sequences" / name;
    std::error_code ec;
    if (!fs::is_directory(root / "img", ec) || !fs::is_regular_file(root / "groundtruth.txt", ec)) {
        return std::nullopt;
    }
    RealSequence seq;
    seq.name = name;
    for (const auto& entry : fs::directory_iterator(root / "img", ec)) {
        if (entry.is_regular_file() && isImageFile(entry.path())) seq.framePaths.push_back(entry.path().string());
    }
    // Directory order is unspecified. The sort compares text, so frame numbers need equal zero
    // padding: "10.jpg" comes before "2.jpg".
    std::sort(seq.framePaths.begin(), seq.framePaths.end());
    seq.truth = readGroundTruth(root / "groundtruth.txt");
    if (seq.framePaths.empty() || seq.truth.empty()) return std::nullopt;
    return seq;
}

cv::Mat RealSequence::frame(size_t index, int imreadFlags) const {
    return cv::imread(framePaths.at(index), imreadFlags);
}

std::vector<cv::Mat> RealSequence::firstFrames(size_t count) const {
    std::vector<cv::Mat> frames;
    for (size_t i = 0; i < std::min(count, size()); ++i) frames.push_back(frame(i));
    return frames;
}

cv::Rect RealSequence::truthRect(size_t index) const {
    const cv::Rect2f& t = truth.at(index);
    return cv::Rect(cvRound(t.x), cvRound(t.y), cvRound(t.width), cvRound(t.height));
}

double overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return 0.0;
    const double inter = (a & b).area();
    // Two 10 x 10 boxes offset by 5 in x share 50 of 200 - 50 = 150, which gives 1/3.
    const double uni = static_cast<double>(a.area()) + b.area() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

double meanOverlap(const std::vector<cv::Rect2f>& boxes, const std::vector<cv::Rect2f>& truth) {
    const size_t n = std::min(boxes.size(), truth.size());
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += overlap(boxes[i], truth[i]);
    return sum / static_cast<double>(n);
}

double meanOverlapAfterFirst(const std::vector<cv::Rect2f>& boxes, const std::vector<cv::Rect2f>& truth) {
    if (truth.empty()) return 0.0;
    // boxes[0] belongs to the second frame, so the first truth box is dropped to line the two up.
    return meanOverlap(boxes, std::vector<cv::Rect2f>(truth.begin() + 1, truth.end()));
}

}  // namespace zorvi_test
