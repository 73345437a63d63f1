/*
 * Times model training through the Projex functions, and apart from that the symmetric
 * eigen-decomposition on its own through CMatrix. Both draw their pictures from one generator
 * seeded with 42, so repeated runs work on the same data. Pictures are built outside the timed
 * loops.
 */
#include "Matrix.h"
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
    // The six weights hold for the whole picture, while the noise is drawn anew for each element.
    // The w[4] factor is a bowl: 0 at (32, 32), 2 at (0, 0).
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
    // The engine keeps this address, not the value, so the variable must live until Projex_Exit.
    int energy = 95;
    Projex_Creat();
    Projex_SetEnergy(&energy);
    Projex_Init(n, 64, 64);
    std::mt19937 gen(42);
    // The temporary picture dies at the end of this statement, which is enough because LoadSample
    // copies it.
    for (int i = 0; i < n; ++i)
        Projex_LoadSample(i, SyntheticFace(gen).data());
    for (auto _ : state) {
        // The mean has to come first, since both scatters are taken over centred pictures. Saving
        // the model files is part of the measured time.
        Projex_CalcAm();
        Projex_CalcXd();
        Projex_CalcZq();
    }
    state.counters["d"] = Projex_GetTSPDimR();
    state.counters["q"] = Projex_GetTSPDimC();
    state.counters["samples"] = n;
    Projex_Exit();
}
// 200, 800 and 4000 pictures. Wall-clock time also covers work done on other threads.
BENCHMARK(BM_ProjexTraining)->Arg(10)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The eigen-decomposition of one 64 × 64 column scatter of 200 synthetic faces.
void BM_JacobiScatter64(benchmark::State& state)
{
    std::mt19937 gen(42);
    std::vector<std::vector<double>> faces;
    for (int i = 0; i < 200; ++i)
        faces.push_back(SyntheticFace(gen));
    CMatrix scatter(64, 64);
    // Adds up the products of columns a and b over all rows, without subtracting a mean.
    for (const auto& f : faces)
        for (int r = 0; r < 64; ++r)
            for (int a = 0; a < 64; ++a)
                for (int b = 0; b < 64; ++b)
                    scatter.Set(a, b, scatter(a, b) + f[r * 64 + a] * f[r * 64 + b]);
    long long rotations = 0;
    std::vector<double> values(64);
    for (auto _ : state) {
        // The decomposition overwrites its matrix, so each pass needs a fresh copy; otherwise
        // later passes would start from an already diagonal one.
        CMatrix a = scatter;
        CMatrix v;
        a.SymmetricEigen(values.data(), v, 1e-7, &rotations);
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["rotations"] = static_cast<double>(rotations);
}
BENCHMARK(BM_JacobiScatter64)->Unit(benchmark::kMillisecond);

}  // namespace
