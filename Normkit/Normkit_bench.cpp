#include "Normkit.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Grey-level normalisation of one 64 × 64 face as recognition does it for every face.
void BM_NormkitNormImage(benchmark::State& state)
{
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<double> face(4096), work(4096);
    for (double& v : face)
        v = level(gen);
    for (auto _ : state) {
        work = face;
        Normkit_NormImage(work.data());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_NormkitNormImage)->Unit(benchmark::kMicrosecond);

}  // namespace
