// CScaledDtTracker::processFrame per frame on 640x480 gray frames with a 64-pixel target.
//
// The target moves back and forth along a generated path, so the tracker keeps tracking (the
// search stays at its tracking radius) however many iterations the benchmark runs. The
// tracker's progress lines go to /dev/null during the timed loop. Reported counters:
// frames per second, and the growth of the resident set over the run (memory must stay flat).

#include "auxiliary/ScaledDtTracker.h"
#include "support/bench_support.h"

#include "support/sequence_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

namespace {

void BM_ScaledDtTrackerProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    zorvi_test::SequenceSpec spec;
    spec.frameSize = cv::Size(640, 480);
    spec.frameCount = 120;
    spec.gray = true;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64));
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    std::vector<cv::Mat> frames = zorvi_bench::pingPongFrames(seq);

    CScaledDtTracker tracker;
    cv::Rect box = seq.truthRect(0);
    long rssBefore = 0;
    {
        zorvi_bench::SilencedStdout quiet;
        tracker.init(frames[0], box);
        for (size_t i = 1; i < frames.size(); ++i) tracker.processFrame(frames[i], box);  // warm up
        rssBefore = zorvi_bench::residentKilobytes();
        size_t next = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(tracker.processFrame(frames[next], box));
            next = (next + 1) % frames.size();
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["rss_growth_kB"] = static_cast<double>(zorvi_bench::residentKilobytes() - rssBefore);
    state.counters["still_tracking"] = tracker.getDetectStatus() ? 1 : 0;
}
BENCHMARK(BM_ScaledDtTrackerProcessFrame)->Unit(benchmark::kMillisecond);

// A long run: many passes over the sequence, to show the resident set does not grow.
BENCHMARK(BM_ScaledDtTrackerProcessFrame)->Name("BM_ScaledDtTrackerProcessFrame/long")->Iterations(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
