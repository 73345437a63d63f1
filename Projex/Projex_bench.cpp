#include "Projex.h"

#include <TestFolder.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Face-like 64 × 64 pictures: a few smooth shared patterns with individual weights plus
// noise, so that the scatter spectra fall off roughly as they do for real faces.
std::vector<double> SyntheticFace(std::mt19937& gen)
{
    std::normal_distribution<double> g;
    double w[6];
    for (double& x : w)
        x = g(gen);
    std::vector<double> face(64 * 64);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            face[i * 64 + j] = w[0] * std::sin(0.1 * i) + w[1] * std::cos(0.13 * j) + w[2] * std::sin(0.07 * i * j / 8.0) +
                               w[3] * std::cos(0.2 * (i - j)) + w[4] * ((i - 32) * (i - 32) + (j - 32) * (j - 32)) / 1024.0 +
                               w[5] * std::sin(0.3 * i + 0.1 * j) + 0.25 * g(gen);
    return face;
}

// CalcAm + CalcXd + CalcZq for 20 pictures per member, as the program trains.
void BM_ProjexTraining(benchmark::State& state)
{
    vizara::test::TestFolder folder;
    const int members = static_cast<int>(state.range(0));
    const int n = members * 20;
    int energy = 95;
    Projex_Creat();
    Projex_SetEnergy(&energy);
    Projex_Init(n, 64, 64);
    std::mt19937 gen(42);
    for (int i = 0; i < n; ++i)
        Projex_LoadSample(i, SyntheticFace(gen).data());
    for (auto _ : state) {
        Projex_CalcAm();
        Projex_CalcXd();
        Projex_CalcZq();
    }
    state.counters["d"] = Projex_GetTSPDimR();
    state.counters["q"] = Projex_GetTSPDimC();
    state.counters["samples"] = n;
    Projex_Exit();
}
BENCHMARK(BM_ProjexTraining)->Arg(10)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
