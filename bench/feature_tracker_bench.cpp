// Keypoint tracker per-frame cost on 640x480 gray frames, on one thread.
//
//   OMP_NUM_THREADS=1 build/bench/feature_tracker_bench
//
// processFrame follows a textured target through a generated sequence played back and forth
// (so the motion never jumps); globalmatch re-detects it over the whole frame. Both report
// the resident-memory growth over the run, which should stay near zero however long it runs.

#include "auxiliary/FeatureTracker.h"
#include "support/bench_support.h"
#include "support/sequence_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <vector>

namespace {

// Built on the first call and kept until the process exits, so both benchmarks, and the repeated
// calls the library makes to settle an iteration count, play the same 100 frames without paying
// for their generation again.
const zorvi_test::GeneratedSequence& sequence() {
    static const zorvi_test::GeneratedSequence seq = [] {
        zorvi_test::SequenceSpec spec;
        spec.frameSize = cv::Size(640, 480);
        spec.frameCount = 100;
        spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(120, 120));
        spec.gray = true;
        return zorvi_test::generateSequence(spec);
    }();
    return seq;
}

void BM_processFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto& seq = sequence();
    // The 100 frames become 198 entries: 0 to 99, then 98 down to 1, so wrapping from the last
    // entry to the first is again a step of one frame.
    const std::vector<cv::Mat> frames = zorvi_bench::pingPongFrames(seq);
    CFeatureTracker tracker(FT_Type(2));
    // A clone, because the sequence is shared: whatever init does to this image cannot reach the
    // frames of later runs.
    cv::Mat first = seq.frames[0].clone();
    cv::Rect box = seq.truthRect(0);
    tracker.init(first, box);

    size_t step = 1;
    int64_t relocations = 0;
    // Read after init, so the growth leaves out the model's set-up but includes whatever the first
    // timed frames allocate.
    const double residentBefore = static_cast<double>(zorvi_bench::residentKilobytes());
    for (auto _ : state) {
        cv::Mat frame = frames[step++ % frames.size()];
        // Once the tracker reports its features lost, the frame goes to a whole-frame search
        // instead. That call is timed too, so a run with many relocations has a frames_per_s that
        // mixes both costs.
        if (tracker.getFeatureStatus()) {
            benchmark::DoNotOptimize(tracker.processFrame(frame, box));
        } else {
            tracker.globalmatch(frame, box);
            ++relocations;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["relocations"] = static_cast<double>(relocations);
    state.counters["rss_growth_KiB"] = static_cast<double>(zorvi_bench::residentKilobytes()) - residentBefore;
}
BENCHMARK(BM_processFrame)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

void BM_globalmatch(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto& seq = sequence();
    const std::vector<cv::Mat> frames = zorvi_bench::pingPongFrames(seq);
    CFeatureTracker tracker(FT_Type(2));
    cv::Mat first = seq.frames[0].clone();
    cv::Rect box = seq.truthRect(0);
    tracker.init(first, box);

    // Starts at 1 because init has already used frame 0; the modulo brings the playback round to
    // it later.
    size_t step = 1;
    int64_t found = 0;
    const double residentBefore = static_cast<double>(zorvi_bench::residentKilobytes());
    for (auto _ : state) {
        cv::Mat frame = frames[step++ % frames.size()];
        tracker.globalmatch(frame, box);
        // Adds 1 when the box has a positive area after the call, so found_share lies between 0
        // and 1; where the box landed is not checked against the true path.
        found += box.area() > 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["rss_growth_KiB"] = static_cast<double>(zorvi_bench::residentKilobytes()) - residentBefore;
}
BENCHMARK(BM_globalmatch)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace
