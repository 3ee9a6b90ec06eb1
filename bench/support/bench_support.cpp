/*
 * Redirects standard output, reads the process's memory use and builds the frame sequences that
 * the benchmarks time trackers on. The redirection works on the file descriptor, so it holds for
 * printf and C++ streams alike.
 */
#include "support/bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zorvi_bench {

SilencedStdout::SilencedStdout() : m_saved(dup(STDOUT_FILENO)) {
    // Text buffered earlier must leave before the switch, or it would end up in /dev/null.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
}

SilencedStdout::~SilencedStdout() {
    // Flushed while descriptor 1 is still /dev/null, so leftover tracker lines do not surface in
    // the report.
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
}

long residentKilobytes() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    // statm counts pages: with 4096-byte pages, 2500 resident pages give 10000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<cv::Mat> pingPongFrames(const zorvi_test::GeneratedSequence& sequence) {
    std::vector<cv::Mat> frames(sequence.frames.begin(), sequence.frames.end());
    // 60 frames give 60 + 58 = 118. Below two frames the reversed range would be invalid, and two
    // already alternate.
    if (frames.size() > 2) frames.insert(frames.end(), sequence.frames.rbegin() + 1, sequence.frames.rend() - 1);
    return frames;
}

zorvi_test::GeneratedSequence movingTarget(int side, zorvi_test::TargetLook look) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = cv::Size(640, 480);
    spec.frameCount = 60;
    spec.look = look;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(side, side));
    return zorvi_test::generateSequence(spec);
}

zorvi_test::GeneratedSequence movingTarget(const benchmark::State& state) {
    return movingTarget(static_cast<int>(state.range(0)), zorvi_test::TargetLook::Textured);
}

}  // namespace zorvi_bench
