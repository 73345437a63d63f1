#include "Huetrail.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A 640 x 480 frame, grey with a 120 x 160 skin-coloured face whose left edge is at faceX.
std::vector<uint8_t> FaceFrame(int faceX)
{
    std::vector<uint8_t> frame(640 * 480 * 3, 128);
    for (int y = 160; y < 320; ++y)
        for (int x = faceX; x < faceX + 120; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * 640 + x) * 3];
            p[0] = 90;
            p[1] = 120;
            p[2] = 200;
        }
    return frame;
}

// One tracked frame as the tracking worker runs it: the face alternates between two places
// 8 pixels apart, so that every call converts, masks, back-projects and climbs.
void BM_HuetrailTrack(benchmark::State& state)
{
    int width = 640, height = 480;
    const std::vector<uint8_t> frames[] = {FaceFrame(260), FaceFrame(268)};
    FaceRectArray3 record{};
    record.slots.count = 1;
    record.slots.rects[0] = {260, 160, 379, 319};
    Huetrail_Creat();
    Huetrail_Init(&width, &height);
    Huetrail_ExtrackFeature(frames[0].data(), &record.array, &width);
    size_t i = 0;
    for (auto _ : state) {
        Huetrail_Track(frames[++i & 1].data(), &record.array, &width);
        benchmark::DoNotOptimize(record.slots.rects[0]);
    }
    state.SetItemsProcessed(state.iterations());
    Huetrail_Exit();
}
BENCHMARK(BM_HuetrailTrack)->Unit(benchmark::kMicrosecond);

}  // namespace
