#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "FrameFormat.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// One frame request as a worker makes it: a 640 x 480 frame copied into the worker's buffer.
void BM_CamgrabGetVideoFrame(benchmark::State& state)
{
    Camgrab_Creat();
    CCamgrab& engine = *Camgrab_Engine();
    const int bytes = camgrab::FrameBytes(640, 480);
    engine.frames.Enable(bytes);
    std::memset(engine.frames.Back(), 0x55, static_cast<size_t>(bytes));
    engine.frames.Publish();
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    for (auto _ : state) {
        int size = bytes;
        benchmark::DoNotOptimize(Camgrab_GetVideoFrame(&size, buffer.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    Camgrab_Exit();
}
BENCHMARK(BM_CamgrabGetVideoFrame)->Unit(benchmark::kMicrosecond);

// The capture thread's work on a YUYV camera frame of 640 x 480.
void BM_CamgrabYuyvToFrame(benchmark::State& state)
{
    std::vector<uint8_t> yuyv(640 * 480 * 2);
    for (size_t i = 0; i < yuyv.size(); ++i)
        yuyv[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> frame(640 * 480 * 3);
    for (auto _ : state) {
        camgrab::YuyvToFrame(yuyv.data(), 640 * 2, 640, 480, false, frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CamgrabYuyvToFrame)->Unit(benchmark::kMicrosecond);

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The whole cost of a live camera to the process: a 640 x 480 video at 30 frames per second
// (Motion-JPEG, decoded as a compressed camera stream would be), converted by the capture
// thread and copied once more by a view, as the program's video view does, for 3 seconds of
// wall time. cpu_percent is of one core.
void BM_CamgrabFileCameraCpu(benchmark::State& state)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "camgrab-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = pattern;
    fs::create_directory(folder / "dev");
    const std::string clip = (folder / "clip.avi").string();
    {
        cv::VideoWriter writer(clip, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(640, 480));
        for (int i = 0; i < 60; ++i) {
            cv::Mat picture(480, 640, CV_8UC3);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 3), uchar(y / 2), uchar((x + y + 8 * i) / 5));
            cv::circle(picture, cv::Point(100 + 7 * i, 240), 60, cv::Scalar(40, 90, 200), cv::FILLED);
            writer.write(picture);
        }
    }
    setenv("VIZARA_CAMERAS", clip.c_str(), 1);

    struct View {
        std::vector<unsigned char> image = std::vector<unsigned char>(640 * 480 * 3);
        std::atomic<int> frames{0};
    } view;
    CamgrabPreviewHost host{};
    host.context = &view;
    host.present = [](void* context, const unsigned char* frame, int width, int height) {
        auto* v = static_cast<View*>(context);
        std::memcpy(v->image.data(), frame, static_cast<size_t>(width) * height * 3);
        ++v->frames;
    };

    Camgrab_Creat();
    Camgrab_Engine()->deviceFolder = (folder / "dev").string();
    if (Camgrab_Init(0, &host) != 0) {
        state.SkipWithError("the file camera does not stream");
    } else {
        for (auto _ : state) {
            const int framesBefore = view.frames;
            const double cpuBefore = ProcessSeconds();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.counters["cpu_percent"] = 100.0 * (ProcessSeconds() - cpuBefore) / wall;
            state.counters["fps"] = (view.frames - framesBefore) / wall;
        }
    }
    Camgrab_Exit();
    unsetenv("VIZARA_CAMERAS");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_CamgrabFileCameraCpu)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
