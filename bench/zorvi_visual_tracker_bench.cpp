// processRGBFrame per frame for every method on 640x480 frames with a 64-pixel target, and the
// correlation tracker's processFrame alone, the cost that method KCF adds nothing to.

#include "ZorviVisualTracker.h"

#include "support/sequence_generator.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// Both sequences are built on the first call, whichever method asks, and kept for the whole
// process. Callers fetch them before their timing loop starts, so generation is never measured.
const zorvi_test::GeneratedSequence& sequenceFor(TrackMethod method) {
    auto make = [](zorvi_test::TargetLook look) {
        zorvi_test::SequenceSpec spec;
        spec.frameSize = cv::Size(640, 480);
        spec.frameCount = 100;
        spec.look = look;
        spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64));
        return zorvi_test::generateSequence(spec);
    };
    static const zorvi_test::GeneratedSequence textured = make(zorvi_test::TargetLook::Textured);
    static const zorvi_test::GeneratedSequence coloured = make(zorvi_test::TargetLook::Coloured);
    return method == ASMS ? coloured : textured;
}

// Runs one frame per iteration; at the end of the sequence it starts over with an untimed init.
void runOverSequence(benchmark::State& state, const zorvi_test::GeneratedSequence& seq,
                     const std::function<void(cv::Mat&, cv::Rect&)>& init,
                     const std::function<void(cv::Mat&, cv::Rect&)>& track) {
    // Copies the list because the callbacks take non-const frames; the cv::Mat headers still share
    // their pixels with the static sequence.
    std::vector<cv::Mat> frames = seq.frames;
    cv::Rect box = seq.truthRect(0);
    init(frames[0], box);
    size_t f = 0;
    for (auto _ : state) {
        // Frame 0 serves only init, so 100 frames give 99 tracked ones: the 100th iteration raises
        // f to 100, initialises again and tracks frame 1. A sequence therefore needs at least two
        // frames.
        if (++f == frames.size()) {
            state.PauseTiming();
            f = 1;
            // Tracking has overwritten the box, with an empty one after a loss, from which init
            // would build nothing.
            box = seq.truthRect(0);
            init(frames[0], box);
            state.ResumeTiming();
        }
        track(frames[f], box);
        benchmark::DoNotOptimize(box);
    }
}

void BM_ProcessRGBFrame(benchmark::State& state) {
    const TrackMethod method = static_cast<TrackMethod>(state.range(0));
    IZorviVisTracker* tracker = fnCreateZorviVisTracker(method);
    // The factory yields only KCF or ASMS, so the other methods must be selected here, before init
    // builds the trackers they use.
    tracker->SetTrackMethod(method);
    runOverSequence(
        state, sequenceFor(method), [&](cv::Mat& frame, cv::Rect& box) { tracker->init(frame, box); },
        [&](cv::Mat& frame, cv::Rect& box) { tracker->processRGBFrame(frame, box); });
    fnReleaseZorviVisTracker(&tracker);
}
// The range includes both ends, giving one run for each method from 1 to 7.
BENCHMARK(BM_ProcessRGBFrame)->DenseRange(KCF, DT_FT)->ArgName("method")->Unit(benchmark::kMillisecond);

void BM_CorrelationTrackerAlone(benchmark::State& state) {
    CQuorTracker_CFCT tracker(nullptr);
    // Same textured sequence as the KCF run above, so the two times compare directly.
    runOverSequence(
        state, sequenceFor(KCF), [&](cv::Mat& frame, cv::Rect& box) { tracker.init(frame, box); },
        [&](cv::Mat& frame, cv::Rect& box) { tracker.processFrame(frame, box); });
}
BENCHMARK(BM_CorrelationTrackerAlone)->Unit(benchmark::kMillisecond);

}  // namespace
