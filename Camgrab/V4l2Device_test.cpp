// Camgrab's V4L2 path against emulated cameras (testdev/): listing, streaming every kind of
// pixel format into the frame buffer, the I/O a driver offers, the faults of real cameras and
// the camera's own dialogs. The code under test is the library's own, unchanged: the emulator
// answers at the system-call boundary.
#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "TestFolder.h"
#include "TestSupport.h"
#include "V4l2Emu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace camgrab {
namespace {

using test::Error;
using test::FrameOf;
using test::FrameRecorder;
using test::Message;
using test::TakeMessages;
using test::WaitForMessages;
using test::ListNames;
using test::WhenModal;
using namespace v4l2emu;

namespace fs = std::filesystem;

const char kCannotBuild[] = "不能建立 Filter Graph !";
constexpr v4l2_fract k30fps{1, 30};
constexpr v4l2_fract k15fps{1, 15};

// ---- Pictures as a camera sends them, and the frames they must become --------------------

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BT.601 studio range, the colours of a webcam's YUV unless it says otherwise.
cv::Vec3b Bgr(int y, int u, int v)
{
    const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
    return {Clamp(c + 2.018 * d), Clamp(c - 0.391 * d - 0.813 * e), Clamp(c + 1.596 * e)};
}

// What a camera sends (bytes in its pixel format) and what it shows (top-down BGR).
struct Picture {
    std::vector<uint8_t> bytes;
    cv::Mat shown;
};

Picture Yuyv(int width, int height, unsigned seed)
{
    cv::RNG rng(seed);
    Picture p{std::vector<uint8_t>(size_t(width) * height * 2), cv::Mat(height, width, CV_8UC3)};
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; x += 2) {
            uint8_t* s = &p.bytes[(size_t(row) * width + x) * 2];
            s[0] = static_cast<uint8_t>(rng.uniform(16, 236));
            s[1] = static_cast<uint8_t>(rng.uniform(16, 241));
            s[2] = static_cast<uint8_t>(rng.uniform(16, 236));
            s[3] = static_cast<uint8_t>(rng.uniform(16, 241));
            p.shown.at<cv::Vec3b>(row, x) = Bgr(s[0], s[1], s[3]);
            p.shown.at<cv::Vec3b>(row, x + 1) = Bgr(s[2], s[1], s[3]);
        }
    return p;
}

// A luma plane, then one U, V pair for every 2 x 2 pixels.
Picture Nv12(int width, int height, unsigned seed)
{
    cv::RNG rng(seed);
    Picture p{std::vector<uint8_t>(size_t(width) * height * 3 / 2), cv::Mat(height, width, CV_8UC3)};
    for (uint8_t& b : p.bytes)
        b = static_cast<uint8_t>(rng.uniform(16, 236));
    const uint8_t* chroma = p.bytes.data() + size_t(width) * height;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const uint8_t* uv = chroma + size_t(row / 2) * width + (x / 2) * 2;
            p.shown.at<cv::Vec3b>(row, x) = Bgr(p.bytes[size_t(row) * width + x], uv[0], uv[1]);
        }
    return p;
}

Picture Rgb24(int width, int height, unsigned seed)
{
    Picture p{{}, cv::Mat(height, width, CV_8UC3)};
    cv::RNG rng(seed);
    rng.fill(p.shown, cv::RNG::UNIFORM, 0, 256);
    cv::Mat rgb;
    cv::cvtColor(p.shown, rgb, cv::COLOR_BGR2RGB);
    p.bytes.assign(rgb.data, rgb.data + rgb.total() * 3);
    return p;
}

// A real JPEG of a smooth scene (a compressed picture of noise would be all artefacts); what
// it shows is what a JPEG decoder makes of it.
Picture Mjpeg(int width, int height, int shade)
{
    cv::Mat scene(height, width, CV_8UC3);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            scene.at<cv::Vec3b>(row, x) = {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(shade),
                                           static_cast<uint8_t>(row * 255 / height)};
    cv::circle(scene, {width / 3, height / 2}, height / 4, cv::Scalar(20, 220, 240), cv::FILLED);
    Picture p;
    EXPECT_TRUE(cv::imencode(".jpg", scene, p.bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
    p.shown = cv::imdecode(p.bytes, cv::IMREAD_COLOR);
    return p;
}

// The largest difference of two frames in one colour value; INT_MAX when their sizes differ.
int Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return INT_MAX;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// ---- Devices ------------------------------------------------------------------------------

Format OneSize(uint32_t fourcc, uint32_t width, uint32_t height, std::vector<v4l2_fract> intervals = {k30fps})
{
    return {fourcc, "format", {{width, height, std::move(intervals)}}};
}

DeviceTable Camera(const std::string& card, std::vector<Format> formats, Payload payload = nullptr)
{
    DeviceTable t;
    t.card = card;
    t.formats = std::move(formats);
    t.payload = std::move(payload);
    return t;
}

// Sends picture as every frame.
Payload Constant(std::vector<uint8_t> bytes)
{
    return [bytes = std::move(bytes)](const v4l2_pix_format&, uint64_t) { return bytes; };
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every test runs on a fresh engine with a device folder of emulated cameras of its own.
class V4l2DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeMessages();
        unsetenv("VIZARA_CAMERAS");
        devices_ = (folder_.Path() / "dev").string();
        fs::create_directory(devices_);
        emulator_ = std::make_unique<Emulator>(devices_);
        ASSERT_EQ(Camgrab_Creat(), 0);
        Camgrab_SetLanguage(1);
        Camgrab_Engine()->deviceFolder = devices_;
    }
    void TearDown() override
    {
        Camgrab_Exit();
        emulator_.reset();
        Camgrab_SetLanguage(1);
        app_.reset();
    }

    Device& Add(int number, DeviceTable table) { return emulator_->Add(number, std::move(table)); }

    // The capture thread presents frames until the engine goes, so the recorders stay as long.
    FrameRecorder& NewRecorder() { return recorders_.emplace_back(); }

    // Starts camera index with a fresh recorder and waits for its first frames.
    FrameRecorder& Stream(int index, size_t frames = 2)
    {
        FrameRecorder& recorder = NewRecorder();
        const CamgrabPreviewHost host = recorder.Host();
        EXPECT_EQ(Camgrab_Init(index, &host), 0);
        EXPECT_TRUE(recorder.WaitForFrames(frames));
        return recorder;
    }

    // The dialogs need an application on this thread.
    void StartApplication()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }

    vizara::test::TestFolder folder_;
    std::string devices_;
    std::unique_ptr<Emulator> emulator_;
    std::list<FrameRecorder> recorders_;

private:
    int argc_ = 1;
    char name_[24] = "Camgrab_device_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// ---- The camera list ----------------------------------------------------------------------

// Capture nodes in device-number order by card name; a metadata node is no camera; a device
// without a name holds its position unlisted.
TEST_F(V4l2DeviceTest, ListsCaptureDevicesByCardNameInStablePositions)
{
    const Picture picture = Yuyv(64, 48, 1);
    Device& first = Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 64, 48)}, Constant(picture.bytes)));
    DeviceTable metadata = Camera("Front Camera", {});
    metadata.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    Add(1, metadata);
    Device& nameless = Add(2, Camera("", {OneSize(V4L2_PIX_FMT_YUYV, 64, 48)}, Constant(picture.bytes)));
    Device& second = Add(10, Camera("Desk Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 24)}, Constant(Yuyv(32, 24, 2).bytes)));

    int count = 0;
    EXPECT_EQ(ListNames(&count), (std::vector<std::string>{"Front Camera", "Desk Camera"}));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ListNames(&count), (std::vector<std::string>{"Front Camera", "Desk Camera"})) << "the same every time";

    const struct {
        int index;
        int result;
        Device* streaming;  // null: nothing bound
        int width;
    } cases[] = {
        {2, 0, &second, 32},  // after the nameless position
        {0, 0, &first, 64},
        {1, CAMGRAB_E_FAIL, nullptr, 0},  // the nameless device binds nothing
        {3, CAMGRAB_E_FAIL, nullptr, 0},  // past the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        FrameRecorder& recorder = NewRecorder();
        const CamgrabPreviewHost host = recorder.Host();
        EXPECT_EQ(Camgrab_Init(c.index, &host), c.result);
        for (Device* d : {&first, &nameless, &second})
            EXPECT_EQ(d->State().streaming, d == c.streaming) << d->Path();
        if (c.streaming != nullptr) {
            EXPECT_TRUE(recorder.WaitForFrames(1));
            EXPECT_EQ(Camgrab_VideoWidth(), c.width);
            EXPECT_TRUE(TakeMessages().empty());
        } else {
            EXPECT_EQ(TakeMessages(), std::vector<Message>{Error(kCannotBuild)});
        }
    }
    Camgrab_Exit();
    for (Device* d : {&first, &nameless, &second}) {
        EXPECT_EQ(d->State().openHandles, 0) << "closed again: " << d->Path();
        EXPECT_EQ(d->State().mappedBuffers, 0) << d->Path();
    }
}

// ---- Frames -------------------------------------------------------------------------------

// Every pixel format a webcam sends becomes the frame buffer: BGR, bottom row first, a width
// that is a multiple of 4. YUYV, RGB24 and NV12 are converted by Camgrab, MJPEG through
// libv4lconvert, which asks the device itself through syscall(SYS_ioctl).
TEST_F(V4l2DeviceTest, EveryPixelFormatArrivesInTheFrameBufferLayout)
{
    const struct {
        const char* what;
        uint32_t fourcc;
        int width, height;
        Picture picture;
        int frameWidth;
        int tolerance;  // rounding of the colour conversion; JPEG decoders differ a little
        bool throughConverter;
    } cases[] = {
        {"YUYV", V4L2_PIX_FMT_YUYV, 160, 120, Yuyv(160, 120, 3), 160, 2, false},
        {"YUYV 162 wide", V4L2_PIX_FMT_YUYV, 162, 6, Yuyv(162, 6, 4), 160, 2, false},
        {"RGB24", V4L2_PIX_FMT_RGB24, 84, 20, Rgb24(84, 20, 5), 84, 0, false},
        {"NV12", V4L2_PIX_FMT_NV12, 96, 64, Nv12(96, 64, 6), 96, 2, false},
        {"MJPEG", V4L2_PIX_FMT_MJPEG, 320, 240, Mjpeg(320, 240, 90), 320, 4, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device& device = Add(number, Camera(c.what, {OneSize(c.fourcc, c.width, c.height)}, Constant(c.picture.bytes)));
        FrameRecorder& recorder = Stream(number++);
        EXPECT_EQ(Camgrab_VideoWidth(), c.frameWidth);
        EXPECT_EQ(Camgrab_VideoHeight(), c.height);
        const std::vector<uint8_t> expected = FrameOf(c.picture.shown, c.frameWidth);
        const std::vector<std::vector<uint8_t>> frames = recorder.Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_LE(Difference(frames[0], expected), c.tolerance);

        std::vector<uint8_t> latest(expected.size());
        int size = static_cast<int>(latest.size());
        ASSERT_EQ(Camgrab_GetVideoFrame(&size, latest.data()), 1);
        EXPECT_LE(Difference(latest, expected), c.tolerance);
        EXPECT_EQ(device.State().ioctlsThroughSyscall > 0, c.throughConverter);
        EXPECT_TRUE(TakeMessages().empty());
    }
}

// A driver with only read() I/O, or whose buffers cannot be mapped, still streams where it
// offers read(); one that offers nothing usable is refused with a message, never a crash.
TEST_F(V4l2DeviceTest, ReadIoServesWhereMemoryMappingCannot)
{
    const Picture picture = Yuyv(64, 32, 7);
    const struct {
        const char* what;
        uint32_t caps;
        int mmapError;
        bool streams;
    } cases[] = {
        {"read only", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, true},
        {"mmap fails, read offered", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE, ENOMEM, true},
        {"mmap fails, nothing else", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, ENOMEM, false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table = Camera(c.what, {OneSize(V4L2_PIX_FMT_YUYV, 64, 32)}, Constant(picture.bytes));
        table.caps = c.caps;
        table.faults.mmapError = c.mmapError;
        Device& device = Add(number, table);
        FrameRecorder& recorder = NewRecorder();
        const CamgrabPreviewHost host = recorder.Host();
        const int result = Camgrab_Init(number++, &host);
        if (c.streams) {
            EXPECT_EQ(result, 0);
            ASSERT_TRUE(recorder.WaitForFrames(2));
            EXPECT_LE(Difference(recorder.Frames()[1], FrameOf(picture.shown, 64)), 2);
            EXPECT_GE(device.State().framesRead, 2);
            EXPECT_EQ(device.State().mappedBuffers, 0);
            EXPECT_TRUE(TakeMessages().empty());
        } else {
            EXPECT_EQ(result, CAMGRAB_E_FAIL);
            const std::vector<Message> messages = TakeMessages();
            ASSERT_EQ(messages.size(), 1u) << "one message that says why, not a general one besides";
            EXPECT_TRUE(Contains(messages[0].text, device.Path())) << messages[0].text;
            EXPECT_TRUE(Contains(messages[0].text, "无法传送画面")) << messages[0].text;
            EXPECT_EQ(Camgrab_VideoRun(), 0) << "nothing to run";
        }
    }
}

// ---- Faults -------------------------------------------------------------------------------

// Another program holds the camera: exclusively from open on (some drivers), or by its buffers
// (UVC). The message names the camera and says what to do, in the chosen language; the
// cameras after it keep their positions.
TEST_F(V4l2DeviceTest, BusyCameraIsNamedAndTheOthersKeepTheirPlaces)
{
    const Picture picture = Yuyv(32, 16, 8);
    Device& busy = Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(picture.bytes)));
    Device& other = Add(1, Camera("Desk Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(picture.bytes)));

    // The other program: a descriptor with buffers of its own.
    const int holder = open(busy.Path().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(holder, VIDIOC_REQBUFS, &req), 0);

    const struct {
        const char* what;
        int language;
        int openError;
        const char* says;
    } cases[] = {
        {"buffers held", 1, 0, "正被另一个程序使用"},
        {"buffers held", 0, 0, "is in use by another program. Close the program that uses it"},
        {"open refused", 1, EBUSY, "正被另一个程序使用"},
        {"open refused", 0, EBUSY, "is in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.language == 1 ? " in Chinese" : " in English"));
        Camgrab_SetLanguage(c.language);
        Faults faults;
        faults.openError = c.openError;
        busy.SetFaults(faults);
        EXPECT_EQ(Camgrab_Init(0, nullptr), CAMGRAB_E_FAIL);
        const std::vector<Message> messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(Contains(messages[0].text, c.says)) << messages[0].text;
        EXPECT_TRUE(Contains(messages[0].text, busy.Path())) << messages[0].text;
        EXPECT_EQ(messages[0].caption, c.language == 1 ? "错误" : "Error");
        if (c.openError == 0) {
            EXPECT_TRUE(Contains(messages[0].text, "Front Camera")) << messages[0].text;
        }

        int count = 0;
        EXPECT_EQ(ListNames(&count).size(), 2u) << "still listed, if only by its node";
        Stream(1);
        EXPECT_TRUE(other.State().streaming) << "position 1 is still the second camera";
    }
    close(holder);
}

// A user outside the group that owns the camera nodes: the node is there but may not be
// opened. The list stays empty, and the user is told once which node it is and what to do;
// where another camera can be used, nothing is said.
TEST_F(V4l2DeviceTest, CameraWithoutPermissionIsNamedOnceWithTheRemedy)
{
    const Picture picture = Yuyv(32, 16, 9);
    Device& locked = Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(picture.bytes)));
    Faults faults;
    faults.openError = EACCES;
    locked.SetFaults(faults);
    Camgrab_SetLanguage(0);

    int count = 0;
    EXPECT_TRUE(ListNames(&count).empty());
    EXPECT_EQ(count, -1);
    EXPECT_EQ(TakeMessages(),
              (std::vector<Message>{{"The camera " + locked.Path() +
                                         " cannot be used: you have no permission to open it. Add your user to the "
                                         "group video (for example: sudo adduser $USER video), then log out and in "
                                         "again.",
                                     "Error", 0}}));
    EXPECT_TRUE(ListNames(&count).empty());
    EXPECT_TRUE(TakeMessages().empty()) << "told once";

    Camgrab_Exit();
    ASSERT_EQ(Camgrab_Creat(), 0);
    Camgrab_Engine()->deviceFolder = devices_;
    Add(1, Camera("Desk Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(picture.bytes)));
    EXPECT_EQ(ListNames(&count), std::vector<std::string>{"Desk Camera"});
    EXPECT_TRUE(TakeMessages().empty()) << "a camera that can be used is there";
}

// A poll or a VIDIOC_DQBUF interrupted by a signal, and one that finds no frame after all, are
// asked again: frames keep coming and nobody is bothered.
TEST_F(V4l2DeviceTest, InterruptedAndEmptyWaitsAreRetried)
{
    const Picture picture = Yuyv(48, 16, 9);
    DeviceTable table = Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 48, 16)}, Constant(picture.bytes));
    table.faults.eintrPolls = 3;
    table.faults.eintrDqbufs = 3;
    table.faults.eagainDqbufs = 3;
    Add(0, table);
    FrameRecorder& recorder = Stream(0, 4);
    for (const std::vector<uint8_t>& frame : recorder.Frames())
        EXPECT_LE(Difference(frame, FrameOf(picture.shown, 48)), 2);
    EXPECT_TRUE(TakeMessages().empty());
}

// Damaged JPEG frames (cut short by a USB hiccup, or not a JPEG at all) are left out; the good
// ones around them arrive.
TEST_F(V4l2DeviceTest, CorruptMjpegFramesAreSkipped)
{
    const Picture good = Mjpeg(160, 120, 30);
    const std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.begin() + good.bytes.size() / 2);
    const std::vector<uint8_t> garbage(good.bytes.size(), 0x5A);
    Device& device = Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_MJPEG, 160, 120)},
                                   [&](const v4l2_pix_format&, uint64_t sequence) {
                                       const std::vector<uint8_t>* kinds[] = {&good.bytes, &truncated, &garbage};
                                       return *kinds[sequence % 3];
                                   }));
    FrameRecorder& recorder = Stream(0, 3);
    Camgrab_VideoStop();
    const std::vector<std::vector<uint8_t>> frames = recorder.Frames();
    for (const std::vector<uint8_t>& frame : frames)
        EXPECT_LE(Difference(frame, FrameOf(good.shown, 160)), 4);
    EXPECT_GE(device.State().framesDelivered, 3 * frames.size() - 2) << "the damaged ones were sent, not shown";
    EXPECT_TRUE(TakeMessages().empty());
}

// A camera that stops sending is reported after 2 s instead of leaving a frozen picture; the
// stream goes on waiting and shows the pictures once they come again.
TEST_F(V4l2DeviceTest, SilentCameraIsReportedAndItsPicturesResume)
{
    const Picture picture = Yuyv(32, 16, 10);
    DeviceTable table = Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(picture.bytes));
    table.faults.silentAfter = 2;
    Device& device = Add(0, table);
    FrameRecorder& recorder = Stream(0, 2);
    Camgrab_SetLanguage(0);

    const std::vector<Message> messages = WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(Contains(messages[0].text, "has sent no picture for 2 seconds")) << messages[0].text;
    EXPECT_TRUE(Contains(messages[0].text, device.Path())) << messages[0].text;
    EXPECT_EQ(recorder.Count(), 2u);

    device.Resume();
    ASSERT_TRUE(recorder.WaitForFrames(4)) << "the stream kept waiting";
    EXPECT_TRUE(TakeMessages().empty()) << "told once";
}

// The camera is pulled out mid-stream, seen by poll (POLLERR) or only by VIDIOC_DQBUF
// (ENODEV): the capture thread ends at once, the user is told once, the last frame stays, and
// another camera can be started.
TEST_F(V4l2DeviceTest, UnpluggedCameraEndsTheStreamAndTellsTheUserOnce)
{
    const Picture picture = Yuyv(32, 16, 11);
    const struct {
        const char* what;
        bool pollReportsIt;
    } cases[] = {{"POLLERR", true}, {"ENODEV", false}};
    std::list<Emulator> folders;  // a device folder for each case, so both start at position 0
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = devices_ + "/" + c.what;
        fs::create_directory(folder);
        Camgrab_Engine()->deviceFolder = folder;
        Emulator& emulator = folders.emplace_back(folder);
        Device& device = emulator.Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)},
                                                 Constant(picture.bytes)));
        Device& spare = emulator.Add(1, Camera("Spare Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)},
                                                Constant(picture.bytes)));
        Stream(0, 2);
        device.Unplug(c.pollReportsIt);

        const std::vector<Message> messages = WaitForMessages(1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(Contains(messages[0].text, "已停止传送画面")) << messages[0].text;
        EXPECT_TRUE(Contains(messages[0].text, "Front Camera")) << messages[0].text;
        EXPECT_EQ(Camgrab_VideoStop(), 0) << "the capture thread has ended (a spinning one would never join)";
        EXPECT_LE(device.State().callsAfterUnplug, 3) << "it stopped asking the device at once";

        std::vector<uint8_t> last(32 * 16 * 3);
        int size = static_cast<int>(last.size());
        EXPECT_EQ(Camgrab_GetVideoFrame(&size, last.data()), 1) << "the last frame is kept";
        EXPECT_EQ(Camgrab_VideoRun(), CAMGRAB_E_FAIL) << "a device that is gone does not stream again";
        EXPECT_TRUE(TakeMessages().empty()) << "told once";

        // The unplugged node is gone from the list: the spare camera is now the first.
        Stream(0, 2);
        EXPECT_TRUE(spare.State().streaming);
        EXPECT_EQ(device.State().openHandles, 0);
        EXPECT_EQ(device.State().mappedBuffers, 0);
        Camgrab_Exit();
        ASSERT_EQ(Camgrab_Creat(), 0);
    }
}

// In the program the message box waits for the user on the user-interface thread, which may
// itself be waiting for the capture thread (stopping the stream): the message is queued to that
// thread, and the capture thread ends without waiting for it.
TEST_F(V4l2DeviceTest, UnplugMessageIsQueuedToTheUserInterfaceThread)
{
    StartApplication();
    Device& device = Add(0, Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(Yuyv(32, 16, 13).bytes)));
    Stream(0, 1);
    device.Unplug();
    // Once poll has seen the device gone, the capture thread is on its way out with the message
    // (a minute is the guard against a hang, not a speed limit).
    for (int i = 0; i < 12000 && device.State().callsAfterUnplug == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(device.State().callsAfterUnplug, 0);
    EXPECT_EQ(Camgrab_VideoStop(), 0) << "the capture thread ended without waiting for this thread";
    EXPECT_TRUE(TakeMessages().empty()) << "not shown from the capture thread";
    QCoreApplication::processEvents();
    const std::vector<Message> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(Contains(messages[0].text, "已停止传送画面")) << messages[0].text;
}

// ---- The camera's dialogs -----------------------------------------------------------------

// The controls dialog (menu command 32778) shows the emulated controls of every type, and each
// change reaches the device while it streams.
TEST_F(V4l2DeviceTest, ControlsDialogShowsEveryControlTypeAndChangesReachTheDevice)
{
    StartApplication();
    DeviceTable table = Camera("Front Camera", {OneSize(V4L2_PIX_FMT_YUYV, 32, 16)}, Constant(Yuyv(32, 16, 12).bytes));
    table.controls = {
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, {}},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 0, {}},
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0,
         {"Disabled", "50 Hz", "60 Hz"}},
        {V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0,
         V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE, {}},
    };
    Device& device = Add(0, table);
    FrameRecorder& recorder = Stream(0, 1);

    bool seen = false;
    WhenModal([&](QWidget* dialog) {
        const auto named = [&](uint32_t id) { return dialog->findChild<QWidget*>(QStringLiteral("control-%1").arg(id)); };
        auto* brightness = qobject_cast<QSlider*>(named(V4L2_CID_BRIGHTNESS));
        auto* whiteBalance = qobject_cast<QCheckBox*>(named(V4L2_CID_AUTO_WHITE_BALANCE));
        auto* lineFrequency = qobject_cast<QComboBox*>(named(V4L2_CID_POWER_LINE_FREQUENCY));
        auto* panReset = qobject_cast<QPushButton*>(named(V4L2_CID_PAN_RESET));
        seen = brightness && whiteBalance && lineFrequency && panReset;
        if (seen) {
            EXPECT_EQ(brightness->minimum(), -64);
            EXPECT_EQ(brightness->maximum(), 64);
            EXPECT_TRUE(whiteBalance->isChecked());
            EXPECT_EQ(lineFrequency->currentText(), "50 Hz");
            EXPECT_EQ(lineFrequency->count(), 3);
            brightness->setValue(20);
            whiteBalance->setChecked(false);
            lineFrequency->setCurrentIndex(lineFrequency->findData(2));
            panReset->click();
        }
        static_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_EQ(Camgrab_ShowFilterPropertyPage(), 1);
    ASSERT_TRUE(seen) << "a widget for every control";
    const DeviceState state = device.State();
    EXPECT_EQ(state.controlWrites, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_BRIGHTNESS, 20},
                                                                              {V4L2_CID_AUTO_WHITE_BALANCE, 0},
                                                                              {V4L2_CID_POWER_LINE_FREQUENCY, 2},
                                                                              {V4L2_CID_PAN_RESET, 0}}));
    const size_t before = recorder.Count();
    EXPECT_TRUE(recorder.WaitForFrames(before + 1)) << "streaming went on";
}

// The stream-parameters dialog (menu command 32779) sets the chosen size and rate on the device,
// and the frame size is read again.
TEST_F(V4l2DeviceTest, StreamDialogSwitchesSizeAndRateAndTheFrameSizeFollows)
{
    StartApplication();
    const Payload grey = [](const v4l2_pix_format& pix, uint64_t) {
        std::vector<uint8_t> bytes(size_t(pix.width) * pix.height * 2);
        for (size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = 126;      // Y
            bytes[i + 1] = 128;  // U or V: no colour
        }
        return bytes;
    };
    Format yuyv{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{64, 48, {k30fps, k15fps}}, {32, 24, {k30fps, k15fps}}}};
    Device& device = Add(0, Camera("Front Camera", {yuyv}, grey));
    FrameRecorder& recorder = Stream(0, 1);
    EXPECT_EQ(Camgrab_VideoWidth(), 64);

    WhenModal([&](QWidget* dialog) {
        auto* size = dialog->findChild<QComboBox*>("frameSize");
        auto* rate = dialog->findChild<QComboBox*>("frameRate");
        if (size && rate) {
            size->setCurrentIndex(size->findText("32 x 24"));
            rate->setCurrentIndex(rate->findText("15 fps"));
        }
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(Camgrab_ParameterShowDialog(), 0);
    EXPECT_EQ(Camgrab_VideoWidth(), 32);
    EXPECT_EQ(Camgrab_VideoHeight(), 24);
    const DeviceState state = device.State();
    EXPECT_EQ(state.format.width, 32u);
    EXPECT_EQ(state.format.height, 24u);
    EXPECT_EQ(state.interval.denominator, 15u);
    EXPECT_TRUE(state.streaming);

    const size_t before = recorder.Count();
    ASSERT_TRUE(recorder.WaitForFrames(before + 1));
    const std::vector<uint8_t> frame = recorder.Frames().back();
    EXPECT_EQ(frame.size(), 32u * 24 * 3) << "frames of the new size";
    const cv::Vec3b expected = Bgr(126, 128, 128);
    EXPECT_LE(Difference(frame, std::vector<uint8_t>(frame.size(), expected[0])), 2);
    EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace
}  // namespace camgrab
