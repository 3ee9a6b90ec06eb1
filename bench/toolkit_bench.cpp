// Toolkit hot paths of the correlation trackers: the HOG cell-map chain on a colour patch, and
// the forward transform of a 31-channel feature set. Run with OMP_NUM_THREADS=1 for one thread.
#include "toolkit/ffttools.h"
#include "toolkit/fhog_rev.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kCellSize = 4;

void BM_HogChain(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    cv::Mat patch(side, side, CV_8UC3);
    cv::randu(patch, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(patch, patch, cv::Size(5, 5), 1.5);  // image-like gradients, not pure noise
    Init_fhog(kCellSize);
    for (auto _ : state) {
        IplImage header = cvIplImage(patch);
        CvLSVMFeatureMapCaskade* map = nullptr;
        getFeatureMaps_rev(&header, kCellSize, &map);
        normalizeAndTruncate_rev(map, 0.2f);
        PCAFeatureMaps_rev(map);
        benchmark::DoNotOptimize(map->cellFeatures);
        freeFeatureMapObject(&map);
    }
    Release_fhog();
}
BENCHMARK(BM_HogChain)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_FftdFeatureSet(benchmark::State& state) {
    std::vector<cv::Mat> channels(31);
    for (cv::Mat& channel : channels) {
        channel.create(32, 32, CV_32F);
        cv::randu(channel, 0.0f, 1.0f);
    }
    for (auto _ : state) {
        for (const cv::Mat& channel : channels) benchmark::DoNotOptimize(FFTTools::fftd(channel).data);
    }
}
BENCHMARK(BM_FftdFeatureSet)->Unit(benchmark::kMicrosecond);

}  // namespace
