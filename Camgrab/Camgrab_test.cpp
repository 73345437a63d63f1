/*
 * Drives the exported Camgrab_ C functions from the caller's side, mostly with file cameras named
 * in the VIZARA_CAMERAS environment variable. The fixture creates the engine, the test sets the
 * camera list and calls Camgrab_Init, and frames then reach a FrameRecorder on the capture thread
 * while the test compares pixels, return codes and collected messages. The engine, the environment
 * variable, the working folder and the message list belong to the whole process, so tests in one
 * process must run one after another. The last test does without the fixture and loads the library
 * by file name to check its exported symbols.
 */
#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "Snapshot.h"
#include "TestFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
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
using test::ListNames;

namespace fs = std::filesystem;

// Expected when an index of 0 or more finds no camera to bind, either because the file is missing
// or because the index is past the list. The comparison is on the exact text.
const char kCannotBuild[] = "不能建立 Filter Graph !";

// Every test runs on a fresh engine in a fresh working folder, with a device folder of its
// own (so that cameras of the machine running the tests stay out) and the file cameras it sets.
class CamgrabTest : public ::testing::Test {
protected:
    // Runs after folder_ has been constructed, so the relative name "dev" here and folder_.Path()
    // / "dev" below mean the same directory.
    void SetUp() override
    {
        // Discards messages an earlier test left behind; tests that expect an empty list would
        // otherwise fail for a message that is not theirs.
        TakeMessages();
        unsetenv("VIZARA_CAMERAS");
        fs::create_directory("dev");
        ASSERT_EQ(Camgrab_Creat(), 0);
        // The engine exists only once Camgrab_Creat has run, and the folder must be replaced
        // before the test lists or binds a camera.
        Camgrab_Engine()->deviceFolder = (folder_.Path() / "dev").string();
    }
    void TearDown() override
    {
        // gtest calls TearDown before the fixture's members are destroyed, so the capture thread
        // has ended before recorders_ and the working folder go away.
        Camgrab_Exit();
        unsetenv("VIZARA_CAMERAS");
    }

    // Paths are separated by colons, and a camera's place in the list is its index for
    // Camgrab_Init. A second call replaces the whole list.
    static void SetCameras(const std::string& list) { setenv("VIZARA_CAMERAS", list.c_str(), 1); }

    // A preview host for Init. The capture thread calls it until the stream stops, which may
    // be only TearDown's Camgrab_Exit (a test that ends early by a failed assertion), so the
    // fixture keeps it until then.
    FrameRecorder& NewRecorder() { return recorders_.emplace_back(); }

    static std::vector<uint8_t> LatestFrame()
    {
        // Three bytes per pixel with no row padding: 180 × 20 gives 10800 bytes. The size comes
        // from the engine, so a camera must be bound and have delivered a frame first.
        std::vector<uint8_t> frame(static_cast<size_t>(Camgrab_VideoWidth()) * Camgrab_VideoHeight() * 3);
        int size = static_cast<int>(frame.size());
        EXPECT_EQ(Camgrab_GetVideoFrame(&size, frame.data()), 1);
        return frame;
    }

    vizara::test::TestFolder folder_;
    // A list, because adding a recorder must not move the earlier ones: tests hold references to
    // them, and a running stream may still be calling one.
    std::list<FrameRecorder> recorders_;
};

// A picture whose every pixel differs from its neighbours, so that any shift shows.
cv::Mat Noise(int width, int height, int seed)
{
    cv::Mat picture(height, width, CV_8UC3);
    // Despite its name, seed is the lowest channel value: 2 gives values from 2 to 255. The random
    // numbers come from OpenCV's default generator, so two calls with the same seed still give
    // different pictures.
    cv::randu(picture, cv::Scalar::all(seed), cv::Scalar::all(256));
    return picture;
}

// ---- The camera list and binding by position ------------------------------------------

TEST_F(CamgrabTest, NothingToListAndNothingToBind)
{
    int count = 0;
    EXPECT_TRUE(ListNames(&count).empty());
    EXPECT_EQ(count, -1) << "no device and no file camera";
    // A null sink and a sink without a function are both accepted, and with nothing to list they
    // get the same -1 as a working sink.
    EXPECT_EQ(Camgrab_EnumDevices(nullptr), -1);
    const CamgrabNameSink noFunction{nullptr, nullptr};
    EXPECT_EQ(Camgrab_EnumDevices(&noFunction), -1);

    // The result 1 means that there was nothing to try: no camera exists, or the index is negative
    // even though a camera is listed. It differs from CAMGRAB_E_FAIL, which comes with a message
    // when a chosen position cannot be bound.
    EXPECT_EQ(Camgrab_Init(0, nullptr), 1);
    SetCameras("somewhere.png");
    EXPECT_EQ(Camgrab_Init(-1, nullptr), 1);
    EXPECT_TRUE(TakeMessages().empty()) << "binding nothing is silent";
    EXPECT_EQ(Camgrab_VideoWidth(), 0);
    EXPECT_EQ(Camgrab_VideoHeight(), 0);
}

TEST_F(CamgrabTest, UnnamedPositionsAreNotListedButStillCountWhenBinding)
{
    // A plain file with a device's name must not count as a camera. If it did, it would take a
    // position and shift the indexes of the file cameras below.
    vizara::test::WriteText("dev/video0", "not a device");
    fs::create_directory("folder");
    ASSERT_TRUE(cv::imwrite("folder/1.png", Noise(32, 24, 1)));
    ASSERT_TRUE(cv::imwrite("still.png", Noise(24, 20, 2)));
    // Positions are 0 for still.png, 1 for the missing gone.png and 2 for folder. Listing leaves
    // out position 1, so the second name belongs to index 2, and a caller cannot use a name's rank
    // as its index.
    SetCameras("still.png:gone.png:folder");

    int count = 0;
    EXPECT_EQ(ListNames(&count), (std::vector<std::string>{"still.png", "folder"}));
    EXPECT_EQ(count, 2);

    const struct {
        int index;
        int result;
        int width;  // 0: no camera bound
        std::vector<Message> messages;
    } cases[] = {
        {2, 0, 32, {}},                      // "folder", third position though second name
        {0, 0, 24, {}},                      // "still.png"
        {1, CAMGRAB_E_FAIL, 0, {Error(kCannotBuild)}},  // "gone.png": nothing to bind
        {3, CAMGRAB_E_FAIL, 0, {Error(kCannotBuild)}},  // past the list
    };
    // All cases run on one engine, so a successful Init is followed by another without a stop in
    // between. The different widths, 32 and 24, show which camera was really bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Camgrab_Init(c.index, nullptr), c.result);
        EXPECT_EQ(TakeMessages(), c.messages);
        if (c.width != 0) {
            EXPECT_EQ(Camgrab_VideoWidth(), c.width);
        }
    }
}

// A PNG file that declares width × height pixels but holds almost nothing: a few hundred
// bytes that would ask a decoder for gigabytes.
std::string PngHeaderOnly(uint32_t width, uint32_t height)
{
    // The CRC-32 that PNG requires, worked out bit by bit. The term 0u - (c & 1u) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is mixed in without a branch: c = 2
    // becomes 1, and c = 1 becomes 0xEDB88320.
    const auto crc = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its integers with the high byte first: 30000 is 0x7530 and becomes the bytes 00
    // 00 75 30.
    const auto big = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, while the checksum covers type and data. Both must be
    // right, or a decoder could reject the file for its damage before it looks at the declared
    // size.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return big(static_cast<uint32_t>(data.size())) + type + data + big(crc(type + data));
    };
    // Eight bits per sample, colour type 0 (grey), then zero for compression, filter and
    // interlace. The braces build the string from single characters, so its zero bytes are kept.
    const std::string grey8 = big(width) + big(height) + std::string{8, 0, 0, 0, 0};
    const std::string deflated{char(0x78), char(0x9C), char(0x03), char(0x00), char(0x00), char(0x00), char(0x00), char(0x01)};
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", grey8) + chunk("IDAT", deflated) + chunk("IEND", "");
}

// Every file camera that cannot deliver frames is refused at the start with a message that
// says what was found and what to do: no pipe or device is opened for reading (the probe would
// wait for ever), no picture is decoded before its size is known to fit a camera's frame, and
// nothing stays bound or attached.
TEST_F(CamgrabTest, FileCamerasThatCannotDeliverFramesAreRefusedWithAReason)
{
    vizara::test::WriteText("notes.avi", "no video in here");
    ASSERT_EQ(mkfifo("pipe.avi", 0600), 0);
    ASSERT_TRUE(cv::imwrite("dot.png", Noise(1, 1, 3)));
    // One side is far above the minimum and the other below it, so a check of the area or of the
    // longer side alone would let this picture through.
    ASSERT_TRUE(cv::imwrite("narrow.png", Noise(3, 5000, 3)));
    vizara::test::WriteText("huge.png", PngHeaderOnly(30000, 30000));
    // 64 × 48 is an allowed size, so this file passes the size check and has to be caught when its
    // missing pixels are decoded.
    vizara::test::WriteText("hollow.png", PngHeaderOnly(64, 48));
    ASSERT_TRUE(cv::imwrite("sun.ras", Noise(64, 48, 3)));  // a format only the decoder knows
    fs::create_directory("empty");
    fs::create_directory("tiny");
    ASSERT_TRUE(cv::imwrite("tiny/1.png", Noise(8, 4, 3)));
    {
        // The writer lives in its own block because its destructor finishes the file; the video
        // must be complete before the camera opens it.
        cv::VideoWriter writer("small.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(16, 16));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i)
            writer.write(Noise(16, 16, i));
    }
    // The order must match the cases table below, since the loop uses a case's index as the camera
    // position.
    const std::string cameras[] = {"notes.avi", "pipe.avi", "/dev/zero", "dot.png", "narrow.png",
                                   "huge.png", "empty", "tiny", "small.avi", "hollow.png", "sun.ras"};
    std::string list;
    for (const std::string& c : cameras)
        list += (list.empty() ? "" : ":") + c;
    SetCameras(list);

    const std::string notRegular = "A file camera must be a video file, a picture or a folder of pictures; name one "
                                   "of these in VIZARA_CAMERAS instead and start Vizara again.";
    const std::string sizes = "Use pictures or a video between 20 × 20 and 7680 × 4320 pixels.";
    const std::string tooSmall = " pixels, smaller than the 20 × 20 the face detector needs at the least. ";
    const std::string noVideo = "it cannot be opened as a video (it is no video file, or of a format the decoder "
                                "does not know). Convert it to a common video format (MP4, for example) or to "
                                "pictures, then start it again.";
    // The name is the last part of the path, so /dev/zero is shown as "zero", while the path
    // appears as it was listed. For a folder, the reason also quotes one of its pictures with that
    // picture's own reason.
    const struct {
        const char* name;
        const char* path;
        std::string why;  // what the message says after "cannot be started: "
    } cases[] = {
        {"notes.avi", "notes.avi", noVideo},
        {"pipe.avi", "pipe.avi", "it is a named pipe (FIFO), not a regular file. " + notRegular},
        {"zero", "/dev/zero", "it is a device, not a regular file. " + notRegular},
        {"dot.png", "dot.png", "its pictures are 1 × 1" + tooSmall + sizes},
        {"narrow.png", "narrow.png", "its pictures are 3 × 5000" + tooSmall + sizes},
        {"huge.png", "huge.png",
         "its pictures are 30000 × 30000 pixels, more than the 7680 × 4320 (8K) a camera can send. " + sizes},
        {"empty", "empty",
         "the folder holds no picture files. Put pictures in it, or name another folder in VIZARA_CAMERAS, then "
         "start it again."},
        {"tiny", "tiny", "none of its pictures can be used; tiny/1.png, for one: its pictures are 8 × 4" + tooSmall + sizes},
        {"small.avi", "small.avi", "its pictures are 16 × 16" + tooSmall + sizes},
        {"hollow.png", "hollow.png",
         "it cannot be decoded as a picture (damaged or cut off). Use a picture that is whole instead, then start it "
         "again."},
        {"sun.ras", "sun.ras",
         "its picture size cannot be read (it is no picture, or of a format whose header is not understood). "
         "Convert it to a PNG or JPEG picture, then start it again."},
    };
    // Language 2 gives English here, as 0 does in the settings test further down; 1 gives Chinese.
    Camgrab_SetLanguage(2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.path);
        // A new recorder for each case, so that attachCalls starts at zero and cannot hide an
        // attach behind an earlier one.
        FrameRecorder& recorder = NewRecorder();
        const CamgrabPreviewHost host = recorder.Host();
        int result = 0;
        // A call that is still blocked also still refers to result and host on this stack frame,
        // which is another reason why the loop cannot simply move on.
        if (!vizara::test::ReturnsWithinTenSeconds([&] { result = Camgrab_Init(static_cast<int>(i), &host); })) {
            std::fprintf(stderr, "FAIL: starting the file camera %s blocked\n", c.path);
            std::abort();  // the engine stays locked by the blocked call: nothing else can run
        }
        EXPECT_EQ(result, CAMGRAB_E_FAIL);
        const std::string expected = std::string("The file camera \"") + c.name + "\" (" + c.path +
                                     ") cannot be started: " + c.why;
        // Comparing the whole list also proves that there was just one message, with no general
        // failure text after the specific one.
        EXPECT_EQ(TakeMessages(), (std::vector<Message>{{expected, "Error", 0}}));
        EXPECT_EQ(Camgrab_VideoWidth(), 0);
        EXPECT_EQ(recorder.attachCalls, 0) << "the preview is not attached to a stream that cannot run";
        unsigned char buffer[64];
        int size = sizeof buffer;
        EXPECT_EQ(Camgrab_GetVideoFrame(&size, buffer), 0);
        EXPECT_EQ(Camgrab_VideoRun(), 0) << "nothing to run";
    }
    // The same in Chinese, the program's first language.
    Camgrab_SetLanguage(1);
    EXPECT_EQ(Camgrab_Init(3, nullptr), CAMGRAB_E_FAIL);
    EXPECT_EQ(TakeMessages(),
              std::vector<Message>{Error("文件摄像头“dot.png”（dot.png）无法启动：它的画面为 1 × 1 像素，小于人脸检测至少需要的 "
                                         "20 × 20 像素。请换用 20 × 20 到 7680 × 4320 像素之间的图片或视频。")});
}

// ---- Frames -----------------------------------------------------------------------------

TEST_F(CamgrabTest, StillPictureFramesAreItsPixelsBottomRowFirst)
{
    CAMGRAB_REQUIRE_FACE_DATA(data);
    const std::string picturePath = data + "/faces94/9336923/1.jpg";
    const cv::Mat picture = cv::imread(picturePath, cv::IMREAD_COLOR);
    // Guards the numbers used below: 180 × 200 pixels of three bytes are the 108000 bytes the
    // frame call must report.
    ASSERT_EQ(picture.size(), cv::Size(180, 200));
    SetCameras(picturePath);

    FrameRecorder& recorder = NewRecorder();
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    EXPECT_EQ(recorder.attachCalls, 1);
    EXPECT_EQ(recorder.frameAtAttach, 0) << "no frame before streaming starts";
    ASSERT_TRUE(recorder.WaitForFrames(1));
    EXPECT_TRUE(TakeMessages().empty());

    EXPECT_EQ(Camgrab_VideoWidth(), 180);
    EXPECT_EQ(Camgrab_VideoHeight(), 200);
    const std::vector<uint8_t> expected = FrameOf(picture, 180);
    EXPECT_TRUE(recorder.Frames()[0] == expected) << "the preview gets the frame-buffer layout";

    // Ten spare bytes and a fill value make stray writes visible: byte 0 must survive a refused
    // call, and byte 108000 must survive a successful one.
    std::vector<uint8_t> buffer(expected.size() + 10, 0xAB);
    int size = static_cast<int>(expected.size()) - 1;
    EXPECT_EQ(Camgrab_GetVideoFrame(&size, buffer.data()), 0) << "one byte short";
    EXPECT_EQ(size, static_cast<int>(expected.size()) - 1);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(Camgrab_GetVideoFrame(nullptr, buffer.data()), 0);
    EXPECT_EQ(Camgrab_GetVideoFrame(&size, nullptr), 0);

    // The size goes both ways: the buffer's capacity, 108010, goes in and the bytes of the frame,
    // 108000, come out. A refused call leaves it as it was.
    size = static_cast<int>(buffer.size());
    ASSERT_EQ(Camgrab_GetVideoFrame(&size, buffer.data()), 1);
    EXPECT_EQ(size, 108000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[expected.size()], 0xAB) << "nothing written past the frame";

    // The snapshot of it is the same picture again.
    EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), 0);
    // The file name carries the number passed to Camgrab_SnapStill. BMP loses nothing, so the
    // difference must be exactly zero, and reading it unchanged also shows a wrong channel count,
    // which cv::norm would not accept.
    const cv::Mat saved = cv::imread("shots/Photo1.bmp", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.size(), picture.size());
    EXPECT_EQ(cv::norm(saved, picture, cv::NORM_INF), 0.0);
}

TEST_F(CamgrabTest, WidthsNotAMultipleOfFourLoseTheirLastColumns)
{
    // 183 leaves 3 when divided by four, so 180 columns remain, and a row takes 540 bytes, itself
    // a multiple of four. PNG is lossless, so the frame can be compared byte for byte.
    const cv::Mat picture = Noise(183, 20, 0);
    ASSERT_TRUE(cv::imwrite("wide.png", picture));
    SetCameras("wide.png");
    FrameRecorder& recorder = NewRecorder();
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    ASSERT_TRUE(recorder.WaitForFrames(1));
    EXPECT_EQ(Camgrab_VideoWidth(), 180);
    EXPECT_EQ(Camgrab_VideoHeight(), 20);
    EXPECT_TRUE(LatestFrame() == FrameOf(picture, 180));
}

// Frames of a folder come in name order, round and round; a stopped stream delivers nothing
// and, run again, goes on where it stopped.
TEST_F(CamgrabTest, FolderPlaysInNameOrderLoopsAndPausesWhileStopped)
{
    CAMGRAB_REQUIRE_FACE_DATA(data);
    const char* people[] = {"9336923", "9338535", "anpage"};
    fs::create_directory("faces");
    std::vector<std::vector<uint8_t>> expected;
    // The links are made in the reverse of their name order, so playing them in order of creation
    // would fail. Inserting at the front reverses the expected frames likewise: expected[0] is the
    // last person, whose link is a.jpg.
    for (int i = 0; i < 3; ++i) {
        const std::string source = data + "/faces94/" + people[i] + "/1.jpg";
        fs::create_symlink(source, std::string("faces/") + char('c' - i) + ".jpg");  // c, b, a
        expected.insert(expected.begin(), FrameOf(cv::imread(source, cv::IMREAD_COLOR), 180));
    }
    // A file that is no picture must be passed over without taking a turn; otherwise the i % 3
    // comparison below would slip.
    vizara::test::WriteText("faces/readme.txt", "not a picture");
    SetCameras("faces/");

    FrameRecorder& recorder = NewRecorder();
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    // Three pictures and four frames: the fourth shows the step from the last picture back to the
    // first.
    ASSERT_TRUE(recorder.WaitForFrames(4));
    // Stopping comes before reading the recorder, so that the number of frames is final and can
    // serve as the starting point for the second run.
    ASSERT_EQ(Camgrab_VideoStop(), 0);
    const std::vector<std::vector<uint8_t>> played = recorder.Frames();
    for (size_t i = 0; i < played.size(); ++i)
        EXPECT_TRUE(played[i] == expected[i % 3]) << "frame " << i;
    EXPECT_TRUE(LatestFrame() == played.back()) << "the latest frame stays while stopped";

    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // six frame times
    EXPECT_EQ(recorder.Count(), played.size()) << "no frame while stopped";
    EXPECT_EQ(Camgrab_VideoStop(), 0) << "stopping twice is harmless";

    ASSERT_EQ(Camgrab_VideoRun(), 0);
    EXPECT_EQ(Camgrab_VideoRun(), 0) << "running twice is harmless";
    ASSERT_TRUE(recorder.WaitForFrames(played.size() + 3));
    Camgrab_VideoStop();
    const std::vector<std::vector<uint8_t>> all = recorder.Frames();
    // The index runs on across the pause. With four frames played before it, frame 4 must be
    // expected[1]; a stream that began again at the first picture would fail here.
    for (size_t i = played.size(); i < all.size(); ++i)
        EXPECT_TRUE(all[i] == expected[i % 3]) << "frame " << i;
}

TEST_F(CamgrabTest, VideoFilePlaysRoundAndRound)
{
    const cv::Scalar colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    {
        cv::VideoWriter writer("clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (const cv::Scalar& c : colours)
            writer.write(cv::Mat(48, 64, CV_8UC3, c));
    }
    SetCameras("clip.avi");
    FrameRecorder& recorder = NewRecorder();
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    // Seven frames take the three-frame clip through twice and into a third round, so the return
    // to its start is seen more than once.
    ASSERT_TRUE(recorder.WaitForFrames(7));
    Camgrab_VideoStop();
    EXPECT_EQ(Camgrab_VideoWidth(), 64);
    EXPECT_EQ(Camgrab_VideoHeight(), 48);
    const auto frames = recorder.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        // The pixel at row 24, column 32 begins at byte (24 × 64 + 32) × 3 = 4704. Each frame has
        // a single colour, so the row order does not matter here.
        const uint8_t* centre = &frames[i][(24 * 64 + 32) * 3];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(centre[c], colours[i % 3][c], 8) << "frame " << i << " channel " << c;  // JPEG-coded
    }
}

// ---- A camera that goes away ----------------------------------------------------------------

// Counts the stream-end calls, as the program's hook would post them.
struct EndCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;

    static void Hook(void* context)
    {
        auto* self = static_cast<EndCounter*>(context);
        // The hook is called from outside the test's thread, so the counter is read and written
        // only under this mutex.
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->calls;
        // Notifying while the lock is held means a waiter cannot return, and let the counter be
        // destroyed, before this call is done with the condition variable.
        self->changed.notify_all();
    }
    // Waits until count calls have come; false when they do not come in a minute (a hang).
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before waiting, so a call that came earlier is not missed.
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return calls >= count; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Only a stream that ends because the camera can deliver no more is told (a folder whose last
// picture went); the stops the program asks for are not, and the hook is told once.
TEST_F(CamgrabTest, StreamEndHookHearsOfACameraThatGoesAwayOnce)
{
    ASSERT_TRUE(cv::imwrite("still.png", Noise(24, 20, 6)));
    fs::create_directory("folder");
    const cv::Mat last = Noise(28, 22, 7);
    ASSERT_TRUE(cv::imwrite("folder/1.png", last));
    SetCameras("still.png:folder");
    EndCounter ends;
    Camgrab_SetStreamEndHook(&EndCounter::Hook, &ends);

    FrameRecorder& recorder = NewRecorder();
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    ASSERT_TRUE(recorder.WaitForFrames(2));
    EXPECT_EQ(Camgrab_VideoStop(), 0);
    EXPECT_EQ(Camgrab_VideoRun(), 0);
    ASSERT_EQ(Camgrab_Init(1, &host), 0) << "a switch stops the first stream";
    // Both cameras feed the same recorder, so frames of the folder camera are counted from here,
    // after Init has stopped the first stream.
    const size_t before = recorder.Count();
    ASSERT_TRUE(recorder.WaitForFrames(before + 2));
    EXPECT_EQ(ends.Calls(), 0);

    fs::remove("folder/1.png");
    ASSERT_TRUE(ends.WaitFor(1));
    // Stopping a stream that has already ended still succeeds, and once it returns, a second hook
    // call from that stream would already be in the count.
    EXPECT_EQ(Camgrab_VideoStop(), 0);
    EXPECT_EQ(ends.Calls(), 1);
    // The message is waited for separately, because the hook's call does not show that it has
    // arrived yet.
    const std::vector<camgrab::test::Message> told = camgrab::test::WaitForMessages(1);
    ASSERT_EQ(told.size(), 1u) << "the black preview is explained once";
    EXPECT_NE(told[0].text.find("folder"), std::string::npos) << told[0].text;
    EXPECT_EQ(told[0].caption, "错误");
    EXPECT_EQ(Camgrab_VideoWidth(), 28) << "the size stays for the frame that stays";
    EXPECT_TRUE(LatestFrame() == FrameOf(last, 28));

    // Removed, it hears nothing more: a new end goes unheard.
    ASSERT_TRUE(cv::imwrite("folder/1.png", last));
    Camgrab_SetStreamEndHook(nullptr, &ends);
    // An ended stream can be run again without a new Init once its folder holds a picture.
    ASSERT_EQ(Camgrab_VideoRun(), 0);
    ASSERT_TRUE(recorder.WaitForFrames(recorder.Count() + 1));
    fs::remove("folder/1.png");
    Camgrab_Exit();
    EXPECT_EQ(ends.Calls(), 1);
}

// The name a camera is remembered by: a file camera's path as listed, nothing for a position
// without a camera; a buffer too small for it gets nothing, but learns the length.
TEST_F(CamgrabTest, CameraKeysNameFileCamerasByTheirPath)
{
    ASSERT_TRUE(cv::imwrite("still.png", Noise(24, 20, 8)));
    // The first and third entries are the same file written differently. Their keys stay
    // different, which shows that the path is not normalised.
    SetCameras("still.png:gone.png:./still.png");
    const struct {
        int index;
        int result;
        const char* key;  // null: nothing written
    } cases[] = {{0, 9, "still.png"}, {1, -1, nullptr}, {2, 11, "./still.png"}, {3, -1, nullptr}, {-1, -1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Filled beforehand so that a position without a camera can be shown to write nothing, not
        // even an empty string.
        char buffer[32] = "untouched";
        EXPECT_EQ(Camgrab_CameraKey(c.index, buffer, sizeof buffer), c.result);
        EXPECT_STREQ(buffer, c.key != nullptr ? c.key : "untouched");
    }
    // The key has nine characters and needs ten bytes with its terminator. The result is the
    // length without the terminator, so a caller must allocate one byte more than it is told.
    char small[9] = "untouch";
    EXPECT_EQ(Camgrab_CameraKey(0, small, sizeof small), 9) << "one byte short for the terminator";
    EXPECT_STREQ(small, "untouch");
    // A null buffer of size zero is a way to ask for the length alone.
    EXPECT_EQ(Camgrab_CameraKey(0, nullptr, 0), 9);
}

// ---- Dialogs and the preview on a file camera -------------------------------------------

TEST_F(CamgrabTest, FileCamerasSayTheyHaveNoSettingsAndKeepStreaming)
{
    ASSERT_TRUE(cv::imwrite("still.png", Noise(24, 20, 4)));
    SetCameras("still.png");
    FrameRecorder& recorder = NewRecorder();
    // A value unlikely to appear by chance: Camgrab_VideoFullScreen must hand back what the host's
    // attach returned, while Camgrab_Init still reports 0.
    recorder.attachResult = 0x1234;
    const CamgrabPreviewHost host = recorder.Host();
    ASSERT_EQ(Camgrab_Init(0, &host), 0);
    ASSERT_TRUE(recorder.WaitForFrames(1));

    // The camera dialogs say, in the program's language, that a file has no camera settings
    // and where settings are to be had.
    const Message chinese{"“still.png”是文件摄像头（图片文件、图片文件夹或视频文件），没有可设置的摄像头属性、参数或格式。"
                          "如需调整，请在摄像头列表中选择一个真实的摄像头，然后单击“启动摄像头”。",
                          "提示", 2};
    const Message english{"\"still.png\" is a file camera (a picture file, a folder of pictures or a video file): it "
                          "has no camera settings, stream parameters or video format to change. To change them, "
                          "choose a real camera in the camera list and click Start Camera.",
                          "Note", 2};
    const struct {
        const char* name;
        int (*call)();
        int result;
        int language;
        std::vector<Message> messages;
    } calls[] = {
        {"properties", Camgrab_ShowFilterPropertyPage, 0, 1, {chinese}},
        {"parameters", Camgrab_ParameterShowDialog, 0, 1, {chinese}},
        {"format", Camgrab_ShowVideoFormat, 0, 1, {chinese}},
        {"properties in English", Camgrab_ShowFilterPropertyPage, 0, 0, {english}},
        {"parameters in English", Camgrab_ParameterShowDialog, 0, 0, {english}},
        {"format in English", Camgrab_ShowVideoFormat, 0, 0, {english}},
        {"full screen", Camgrab_VideoFullScreen, 0x1234, 1, {}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        Camgrab_SetLanguage(c.language);
        // Counted before the call, so the two further frames show that neither the call nor its
        // message left the stream stopped.
        const size_t before = recorder.Count();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(TakeMessages(), c.messages);
        EXPECT_TRUE(recorder.WaitForFrames(before + 2)) << "streaming goes on";
    }
    Camgrab_SetLanguage(1);
    // The six settings calls leave the preview alone; only the full screen call attaches it again.
    EXPECT_EQ(recorder.attachCalls, 2) << "once by Init, once to fit again";
    EXPECT_EQ(Camgrab_VideoWidth(), 24);
}

// ---- Life of the engine -------------------------------------------------------------------

TEST_F(CamgrabTest, ExitStopsStreamingBeforeLettingGoOfTheView)
{
    ASSERT_TRUE(cv::imwrite("still.png", Noise(24, 20, 5)));
    SetCameras("still.png");
    FrameRecorder& first = NewRecorder();
    FrameRecorder& second = NewRecorder();
    const CamgrabPreviewHost firstHost = first.Host(), secondHost = second.Host();
    ASSERT_EQ(Camgrab_Init(0, &firstHost), 0);
    ASSERT_TRUE(first.WaitForFrames(1));

    ASSERT_EQ(Camgrab_Init(0, &secondHost), 0) << "a second Init starts over";
    EXPECT_EQ(first.detachCalls, 1);
    // Taken after the second Init has returned, when the first stream must be over. The same
    // number at the end of the test proves that no late frame reached the old view.
    const size_t firstFrames = first.Count();
    ASSERT_TRUE(second.WaitForFrames(1));

    Camgrab_Exit();
    EXPECT_EQ(second.detachCalls, 1);
    const size_t secondFrames = second.Count();
    // Time for a stream that was still running to deliver a frame and change the counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(first.Count(), firstFrames);
    EXPECT_EQ(second.Count(), secondFrames);
}

TEST_F(CamgrabTest, EveryCallIsHarmlessWithoutInitOrWithoutEngine)
{
    // The first round uses the engine from SetUp, and its closing Exit leaves the second round
    // with none. Run, stop, parameters and full screen return 0 with an idle engine but
    // CAMGRAB_E_FAIL without one; a snapshot fails in both.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "engine without Init" : "no engine");
        const int failure = round == 0 ? 0 : CAMGRAB_E_FAIL;
        unsigned char buffer[16];
        int size = sizeof buffer;
        EXPECT_EQ(Camgrab_GetVideoFrame(&size, buffer), 0);
        EXPECT_EQ(Camgrab_VideoWidth(), 0);
        EXPECT_EQ(Camgrab_VideoHeight(), 0);
        EXPECT_EQ(Camgrab_VideoRun(), failure);
        EXPECT_EQ(Camgrab_VideoStop(), failure);
        EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), CAMGRAB_E_FAIL);
        EXPECT_EQ(Camgrab_ShowFilterPropertyPage(), 0);
        EXPECT_EQ(Camgrab_ParameterShowDialog(), failure);
        EXPECT_EQ(Camgrab_VideoFullScreen(), failure);
        EXPECT_FALSE(fs::exists("shots"));
        Camgrab_Exit();
        // The second call finds no engine, and TearDown later makes one more such call.
        Camgrab_Exit();
    }
    // Without an engine Init fails silently, unlike a failed binding, which tells the user.
    EXPECT_EQ(Camgrab_Init(0, nullptr), CAMGRAB_E_FAIL);
    EXPECT_EQ(Camgrab_ShowVideoFormat(), CAMGRAB_E_FAIL);
    EXPECT_TRUE(TakeMessages().empty());
}

// ---- The shared object ----------------------------------------------------------------------

TEST(CamgrabLibrary, ExportsEveryFunctionWithCLinkage)
{
    // RTLD_NOW resolves the library's functions while loading, so a missing dependency fails here
    // and not in a later call. RTLD_LOCAL keeps its symbols from serving other libraries.
    void* lib = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // dlsym looks for the plain name, so a function that lost its extern "C" would be exported
    // under a mangled name and not be found.
    for (const char* name :
         {"Camgrab_Creat", "Camgrab_Exit", "Camgrab_EnumDevices", "Camgrab_Init", "Camgrab_VideoRun",
          "Camgrab_VideoStop", "Camgrab_VideoWidth", "Camgrab_VideoHeight", "Camgrab_GetVideoFrame",
          "Camgrab_SnapStill", "Camgrab_ShowFilterPropertyPage", "Camgrab_ParameterShowDialog",
          "Camgrab_ShowVideoFormat", "Camgrab_VideoFullScreen", "Camgrab_SetStreamEndHook", "Camgrab_CameraKey",
          "Camgrab_LastSnapshot"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // This is the mangled C++ name of Camgrab_Engine(), which the tests above call directly but
    // users of the library must not reach.
    EXPECT_EQ(dlsym(lib, "_Z14Camgrab_Enginev"), nullptr) << "internals must stay hidden";

    const auto creat = reinterpret_cast<int (*)()>(dlsym(lib, "Camgrab_Creat"));
    const auto destroy = reinterpret_cast<void (*)()>(dlsym(lib, "Camgrab_Exit"));
    const auto width = reinterpret_cast<int (*)()>(dlsym(lib, "Camgrab_VideoWidth"));
    ASSERT_TRUE(creat && destroy && width);
    EXPECT_EQ(creat(), 0);
    EXPECT_EQ(width(), 0);
    // The engine must be gone before dlclose, which may unmap the code that these pointers lead
    // to.
    destroy();
    dlclose(lib);
}

}  // namespace
}  // namespace camgrab
