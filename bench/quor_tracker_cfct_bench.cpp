// CQuorTracker_CFCT on 640x480 colour frames: processFrame per frame for square targets of 32,
// 64 and 128 pixels moving over a cluttered background, and init.
//
//   OMP_NUM_THREADS=1 build/bench/quor_tracker_cfct_bench
//
// One thread: OMP_NUM_THREADS=1 for the HOG maps, and OpenCV's own pool is set to one thread
// here. The frames play forwards and backwards so that the motion never jumps. The counter
// "rss_growth_kB" is the growth of the resident set from the first to the last frame of the
// run: it stays near 0 when the tracker's memory is flat.

#include "QuorTracker_CFCT.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

void BM_CfctProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    CQuorTracker_CFCT tracker;
    zorvi_bench::timeProcessFrame(state, tracker, zorvi_bench::movingTarget(state));
}
BENCHMARK(BM_CfctProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run, to see the resident set over that many frames.
BENCHMARK(BM_CfctProcessFrame)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_CfctProcessFrame1000");

void BM_CfctInit(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CQuorTracker_CFCT tracker;
    zorvi_bench::timeInit(state, tracker, seq);
}
BENCHMARK(BM_CfctInit)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
