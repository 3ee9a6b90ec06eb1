#pragma once
// A tracking sequence on disk, as a TraX client hands it to a tracker: a folder with either
// images.txt (one image per line, relative to the folder or absolute) or img/ (the image
// files in name order), and groundtruth.txt (one region per frame: x,y,width,height, or a
// polygon, which counts as its bounding box).

#include <optional>
#include <string>
#include <vector>

namespace trax_client {

struct Box {
    float x = 0, y = 0, width = 0, height = 0;
};

struct SequenceList {
    std::vector<std::string> imagePaths;  // absolute
    std::vector<std::optional<Box>> truth;  // per frame; empty where the file gives no box
};

// Empty, with the reason in error, when the folder holds no usable sequence.
std::optional<SequenceList> loadSequence(const std::string& folder, std::string& error);

// The boxes of a region file, one line each, read as groundtruth.txt is; any numbers past
// the first four of a line of five (as in the client's results, with the confidence) are
// ignored.
std::vector<std::optional<Box>> readBoxes(const std::string& file);

// Intersection over union; 0 when either box is empty.
double overlap(const Box& a, const Box& b);

}  // namespace trax_client
