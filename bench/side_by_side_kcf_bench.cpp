// CQuorTracker_CFCT beside OpenCV's own KCF tracker (cv::TrackerKCF from the contrib tracking
// module, default parameters) on the same frames: square targets of 32, 64 and 128 pixels
// crossing 640x480 and 320x240 colour frames.
//
//   build/bench/side_by_side_kcf_bench
//
// Every benchmark iteration hands the same frame to both trackers, one after the other, and
// times each call on its own, so that both see the same load of the machine. The counters are
// "ours_fps" and "kcf_fps", the frames per second of each, and "ratio", ours over theirs.
// The benchmarks named .../threads:1 run both on one thread (OpenMP's team and OpenCV's own
// pool set to one thread); those named .../threads:0 leave both as a user gets them.

#include "QuorTracker_CFCT.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>

#include <chrono>

namespace {

enum ThreadSetting { kDefaultThreads = 0, kOneThread = 1 };

// The thread counts a process starts with, read before any benchmark changes them.
const int kDefaultOpenMPThreads = omp_get_max_threads();
const int kDefaultOpenCVThreads = cv::getNumThreads();

void applyThreads(ThreadSetting setting) {
    omp_set_num_threads(setting == kOneThread ? 1 : kDefaultOpenMPThreads);
    cv::setNumThreads(setting == kOneThread ? 1 : kDefaultOpenCVThreads);
}

zorvi_test::GeneratedSequence crossingTarget(const cv::Size& frameSize, int side) {
    zorvi_test::SequenceSpec spec;
    spec.frameSize = frameSize;
    spec.frameCount = 60;
    spec.look = zorvi_test::TargetLook::Textured;
    spec.path = zorvi_test::translationPath(frameSize, spec.frameCount, cv::Size2f(side, side));
    return zorvi_test::generateSequence(spec);
}

double secondsOf(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

// Arguments: frame width, frame height, target side, thread setting.
void BM_SideBySide(benchmark::State& state) {
    const cv::Size frameSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int side = static_cast<int>(state.range(2));
    applyThreads(static_cast<ThreadSetting>(state.range(3)));

    const zorvi_test::GeneratedSequence sequence = crossingTarget(frameSize, side);
    const std::vector<cv::Mat> playback = zorvi_bench::pingPongFrames(sequence);
    const cv::Rect start = sequence.truthRect(0);

    CQuorTracker_CFCT ours;
    ours.init(sequence.frames[0], start);
    cv::Ptr<cv::TrackerKCF> theirs = cv::TrackerKCF::create();
    theirs->init(sequence.frames[0], start);

    std::chrono::steady_clock::duration oursTime{}, theirsTime{};
    cv::Rect oursBox, theirsBox;
    size_t next = 1;
    long rssAtStart = 0;
    for (auto _ : state) {
        const cv::Mat& frame = playback[next];
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ours.processFrame(frame, oursBox));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(theirs->update(frame, theirsBox));
        const auto t2 = std::chrono::steady_clock::now();
        oursTime += t1 - t0;
        theirsTime += t2 - t1;
        next = (next + 1) % playback.size();
        if (rssAtStart == 0) rssAtStart = zorvi_bench::residentKilobytes();
    }
    const double frames = static_cast<double>(state.iterations());
    const double oursFps = frames / secondsOf(oursTime);
    const double theirsFps = frames / secondsOf(theirsTime);
    state.counters["ours_fps"] = oursFps;
    state.counters["kcf_fps"] = theirsFps;
    state.counters["ratio"] = oursFps / theirsFps;
    state.counters["rss_growth_kB"] = static_cast<double>(zorvi_bench::residentKilobytes() - rssAtStart);
    applyThreads(kDefaultThreads);
}

void sideBySideCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "height", "side", "threads"});
    for (int threads : {kOneThread, kDefaultThreads})
        for (const cv::Size& frame : {cv::Size(640, 480), cv::Size(320, 240)})
            for (int side : {32, 64, 128}) b->Args({frame.width, frame.height, side, threads});
}
BENCHMARK(BM_SideBySide)->Apply(sideBySideCases)->Iterations(600)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run at 64 pixels with the default threads, to see the resident set.
BENCHMARK(BM_SideBySide)
    ->Args({640, 480, 64, kDefaultThreads})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_SideBySide1000");

}  // namespace
