#include "Embedkit.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The process's resident memory in MB (VmRSS).
double ResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// One face described as the detection worker does it, on one thread: a faces94 picture
// scaled 2x on a 640 x 480 frame, the face box about where Haarscan puts it; the landmarks,
// the aligned chip and the recognition network (Landmarks: the landmark network alone).
void BM_EmbedkitDescribe(benchmark::State& state)
{
    const bool landmarksOnly = state.range(0) != 0;
    cv::setNumThreads(1);
    const char* env = std::getenv("VIZARA_TEST_DATA");
    const std::filesystem::path data = env != nullptr ? env : VIZARA_TEST_DATA;
    cv::Mat picture = cv::imread((data / "faces94/anpage/1.jpg").string(), cv::IMREAD_COLOR);
    malloc_trim(0);  // what an earlier run of this benchmark freed does not count
    const double before = ResidentMB();
    if (picture.empty() || Embedkit_Creat(EMBEDKIT_MODEL_DIR) == 0) {
        state.SkipWithError("needs faces94 in VIZARA_TEST_DATA and the model (fetched at configure time)");
        return;
    }
    cv::resize(picture, picture, cv::Size(), 2, 2);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 140));
    picture(cv::Rect(0, 0, 360, 400)).copyTo(frame(cv::Rect(140, 40, 360, 400)));
    // What loading the model added to the process's resident memory.
    state.counters["model_resident_MB"] = ResidentMB() - before;
    const int face[4] = {230, 150, 409, 329};
    std::vector<float> out(std::max(Embedkit_Length(), 136));
    for (auto _ : state) {
        if (landmarksOnly)
            Embedkit_Landmarks(frame.data, frame.cols, frame.rows, face, out.data());
        else
            Embedkit_Describe(frame.data, frame.cols, frame.rows, face, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    Embedkit_Exit();
    cv::setNumThreads(-1);
}
BENCHMARK(BM_EmbedkitDescribe)->ArgName("landmarks_only")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Finding the faces of one 640 x 480 frame on one thread, as the detection worker does: the
// same faces94 picture scaled 2x on a plain background.
void BM_EmbedkitDetect(benchmark::State& state)
{
    cv::setNumThreads(1);
    const char* env = std::getenv("VIZARA_TEST_DATA");
    const std::filesystem::path data = env != nullptr ? env : VIZARA_TEST_DATA;
    cv::Mat picture = cv::imread((data / "faces94/anpage/1.jpg").string(), cv::IMREAD_COLOR);
    if (picture.empty() || Embedkit_Creat(EMBEDKIT_MODEL_DIR) == 0) {
        state.SkipWithError("needs faces94 in VIZARA_TEST_DATA and the model (fetched at configure time)");
        return;
    }
    cv::resize(picture, picture, cv::Size(), 2, 2);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 140));
    picture(cv::Rect(0, 0, 360, 400)).copyTo(frame(cv::Rect(140, 40, 360, 400)));
    int faces[4 * 4];
    float scores[4];
    int found = 0;
    for (auto _ : state) {
        found = Embedkit_Detect(frame.data, frame.cols, frame.rows, faces, scores, 4);
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = found;
    Embedkit_Exit();
    cv::setNumThreads(-1);
}
BENCHMARK(BM_EmbedkitDetect)->Unit(benchmark::kMillisecond);

// Naming one face: the nearest of 1000 members' descriptors, ten pictures each.
void BM_EmbedkitNearestMember(benchmark::State& state)
{
    const int n = Embedkit_Length(), members = 1000, pictures = 10;
    std::mt19937 gen(3);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> table(static_cast<size_t>(members) * pictures * n), face(n);
    for (float& v : table)
        v = g(gen);
    for (float& v : face)
        v = g(gen);
    for (auto _ : state) {
        float best = INFINITY;
        int who = -1;
        for (int i = 0; i < members * pictures; ++i) {
            const float d = Embedkit_Distance(face.data(), &table[static_cast<size_t>(i) * n]);
            if (d < best) {
                best = d;
                who = i / pictures;
            }
        }
        benchmark::DoNotOptimize(who);
    }
    state.counters["table_MB"] = table.size() * sizeof(float) / 1e6;
}
BENCHMARK(BM_EmbedkitNearestMember)->Unit(benchmark::kMicrosecond);

}  // namespace
