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

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

void BM_AsmsProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);  // one thread: the channel split would otherwise use OpenCV's pool
    CAsmsTracker tracker;
    zorvi_bench::timeProcessFrame(
        state, tracker, zorvi_bench::movingTarget(static_cast<int>(state.range(0)), zorvi_test::TargetLook::Coloured));
}
BENCHMARK(BM_AsmsProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
