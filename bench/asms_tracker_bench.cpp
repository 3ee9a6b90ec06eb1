// CAsmsTracker::processFrame per frame on 640x480 colour frames, for square targets of 32, 64
// and 128 pixels moving over a cluttered background.
//
//   OMP_NUM_THREADS=1 build/bench/asms_tracker_bench
//
// The frames play forwards and backwards so that the motion never jumps. The counter
// "rss_growth_kB" is the growth of the resident set from the first to the last frame of the
// run: it stays near 0 when the tracker's memory is flat.

#include "auxiliary/AsmsTracker.h"
#include "support/bench_support.h"
#include "support/sequence_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

namespace {

zorvi_test::GeneratedSequence movingTarget(int side) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = cv::Size(640, 480);
    spec.frameCount = 60;
    spec.look = zorvi_test::TargetLook::Coloured;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(side, side));
    return zorvi_test::generateSequence(spec);
}

void BM_AsmsProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);  // one thread: the channel split would otherwise use OpenCV's pool
    const zorvi_test::GeneratedSequence seq = movingTarget(static_cast<int>(state.range(0)));
    std::vector<cv::Mat> playback = zorvi_bench::pingPongFrames(seq);

    CAsmsTracker tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    cv::Rect box;
    size_t next = 1;
    long rssAtStart = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tracker.processFrame(playback[next], box));
        next = (next + 1) % playback.size();
        if (rssAtStart == 0) rssAtStart = zorvi_bench::residentKilobytes();
    }
    state.counters["rss_growth_kB"] = static_cast<double>(zorvi_bench::residentKilobytes() - rssAtStart);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsmsProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
