// Shared by Camgrab's tests: the messages the library showed, a cap on file sizes, the face
// data folder, a preview host that records every frame, and the frame-buffer view of a picture.
#pragma once

#include "Camgrab.h"

#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class QWidget;

namespace camgrab::test {

// The camera names Camgrab_EnumDevices hands out, in list order; *count gets its result.
std::vector<std::string> ListNames(int* count);
// Runs act on the application's modal dialog as soon as one is shown (needs a QApplication).
void WhenModal(std::function<void(QWidget*)> act);

struct Message {
    std::string text;
    std::string caption;
    int icon;
    bool operator==(const Message& o) const { return text == o.text && caption == o.caption && icon == o.icon; }
};
// For test failures: the text, caption and icon instead of the record's bytes.
inline void PrintTo(const Message& m, std::ostream* os) { *os << '"' << m.text << "\" \"" << m.caption << "\" " << m.icon; }
// The messages shown since the last call (through the program's hook, defined by the tests).
std::vector<Message> TakeMessages();
// Waits until count messages have been shown (from any thread), then takes them all; fewer
// when they do not come in a minute (a hang, not a speed limit).
std::vector<Message> WaitForMessages(size_t count);
Message Error(const char* text);  // "错误", error icon

// While it lives, no file of this process grows past bytes: writes beyond fail with EFBIG
// instead of raising SIGXFSZ. A full disk without a disk to fill.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The face data folder named by VIZARA_TEST_DATA, or empty.
std::string TestData();
#define CAMGRAB_REQUIRE_FACE_DATA(dataVar)                                                      \
    const std::string dataVar = ::camgrab::test::TestData();                                \
    if (dataVar.empty())                                                                     \
    GTEST_SKIP() << "VIZARA_TEST_DATA does not name the face data folder (with faces94/)"

// The frame buffer a camera delivers for picture (8-bit BGR, top-down): rows bottom-up, the
// first width columns.
std::vector<uint8_t> FrameOf(const cv::Mat& picture, int width);

// A preview host that keeps a copy of every frame presented.
class FrameRecorder {
public:
    CamgrabPreviewHost Host();
    // Waits until at least count frames have come; false when they do not come in a minute
    // (a hang, not a speed limit).
    bool WaitForFrames(size_t count);
    std::vector<std::vector<uint8_t>> Frames();
    size_t Count();
    int attachCalls = 0;
    int detachCalls = 0;
    int attachResult = 0;
    int frameAtAttach = -1;  // what Camgrab_GetVideoFrame said inside attach

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<uint8_t>> frames_;
    int width_ = 0, height_ = 0;
};

}  // namespace camgrab::test
