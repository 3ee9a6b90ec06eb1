// CContentAwareTracker on 640x480 frames: processFrame per frame for square targets of 32, 64
// and 128 pixels moving over a cluttered background (colour, and one gray case), init, and a
// 1,000-frame run for the resident set.
//
//   OMP_NUM_THREADS=1 build/bench/content_aware_tracker_bench
//
// One thread: OMP_NUM_THREADS=1 for the HOG maps, and OpenCV's own pool is set to one thread
// here. The tracker prints lines on every frame: they go to /dev/null while it runs, and no
// debug window is shown. Every patch is resized to the same 104-pixel template, so the figures
// hardly depend on the target's size.

#include "contentaware/ContentAwareTracker.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Standard output goes to /dev/null for the life of the object; the benchmark's own report
// keeps the real one.
class StdoutToDevNull {
public:
    StdoutToDevNull() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
    }
    ~StdoutToDevNull() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

zorvi_test::GeneratedSequence movingTarget(const benchmark::State& state) {
    return zorvi_bench::movingTarget(static_cast<int>(state.range(0)), zorvi_test::TargetLook::Textured);
}

zorvi_test::GeneratedSequence grayOf(zorvi_test::GeneratedSequence seq) {
    for (cv::Mat& frame : seq.frames) cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
    return seq;
}

void quietSingleThread() {
    cv::setNumThreads(1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void BM_ContentAwareProcessFrame(benchmark::State& state) {
    quietSingleThread();
    const zorvi_test::GeneratedSequence seq = movingTarget(state);
    CContentAwareTracker tracker;
    StdoutToDevNull quiet;
    zorvi_bench::timeProcessFrame(state, tracker, seq);
}
BENCHMARK(BM_ContentAwareProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ContentAwareProcessGrayFrame(benchmark::State& state) {
    quietSingleThread();
    const zorvi_test::GeneratedSequence seq = grayOf(movingTarget(state));
    CContentAwareTracker tracker;
    StdoutToDevNull quiet;
    zorvi_bench::timeProcessFrame(state, tracker, seq);
}
BENCHMARK(BM_ContentAwareProcessGrayFrame)->Arg(64)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run, to see the resident set over that many frames.
BENCHMARK(BM_ContentAwareProcessFrame)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_ContentAwareProcessFrame1000");

void BM_ContentAwareInit(benchmark::State& state) {
    quietSingleThread();
    const zorvi_test::GeneratedSequence seq = movingTarget(state);
    CContentAwareTracker tracker;
    StdoutToDevNull quiet;
    for (auto _ : state) tracker.init(seq.frames[0], seq.truthRect(0));
}
BENCHMARK(BM_ContentAwareInit)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
