// Recognising one face as the detection worker does: projection, then the network.
#include "Projex.h"

#include <Neurox.h>
#include <ModelText.h>
#include <TestFolder.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Fills the file row by row with values from [-1, 1). The generator comes in by reference, so
// successive files carry on one random sequence and differ from each other.
void WriteRandomMatrix(const char* path, int rows, int cols, std::mt19937& gen)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    vizara::CModelTextFile file(path, "w");
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j)
            file.WriteValue(u(gen));
        file.EndRow();
    }
}

// d = q = 16 features, 40 or 1000 members: Projex_GetTestVector + Neurox_SetInput +
// Neurox_PropagateNet + Neurox_GetOutput.
void BM_RecogniseOneFace(benchmark::State& state)
{
    vizara::test::TestFolder folder;
    const int d = 16, q = 16, members = static_cast<int>(state.range(0));
    // The fixed seed gives every run the same matrices and the same face, which keeps timings
    // comparable.
    std::mt19937 gen(9);
    // The Projex_Read calls below take no path, so the three files have to be in place before
    // them.
    WriteRandomMatrix("Data/Am.dat", 64, 64, gen);
    WriteRandomMatrix("Data/Xd.dat", 64, d, gen);
    WriteRandomMatrix("Data/Zq.dat", q, 64, gen);
    // The setters take addresses, so these are named variables that live until after Neurox_Exit.
    int cell = 5, momentum = 90, rate = 25;
    Projex_Creat();
    Projex_SetPara(64, 64, d, q);
    Projex_ReadXd();
    Projex_ReadZq();
    Projex_ReadAm();
    Neurox_Creat();
    Neurox_SetCell(&cell);
    Neurox_SetAlpha(&momentum);
    Neurox_SetEta(&rate);
    Neurox_SetPara(d * q, members);
    Neurox_GenerateNetwork();
    Neurox_RandomWeights();

    // 64 × 64 = 4096 pixels go in and d × q = 256 features come out, the same 256 given to
    // Neurox_SetPara.
    std::vector<double> face(4096), feature(static_cast<size_t>(d) * q);
    std::normal_distribution<double> g;
    for (double& v : face)
        v = g(gen);
    int answer = 0;
    for (auto _ : state) {
        Projex_GetTestVector(face.data(), feature.data());
        Neurox_SetInput(feature.data());
        Neurox_PropagateNet();
        Neurox_GetOutput(&answer);
        // Without this the compiler could treat the answer as unused.
        benchmark::DoNotOptimize(answer);
    }
    Neurox_ReleaseNetwork();
    Neurox_Exit();
    Projex_Exit();
}
BENCHMARK(BM_RecogniseOneFace)->Arg(40)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
