#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "FrameFormat.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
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

// A camera picture of width x height as a JPEG encoder sees one: smooth gradients, edges and
// a little sensor noise, so that the coded size is a webcam's, not a flat colour's.
cv::Mat CameraLikePicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), uchar((x + y) / 7));
    cv::circle(picture, cv::Point(width / 3, height / 2), height / 4, cv::Scalar(40, 90, 200), cv::FILLED);
    cv::rectangle(picture, cv::Rect(width / 2, height / 5, width / 4, height / 3), cv::Scalar(220, 220, 220), 5);
    cv::Mat noise(height, width, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    return picture + noise;
}

// What the capture thread does with a Motion-JPEG camera frame of 1280 x 720: libv4lconvert
// decodes it into BGR24 (with libjpeg-turbo), then its rows go bottom-up into the frame
// buffer, as V4l2Source's converter path does.
void BM_CamgrabMjpegToFrame(benchmark::State& state)
{
    const int width = 1280, height = 720;
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", CameraLikePicture(width, height), jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    // No device: only the converter is wanted. It asks the device what it is when it is made,
    // so a capture device that answers nothing else stands in.
    static const libv4l_dev_ops kNoDevice = {
        nullptr, nullptr,
        [](void*, int, unsigned long request, void* arg) {
            if (request == VIDIOC_QUERYCAP) {
                auto* cap = static_cast<v4l2_capability*>(arg);
                *cap = v4l2_capability{};
                cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            errno = ENOTTY;
            return -1;
        },
        [](void*, int, void*, size_t) -> ssize_t { errno = EINVAL; return -1; },
        [](void*, int, const void*, size_t) -> ssize_t { errno = EINVAL; return -1; },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    v4lconvert_data* convert = v4lconvert_create_with_dev_ops(-1, nullptr, &kNoDevice);
    if (convert == nullptr) {
        state.SkipWithError("libv4lconvert cannot be set up");
        return;
    }
    v4l2_format source{};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = width;
    source.fmt.pix.height = height;
    source.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    source.fmt.pix.field = V4L2_FIELD_NONE;
    source.fmt.pix.sizeimage = static_cast<uint32_t>(jpeg.size());
    v4l2_format converted = source;
    converted.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    converted.fmt.pix.bytesperline = width * 3;
    converted.fmt.pix.sizeimage = width * height * 3;
    std::vector<uint8_t> scratch(converted.fmt.pix.sizeimage), frame(scratch.size());
    for (auto _ : state) {
        const int n = v4lconvert_convert(convert, &source, &converted, jpeg.data(), static_cast<int>(jpeg.size()),
                                         scratch.data(), static_cast<int>(scratch.size()));
        if (n != static_cast<int>(scratch.size())) {
            state.SkipWithError(v4lconvert_get_error_message(convert));
            break;
        }
        camgrab::BgrToFrame(scratch.data(), width * 3, width, height, frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["jpeg_kB"] = jpeg.size() / 1024.0;
    // A converter that got the picture wrong would be fast for nothing: the frame must be the
    // picture as OpenCV decodes it, within the rounding of another decoder's arithmetic.
    cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR), top;
    cv::flip(cv::Mat(height, width, CV_8UC3, frame.data()), top, 0);
    const double meanDifference = cv::norm(top, decoded, cv::NORM_L1) / (width * height * 3.0);
    state.counters["mean_difference"] = meanDifference;
    if (!(meanDifference < 3.0))
        state.SkipWithError("the converted frame is not the picture");
    v4lconvert_destroy(convert);
}
BENCHMARK(BM_CamgrabMjpegToFrame)->Unit(benchmark::kMillisecond);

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
