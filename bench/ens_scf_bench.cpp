// CEnSCF on 640x480 colour frames with square targets of 32, 64 and 128 pixels: processFrame per
// frame (with and without the scale filter) and init, and two of a frame's steps on their own:
// the features of both members at the current box, and one detection with the current model.
//
//   OMP_NUM_THREADS=1 build/bench/ens_scf_bench
//
// One thread: OMP_NUM_THREADS=1 for the HOG maps and the scale search's two sections, and
// OpenCV's own pool is set to one thread here; without OMP_NUM_THREADS the sections run side by
// side on OpenMP's default team. The search window is capped at 228 pixels and resized to the
// 112-pixel template, so the figures should not grow with the target. The frames play forwards
// and backwards so that the motion never jumps; "rss_growth_kB" is the growth of the resident
// set over the run, near 0 when the tracker's memory is flat.

#include "staple/EnSCF.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

// Reaches the model and the windows to time one step of the tracker on its own.
class EnSCFStep : public CEnSCF {
public:
    std::vector<cv::Mat> windowedFeatures(const cv::Mat& frame) { return windowed(get_Img_Features(frame, 1.0f, false)); }
    float detectCurrent(const std::vector<cv::Mat>& z) {
        float peak = 0.0f;
        detectCellStaple(m_tmpl, z, m_alphaf, peak);
        return peak;
    }
};

void BM_EnscfFeatures(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    EnSCFStep tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    for (auto _ : state) benchmark::DoNotOptimize(tracker.get_Img_Features(seq.frames[1], 1.0f, false));
}
BENCHMARK(BM_EnscfFeatures)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_EnscfDetection(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    EnSCFStep tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    const std::vector<cv::Mat> z = tracker.windowedFeatures(seq.frames[1]);
    for (auto _ : state) benchmark::DoNotOptimize(tracker.detectCurrent(z));
}
BENCHMARK(BM_EnscfDetection)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_EnscfProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    CEnSCF tracker;
    zorvi_bench::timeProcessFrame(state, tracker, zorvi_bench::movingTarget(state));
}
BENCHMARK(BM_EnscfProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run, to see the resident set over that many frames.
BENCHMARK(BM_EnscfProcessFrame)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_EnscfProcessFrame1000");

// The scale filter trains on 33 more feature maps per frame (it does not size the box).
void BM_EnscfProcessFrameScaleFilter(benchmark::State& state) {
    cv::setNumThreads(1);
    stEnSCF_Cfg cfg;
    cfg.useScaleFilter = true;
    CEnSCF tracker(&cfg);
    zorvi_bench::timeProcessFrame(state, tracker, zorvi_bench::movingTarget(state));
}
BENCHMARK(BM_EnscfProcessFrameScaleFilter)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnscfProcessFrameScaleFilter)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_EnscfProcessFrameScaleFilter1000");

void BM_EnscfInit(benchmark::State& state) {
    cv::setNumThreads(1);
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    stEnSCF_Cfg cfg;
    cfg.useScaleFilter = state.range(1) != 0;
    CEnSCF tracker(&cfg);
    zorvi_bench::timeInit(state, tracker, seq);
}
BENCHMARK(BM_EnscfInit)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
