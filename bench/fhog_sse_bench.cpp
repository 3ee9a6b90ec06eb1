// fhog31 on square colour images, cell size 4, 9 orientations, clip 0.2, no crop: the feature
// computation of the Staple tracker's scale filter.
#include "toolkit/fhog.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Fhog31Colour(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    cv::Mat image(side, side, CV_8UC3);
    cv::RNG rng(12345);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::Mat features;
    for (auto _ : state) {
        fhog31(features, image, 4, 9, 0.2f, false);
        benchmark::DoNotOptimize(features.data);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

}  // namespace

BENCHMARK(BM_Fhog31Colour)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
