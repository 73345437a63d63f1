// Training from the member table as the Train command runs it, with the program's default
// tunables (at most Epoch epochs, StopGene, PCAEnergy, Cell, ImpulseGene and StudySpeed as a
// first start writes them), for small, medium and large member tables. The progress steps
// the training reports split its time into the table, the projection and the network.
#include "Training.h"
#include "WorkflowBench.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <map>

namespace {

using namespace vizara;
using Clock = std::chrono::steady_clock;

// A member table of `members` people in a fresh working folder; false (and the benchmark
// skipped) when the face data is missing.
bool PrepareTable(benchmark::State& state, bench::CBenchHome& home, int members)
{
    const QString root = bench::DataRoot();
    if (root.isEmpty()) {
        state.SkipWithError("VIZARA_TEST_DATA holds no faces94/ and orl/");
        return false;
    }
    if (!bench::FillMemberTable(home.connection, members, root)) {
        state.SkipWithError("a face picture could not be read");
        return false;
    }
    return true;
}

// The whole training. Counters, in milliseconds per run:
//   read_ms     start -> 20 %: opening the table and copying out every picture, then
//               Projex_Init (which allocates the sample set)
//   samples_ms  20 -> 30 %: normalising each picture and its mirror image into the sample set
//   projex_ms   30 -> 70 %: Projex_CalcAm, CalcXd and CalcZq with their model files
//   network_ms  80 -> 90 %: the network's epochs (70 -> 80 %, building it, is negligible)
//   save_ms     90 -> 100 %: Weight.dat and the two dimension settings
// and the epochs run before the stop rule ended the training, the feature dimensions, and
// peak_MB, the process's peak resident memory after the run (it never goes down, so only
// the first size run in a process, or the largest one, shows its own peak).
void BM_TrainFromMemberTable(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    bench::CBenchHome home;
    if (!PrepareTable(state, home, members))
        return;
    db::CRecordset recordset;
    std::map<int, double> sums;  // progress step -> summed seconds since the start of the run
    TrainingResult result;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        result = TrainFromMemberTable(recordset, home.connection, members, home.settings.Epoch, home.settings.StopGene,
                                      home.settings.Cell,
                                      [&](int percent) {
                                          sums[percent] += std::chrono::duration<double>(Clock::now() - start).count();
                                      });
    }
    const auto span = [&](int from, int to) {
        return benchmark::Counter(1000.0 * (sums[to] - (from == 0 ? 0.0 : sums[from])), benchmark::Counter::kAvgIterations);
    };
    state.counters["read_ms"] = span(0, 20);
    state.counters["samples_ms"] = span(20, 30);
    state.counters["projex_ms"] = span(30, 70);
    state.counters["network_ms"] = span(80, 90);
    state.counters["save_ms"] = span(90, 100);
    state.counters["epochs"] = result.epochsRun;
    state.counters["dimR"] = result.dimR;
    state.counters["dimC"] = result.dimC;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}
BENCHMARK(BM_TrainFromMemberTable)
    ->Arg(10)
    ->Arg(40)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The table part alone, as the training reads it: the all-members query (which loads every
// record), then photo1 ... photo10 of every member in record order.
void BM_ReadMemberTable(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    bench::CBenchHome home;
    if (!PrepareTable(state, home, members))
        return;
    db::CRecordset recordset;
    std::vector<unsigned char> pictures(static_cast<std::size_t>(members) * kPhotosPerMember * kPictureBytes);
    for (auto _ : state) {
        recordset.Open(kAllMembersQuery, home.connection);
        unsigned char* out = pictures.data();
        for (int i = 0; i < members && !recordset.IsEOF(); ++i) {
            for (int k = 1; k <= kPhotosPerMember; ++k) {
                const db::Bytes bytes = recordset.GetChunk(PhotoColumn(k), kPictureBytes);
                std::memcpy(out, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(kPictureBytes)));
                out += kPictureBytes;
            }
            recordset.MoveNext();
        }
        recordset.Close();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pictures.size()));
}
BENCHMARK(BM_ReadMemberTable)->Arg(10)->Arg(40)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
