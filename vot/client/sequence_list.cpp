/*
 * Turns a sequence folder into a list of image paths and the boxes expected for them. The paths
 * come from a text list or a directory scan; each region line is cleaned up, parsed and reduced to
 * one upright box. A region line that yields no box still takes its place in the result, so entry
 * i stays with frame i.
 */
#include "client/sequence_list.h"

#include "trax/trax_wire.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace trax_client {

namespace fs = std::filesystem;

namespace {

bool isImageFile(const fs::path& path) {
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
}

// Also removes the carriage return that getline leaves on lines ending in CRLF. A blank line
// becomes an empty string.
std::string trimmed(std::string line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    const auto first = std::find_if(line.begin(), line.end(), [](unsigned char c) { return !std::isspace(c); });
    return std::string(first, line.end());
}

// Region files come with commas, tabs or spaces between the numbers.
std::string commaSeparated(const std::string& line) {
    std::string out;
    // A separator is only remembered, and written when the next number starts. Runs therefore
    // collapse to one comma and none is left at either end: "1, 2  3," becomes "1,2,3".
    bool separatorPending = false;
    for (const char c : trimmed(line)) {
        if (c == ',' || c == ' ' || c == '\t') {
            separatorPending = true;
            continue;
        }
        if (separatorPending && !out.empty()) out += ',';
        separatorPending = false;
        out += c;
    }
    return out;
}

std::optional<Box> boxOf(const std::string& line) {
    std::string numbers = commaSeparated(line);
    // Four commas mean five numbers, so the last is cut off and the rest can parse as a rectangle.
    // Other counts pass unchanged.
    if (std::count(numbers.begin(), numbers.end(), ',') == 4) numbers.erase(numbers.rfind(','));
    const std::optional<trax_wire::Region> region = trax_wire::parseRegion(numbers);
    if (!region) return std::nullopt;
    const std::vector<float>& v = region->values;
    if (region->kind == trax_wire::RegionKind::Rectangle) return Box{v[0], v[1], v[2], v[3]};
    if (region->kind != trax_wire::RegionKind::Polygon) return std::nullopt;
    // The corners (10,20), (30,15), (35,40), (12,45) give left 10, right 35, top 15 and bottom 45,
    // hence the box 10,15,25,30.
    float left = v[0], right = v[0], top = v[1], bottom = v[1];
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        left = std::min(left, v[i]);
        right = std::max(right, v[i]);
        top = std::min(top, v[i + 1]);
        bottom = std::max(bottom, v[i + 1]);
    }
    return Box{left, top, right - left, bottom - top};
}

std::vector<std::string> listedImages(const fs::path& folder) {
    std::vector<std::string> paths;
    std::ifstream list(folder / "images.txt");
    std::string line;
    while (std::getline(list, line)) {
        line = trimmed(line);
        if (!line.empty()) paths.push_back(fs::absolute(folder / line).lexically_normal().string());
    }
    return paths;
}

std::vector<std::string> folderImages(const fs::path& folder) {
    std::vector<std::string> paths;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "img", ec)) {
        if (entry.is_regular_file() && isImageFile(entry.path())) {
            paths.push_back(fs::absolute(entry.path()).lexically_normal().string());
        }
    }
    // Directory order is unspecified. The sort compares text, so frame numbers need zero padding:
    // "10.jpg" comes before "2.jpg".
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

std::vector<std::optional<Box>> readBoxes(const std::string& file) {
    std::vector<std::optional<Box>> boxes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) boxes.push_back(boxOf(line));
    return boxes;
}

std::optional<SequenceList> loadSequence(const std::string& folder, std::string& error) {
    const fs::path root(folder);
    std::error_code ec;
    SequenceList sequence;
    // images.txt wins when both forms are present.
    if (fs::is_regular_file(root / "images.txt", ec)) {
        sequence.imagePaths = listedImages(root);
    } else if (fs::is_directory(root / "img", ec)) {
        sequence.imagePaths = folderImages(root);
    } else {
        error = "'" + folder + "' has neither images.txt nor an img/ folder";
        return std::nullopt;
    }
    if (sequence.imagePaths.empty()) {
        error = "'" + folder + "' lists no images";
        return std::nullopt;
    }
    sequence.truth = readBoxes((root / "groundtruth.txt").string());
    // A missing file also ends here, since readBoxes then returns an empty list. Later frames may
    // lack a box, and the length is not compared with imagePaths.
    if (sequence.truth.empty() || !sequence.truth.front()) {
        error = "'" + folder + "/groundtruth.txt' gives no box for the first frame";
        return std::nullopt;
    }
    return sequence;
}

double overlap(const Box& a, const Box& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return 0.0;
    const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Boxes apart on both axes have two negative extents, whose product would otherwise pass for a
    // real intersection.
    if (width <= 0 || height <= 0) return 0.0;
    // Two 10 by 10 boxes shifted by 5 along x share 50, so the result is 50 / (100 + 100 - 50), a
    // third.
    const double intersection = width * height;
    return intersection / (static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - intersection);
}

}  // namespace trax_client
