// CStapleTracker on 640x480 colour frames: processFrame per frame for square targets of 32, 64
// and 128 pixels moving over a cluttered background, a 1,000-frame run for the resident set,
// and init.
//
//   OMP_NUM_THREADS=1 build/bench/staple_tracker_bench
//
// One thread: OMP_NUM_THREADS=1 for the HOG maps, and OpenCV's own pool is set to one thread
// here. The frames play forwards and backwards so that the motion never jumps. The counter
// "rss_growth_kB" is the growth of the resident set from the first to the last frame of the
// run: it stays near 0 when the tracker's memory is flat. init prints its areas and scale model;
// standard output is discarded while it is timed.

#include "staple/StapleTracker.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

void BM_StapleProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CStapleTracker tracker;
    zorvi_bench::SilencedStdout quiet;
    zorvi_bench::timeProcessFrame(state, tracker, seq);
}
BENCHMARK(BM_StapleProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run, to see the resident set over that many frames.
BENCHMARK(BM_StapleProcessFrame)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_StapleProcessFrame1000");

void BM_StapleInit(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CStapleTracker tracker;
    zorvi_bench::SilencedStdout quiet;
    zorvi_bench::timeInit(state, tracker, seq);
}
BENCHMARK(BM_StapleInit)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
