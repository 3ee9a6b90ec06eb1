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

#include <cstdlib>

namespace {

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
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CContentAwareTracker tracker;
    zorvi_bench::SilencedStdout quiet;
    zorvi_bench::timeProcessFrame(state, tracker, seq);
}
BENCHMARK(BM_ContentAwareProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ContentAwareProcessGrayFrame(benchmark::State& state) {
    quietSingleThread();
    const zorvi_test::GeneratedSequence seq = grayOf(zorvi_bench::movingTarget(state));
    CContentAwareTracker tracker;
    zorvi_bench::SilencedStdout quiet;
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
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CContentAwareTracker tracker;
    zorvi_bench::SilencedStdout quiet;
    zorvi_bench::timeInit(state, tracker, seq);
}
BENCHMARK(BM_ContentAwareInit)->Arg(64)->Unit(benchmark::kMicrosecond);

// The client step between frames: processFrame, the background patches around the new box,
// and the context training on the features there. The background list empties every step.
void BM_ContentAwareClientStep(benchmark::State& state) {
    quietSingleThread();
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    const std::vector<cv::Mat> playback = zorvi_bench::pingPongFrames(seq);
    CContentAwareTracker tracker;
    zorvi_bench::SilencedStdout quiet;
    tracker.init(seq.frames[0], seq.truthRect(0));
    size_t next = 1;
    long rssAtStart = 0;
    for (auto _ : state) {
        const cv::Mat& frame = playback[next];
        cv::Rect box;
        benchmark::DoNotOptimize(tracker.processFrame(frame, box));
        tracker.get_BG_Features(frame, box);
        tracker.contentaware_train(tracker.get_Img_Features(frame, false, 1.0f, false), 0.01f);
        next = (next + 1) % playback.size();
        if (rssAtStart == 0) rssAtStart = zorvi_bench::residentKilobytes();
    }
    state.counters["rss_growth_kB"] = static_cast<double>(zorvi_bench::residentKilobytes() - rssAtStart);
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContentAwareClientStep)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// One detection on the features of the next frame: plain, and merged with the colour-cell
// likelihood of the colour-id cells of a 104-pixel patch (the 24 x 24 grid).
// The current model, which detections are run with.
class ModelAccess : public CContentAwareTracker {
public:
    const cv::Mat& currentTemplate() const { return m_template; }
    const cv::Mat& currentCoefficients() const { return m_alphaSpectrum; }
};

class CellDetection {
public:
    explicit CellDetection(const benchmark::State& state) : seq_(zorvi_bench::movingTarget(state)) {
        quietSingleThread();
        zorvi_bench::SilencedStdout quiet;
        tracker.init(seq_.frames[0], seq_.truthRect(0));
        const stPatchSize grid = {24, 24, 31};
        tracker.initializeFgBgMask(seq_.truthRect(0), grid);
        tracker.UpdateFgBgHistModel(cellsAround(seq_.frames[0], seq_.truthRect(0)), true, 0.0f, 0.0f);
        tracker.SetCellFeatures(cellsAround(seq_.frames[1], seq_.truthRect(0)));
        tracker.SetMergeFactor(0.3f);
        x = tracker.get_Img_Features(seq_.frames[1], false, 1.0f, false);
    }

    using Detection = cv::Point2f (CContentAwareTracker::*)(const cv::Mat&, const cv::Mat&, const cv::Mat&, float&);

    // Times one detection by the given routine with the current model, one per iteration.
    void time(benchmark::State& state, Detection detection) {
        zorvi_bench::SilencedStdout quiet;
        float peak = 0.0f;
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                (tracker.*detection)(tracker.currentTemplate(), x, tracker.currentCoefficients(), peak));
        }
    }

private:
    cv::Mat cellsAround(const cv::Mat& frame, const cv::Rect& box) {
        const cv::Point centre = (box.tl() + box.br()) / 2;
        return tracker.get_CN_FeatureMap(frame(cv::Rect(centre - cv::Point(52, 52), cv::Size(104, 104))));
    }
    ModelAccess tracker;
    cv::Mat x;
    zorvi_test::GeneratedSequence seq_;
};

void BM_ContentAwareDetect(benchmark::State& state) {
    CellDetection(state).time(state, &CContentAwareTracker::detect);
}
BENCHMARK(BM_ContentAwareDetect)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_ContentAwareDetectCellStaple(benchmark::State& state) {
    CellDetection(state).time(state, &CContentAwareTracker::detectCellStaple);
}
BENCHMARK(BM_ContentAwareDetectCellStaple)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
