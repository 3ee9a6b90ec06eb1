// Helpers the benchmark programs share.
#pragma once

#include "support/sequence_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

namespace zorvi_bench {

// Sends standard output to /dev/null for its lifetime, so that the lines a tracker prints cost
// what writing them costs, not what a terminal takes to show them; the benchmark's own report
// goes to the real one again afterwards.
class SilencedStdout {
public:
    SilencedStdout();
    ~SilencedStdout();
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;

private:
    int m_saved;
};

// The resident set of this process in KiB (0 where /proc cannot tell): its growth over a run
// shows whether a tracker's memory stays flat.
long residentKilobytes();

// The frames of a sequence forwards, then backwards without repeating either end, so that a
// benchmark can loop over them without the motion ever jumping. The frames share the
// sequence's pixels.
std::vector<cv::Mat> pingPongFrames(const zorvi_test::GeneratedSequence& sequence);

// A square target of the given side crossing 60 cluttered 640x480 colour frames.
zorvi_test::GeneratedSequence movingTarget(int side, zorvi_test::TargetLook look);

// The same with a textured target whose side is the benchmark's first argument.
zorvi_test::GeneratedSequence movingTarget(const benchmark::State& state);

// Times tracker.processFrame, one frame per iteration, over the sequence played forwards and
// backwards after an init on its first frame. Reports "frames/s" and "rss_growth_kB", the growth
// of the resident set from the first to the last timed frame.
template <class Tracker>
void timeProcessFrame(benchmark::State& state, Tracker& tracker, const zorvi_test::GeneratedSequence& sequence) {
    std::vector<cv::Mat> playback = pingPongFrames(sequence);
    // An lvalue: some trackers take the box by non-const reference.
    cv::Rect first = sequence.truthRect(0);
    tracker.init(sequence.frames[0], first);
    cv::Rect box;
    size_t next = 1;
    long rssAtStart = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tracker.processFrame(playback[next], box));
        next = (next + 1) % playback.size();
        if (rssAtStart == 0) rssAtStart = residentKilobytes();
    }
    state.counters["rss_growth_kB"] = static_cast<double>(residentKilobytes() - rssAtStart);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Times tracker.init on the sequence's first frame and box, one init per iteration.
template <class Tracker>
void timeInit(benchmark::State& state, Tracker& tracker, const zorvi_test::GeneratedSequence& sequence) {
    for (auto _ : state) {
        // An lvalue: some trackers take the box by non-const reference.
        cv::Rect first = sequence.truthRect(0);
        tracker.init(sequence.frames[0], first);
    }
}

}  // namespace zorvi_bench
