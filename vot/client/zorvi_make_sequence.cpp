// zorvi_make_sequence: writes a generated moving-target sequence as a sequence folder
// (img/0001.png..., groundtruth.txt), for the demo when no real sequence is at hand.
//
//   zorvi_make_sequence FOLDER [FRAMES]

#include "support/sequence_generator.h"
#include "trax/trax_wire.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zorvi_make_sequence FOLDER [FRAMES]\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    // atoi gives 0 for text that is no number, so such an argument is refused by the check below
    // along with 0, 1 and negative counts.
    const int frames = argc == 3 ? std::atoi(argv[2]) : 120;
    if (frames < 2) {
        std::fprintf(stderr, "zorvi_make_sequence: a sequence needs at least 2 frames\n");
        return 2;
    }

    zorvi_test::SequenceSpec spec;
    spec.frameSize = cv::Size(360, 240);
    spec.frameCount = frames;
    // The path is built from the same frame size and count as the spec; change them together.
    spec.path = zorvi_test::translationPath(spec.frameSize, frames, cv::Size2f(40, 56));
    const zorvi_test::GeneratedSequence sequence = zorvi_test::generateSequence(spec);

    std::filesystem::create_directories(folder / "img");
    std::ofstream truth(folder / "groundtruth.txt");
    for (size_t i = 0; i < sequence.frames.size(); ++i) {
        char name[32];
        // Names count from 1 and are padded to four digits, so index 0 becomes 0001.png and
        // sorting by name keeps the frame order up to 9999.
        std::snprintf(name, sizeof name, "%04zu.png", i + 1);
        if (!cv::imwrite((folder / "img" / name).string(), sequence.frames[i])) {
            std::fprintf(stderr, "zorvi_make_sequence: cannot write %s\n", (folder / "img" / name).c_str());
            return 1;
        }
        const cv::Rect2f& box = sequence.truth[i];
        // One line per image in the same order: line n of the truth belongs to image n.
        truth << trax_wire::formatRectangle(box.x, box.y, box.width, box.height) << '\n';
    }
    // A stream stays in its failed state, so this one check after the loop also catches a file
    // that could not be opened.
    if (!truth) {
        std::fprintf(stderr, "zorvi_make_sequence: cannot write %s\n", (folder / "groundtruth.txt").c_str());
        return 1;
    }
    std::printf("generated sequence: %s (%d frames of %dx%d)\n", folder.c_str(), frames, spec.frameSize.width,
                spec.frameSize.height);
    return 0;
}
