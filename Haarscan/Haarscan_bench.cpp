#include "Haarscan.h"

#include <TestFolder.h>

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// One detection as the detection worker runs it: a camera frame of the given width (4:3)
// with one faces94 face of about two fifths of the frame height, three faces wanted.
void BM_HaarscanDetect(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const char* env = std::getenv("VIZARA_TEST_DATA");
    const std::filesystem::path data = env != nullptr ? env : VIZARA_TEST_DATA;
    cv::Mat picture = cv::imread((data / "faces94/anpage/1.jpg").string(), cv::IMREAD_COLOR);
    if (picture.empty() || !std::filesystem::exists(HAARSCAN_FACE_CASCADE)) {
        state.SkipWithError("needs faces94 in VIZARA_TEST_DATA and the opencv-data cascade");
        return;
    }
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        frame.row(y).setTo(cv::Scalar(90 + 60 * y / height, 120, 140));
    const double scale = width / 640.0 * 1.1;  // face of 144 px in 640 × 480, 72 px in 320 × 240
    cv::resize(picture, picture, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    picture.copyTo(frame(cv::Rect(cv::Point(width / 3, height / 6), picture.size())));

    vizara::test::TestFolder folder;
    std::filesystem::copy_file(HAARSCAN_FACE_CASCADE, folder.Path() / "Face.xml");
    Haarscan_Creat();
    FaceRectArray3 faces;
    int found = 0;
    for (auto _ : state) {
        faces.array.count = 3;
        found += Haarscan_Detect(frame.data, &faces.array, &width, &height, 0);
        benchmark::DoNotOptimize(faces);
    }
    Haarscan_Exit();
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HaarscanDetect)->Arg(640)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
