// The deep recogniser's descriptors in the member database: reading them all as a recognition
// starts, and describing a member table from its stored pictures (on every core, each batch
// kept as it is done), as the first deep recognition after an upgrade does.
#include "DeepRecogniser.h"
#include "FaceGallery.h"
#include "StoredDescriptions.h"
#include "StoredFaces.h"
#include "WorkflowBench.h"

#include <Embedkit.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vizara;

// ReadDescriptors over `members` members of `per` descriptors each (128 floats, as the face
// model makes them).
void BM_ReadDescriptors(benchmark::State& state)
{
    const long long members = state.range(0);
    const long long per = state.range(1);
    bench::CBenchHome home;
    const std::string kind = "bench model";
    {
        db::CTransaction transaction(home.connection);
        home.connection.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                std::to_string(members) + ") INSERT INTO faceinf (id, name) SELECT i, 'member ' || i FROM n");
        home.connection.Execute("INSERT INTO facedesc (member, kind, length, count, data) SELECT id, '" + kind +
                                "', 128, " + std::to_string(per) + ", zeroblob(" + std::to_string(per * 128 * 4) +
                                ") FROM faceinf");
        transaction.Commit();
    }
    std::size_t read = 0;
    for (auto _ : state) {
        const CGallery gallery = ReadDescriptors(home.connection, kind, 128);
        read = gallery.ids.size();
        benchmark::DoNotOptimize(gallery.values.data());
    }
    if (read != static_cast<std::size_t>(members))
        state.SkipWithError("not every member was read");
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_ReadDescriptors)
    ->Args({1000, 10})
    ->Args({100000, 1})
    ->Args({100000, 3})
    ->Unit(benchmark::kMillisecond);

// Describing `members` members × 10 stored pictures from scratch with the face model; one run,
// since a run takes tens of seconds. threads: 0 = one per core.
void BM_DescribeStoredMembers(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    bench::CBenchHome home;
    const QString root = bench::DataRoot();
    if (root.isEmpty() || !bench::FillMemberTable(home.connection, members, root)) {
        state.SkipWithError("VIZARA_TEST_DATA holds no faces94/ and orl/");
        return;
    }
    EnsureDeepRecogniser();
    if (!DeepRecogniserAvailable()) {
        state.SkipWithError("the face model was not fetched");
        return;
    }
    const std::vector<long long> ids = MemberKeys(home.connection);
    CDescribed described;
    for (auto _ : state) {
        state.PauseTiming();
        home.connection.Execute("DELETE FROM facedesc");
        state.ResumeTiming();
        described = DescribeMembers(home.connection, ids, DescriptorKind(), DescriptorLength(),
                                    static_cast<PictureDescriber>(&DescribeStoredPicture), {}, threads);
    }
    if (described.described + described.unusable != members)
        state.SkipWithError("not every member was described");
    state.counters["described"] = described.described;
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(members) * kPhotosPerMember *
                                                              static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DescribeStoredMembers)
    ->Args({100, 1})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
