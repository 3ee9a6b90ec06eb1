// CCorrelationTracker on 640x480 colour frames: processFrame per frame for square targets of 32,
// 64 and 128 pixels moving over a cluttered background, on one thread and with the default
// OpenMP team, and init.
//
//   build/bench/correlation_tracker_bench --benchmark_out=/dev/stderr --benchmark_out_format=console >/dev/null
//
// The tracker prints its diagnostic lines to standard output, hence the report on standard
// error. OpenCV's own pool is set to one thread. The plain runs set OpenMP to one thread, so
// that the two scale sections run one after the other; the "Team" runs keep the default team
// (OMP_NUM_THREADS, or one thread per processor), which gives each section a thread. "rss_growth_kB" is the growth of the resident set from the first to the
// last frame: it stays near 0 when the tracker's memory is flat.

#include "kcf/CorrelationTracker.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>

namespace {

// OpenMP on one thread for the length of a run.
class OneOpenMPThread {
public:
    OneOpenMPThread() : m_threads(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneOpenMPThread() { omp_set_num_threads(m_threads); }

private:
    int m_threads;
};

void BM_CorrelationProcessFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    const OneOpenMPThread oneThread;
    CCorrelationTracker tracker;
    zorvi_bench::timeProcessFrame(state, tracker, zorvi_bench::movingTarget(state));
}
BENCHMARK(BM_CorrelationProcessFrame)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// A fixed 1,000-frame run, to see the resident set over that many frames.
BENCHMARK(BM_CorrelationProcessFrame)
    ->Arg(64)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Name("BM_CorrelationProcessFrame1000");

void BM_CorrelationProcessFrameTeam(benchmark::State& state) {
    cv::setNumThreads(1);
    CCorrelationTracker tracker;
    zorvi_bench::timeProcessFrame(state, tracker, zorvi_bench::movingTarget(state));
}
BENCHMARK(BM_CorrelationProcessFrameTeam)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_CorrelationInit(benchmark::State& state) {
    cv::setNumThreads(1);
    const OneOpenMPThread oneThread;
    const zorvi_test::GeneratedSequence seq = zorvi_bench::movingTarget(state);
    CCorrelationTracker tracker;
    zorvi_bench::timeInit(state, tracker, seq);
}
BENCHMARK(BM_CorrelationInit)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
