#include "Neurox.h"
#include "NeuroxEngine.h"
#include "VectorExp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The recogniser's sizes: 16 x 16 features per face, 40 enrolled members, cell 1.
constexpr int kInputs = 256;
constexpr int kMembers = 40;
constexpr int kPatternsPerMember = 20;

// Deterministic features in [-1, 1), standing in for the projected faces.
std::vector<double> Features(int count, std::uint32_t seed)
{
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double& v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    }
    return values;
}

class NetworkSession {
public:
    NetworkSession()
    {
        Neurox_Creat();
        Neurox_SetCell(&cell_);
        Neurox_SetAlpha(&alpha_);
        Neurox_SetEta(&eta_);
        Neurox_SetPara(kInputs, kMembers);
        Neurox_GenerateNetwork();
        Neurox_RandomWeights();
    }
    ~NetworkSession()
    {
        Neurox_ReleaseNetwork();
        Neurox_Exit();
    }
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

private:
    int cell_ = 1;
    int alpha_ = 50;
    int eta_ = 30;
};

void BM_NeuroxRecognise(benchmark::State& state)
{
    NetworkSession session;
    const std::vector<double> face = Features(kInputs, 7);
    int index = 0;
    for (auto _ : state) {
        Neurox_SetInput(face.data());
        Neurox_PropagateNet();
        Neurox_GetOutput(&index);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NeuroxRecognise);

void BM_NeuroxTrainEpoch(benchmark::State& state)
{
    NetworkSession session;
    const int patterns = kMembers * kPatternsPerMember;
    const std::vector<double> features = Features(patterns * kInputs, 11);
    std::vector<double> targets(static_cast<std::size_t>(patterns) * kMembers, 0.0);
    for (int p = 0; p < patterns; ++p)
        targets[static_cast<std::size_t>(p) * kMembers + p / kPatternsPerMember] = 1.0;

    for (auto _ : state) {
        Neurox_SetError(0);
        for (int p = 0; p < patterns; ++p) {
            Neurox_SetInput(features.data() + static_cast<std::size_t>(p) * kInputs);
            Neurox_PropagateNet();
            Neurox_ComputeOutputError(targets.data() + static_cast<std::size_t>(p) * kMembers);
            Neurox_BackpropagateNet();
            Neurox_AdjustWeights();
        }
        benchmark::DoNotOptimize(Neurox_GetError());
    }
    state.SetItemsProcessed(state.iterations() * patterns);
}
BENCHMARK(BM_NeuroxTrainEpoch)->Unit(benchmark::kMillisecond);

// The fused training step as the Train command runs it, at the sizes of large member tables:
// 15 x 15 features, cell 5, the program's momentum and rate, `members` outputs. One
// iteration is one pattern. The second argument chooses the threads: 0 as the program does
// (the helper when the processors are free), 1 one thread, 2 always the helper; the third
// the kernels: 8 the eight-lane ones where the processor has them, 4 the four-lane ones.
void BM_NeuroxTrainPattern(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int lanes = static_cast<int>(state.range(2));
    const int inputs = 225;
    int cell = 5, alpha = 90, eta = 25;
    Neurox_Creat();
    neurox::Engine()->HelperPolicy = threads == 1 ? -1 : threads == 2 ? 1 : 0;
    neurox::Engine()->KernelPolicy = lanes == 4 ? -1 : 0;
    Neurox_SetCell(&cell);
    Neurox_SetAlpha(&alpha);
    Neurox_SetEta(&eta);
    Neurox_SetPara(inputs, members);
    Neurox_GenerateNetwork();
    Neurox_RandomWeights();
    // Twenty patterns per member, as the member table gives (ten pictures and their mirror
    // images), so that the outputs move as in a training rather than settling on a few.
    const int patterns = 20 * members;
    const std::vector<double> features = Features(patterns * inputs, 13);
    int p = 0;
    for (auto _ : state) {
        Neurox_TrainPattern(features.data() + static_cast<std::size_t>(p % patterns) * inputs, (p % patterns) / 20);
        ++p;
    }
    benchmark::DoNotOptimize(Neurox_GetError());
    Neurox_ReleaseNetwork();
    Neurox_Exit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NeuroxTrainPattern)
    ->ArgNames({"members", "threads", "lanes"})
    ->ArgsProduct({{40, 300, 1000}, {0}, {8}})
    ->ArgsProduct({{300, 1000}, {1, 2}, {4, 8}})
    ->Unit(benchmark::kMicrosecond);


// The logistic outputs of a 1000-member output layer, 1/(1+exp(-gain*sum)) per unit, with
// the scalar exp and with the eight-lane one; the sums spread over [-8, 8).
constexpr int kLogisticUnits = 1000;
static_assert(kLogisticUnits % 8 == 0, "ExpEight takes eight at a time");

std::vector<double> LogisticSums()
{
    std::vector<double> sums = Features(kLogisticUnits, 19);
    for (double& s : sums)
        s *= 8.0;
    return sums;
}

void BM_LogisticStdExp(benchmark::State& state)
{
    const std::vector<double> sums = LogisticSums();
    std::vector<double> outputs(kLogisticUnits);
    const double gain = 1.0;
    for (auto _ : state) {
        for (int i = 0; i < kLogisticUnits; ++i)
            outputs[i] = 1.0 / (1.0 + std::exp(-gain * sums[i]));
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLogisticUnits);
}
BENCHMARK(BM_LogisticStdExp);

void BM_LogisticExpEight(benchmark::State& state)
{
    const std::vector<double> sums = LogisticSums();
    std::vector<double> outputs(kLogisticUnits);
    const double gain = 1.0;
    state.SetLabel(neurox::VectorExpMatchesLibm() ? "eight lanes" : "fallback to std::exp");
    // A pass per step: ExpEight's 64-byte load right after eight narrower stores to the same
    // bytes would wait for them to reach the cache, which here costs more than the exp saves.
    for (auto _ : state) {
        for (int i = 0; i < kLogisticUnits; ++i)
            outputs[i] = -gain * sums[i];
        for (int i = 0; i < kLogisticUnits; i += 8)
            neurox::ExpEight(&outputs[i], &outputs[i]);
        for (int i = 0; i < kLogisticUnits; ++i)
            outputs[i] = 1.0 / (1.0 + outputs[i]);
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLogisticUnits);
}
BENCHMARK(BM_LogisticExpEight);

}  // namespace
