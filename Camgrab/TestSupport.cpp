#include "TestSupport.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

std::mutex g_messagesMutex;
std::condition_variable g_messageShown;
std::vector<camgrab::test::Message> g_messages;

}  // namespace

// The program's message hook, found by the library at run time; records instead of showing.
extern "C" __attribute__((visibility("default"))) int Vizara_ShowMessage(const char* text, const char* caption, int icon)
{
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.push_back({text, caption, icon});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    g_messageShown.notify_all();
    return 1;
}

namespace camgrab::test {

std::vector<Message> TakeMessages()
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    std::vector<Message> taken;
    taken.swap(g_messages);
    return taken;
}

std::vector<Message> WaitForMessages(size_t count)
{
    std::unique_lock<std::mutex> lock(g_messagesMutex);
    // The predicate also counts messages that came before the call. After a timeout fewer than
    // count are returned, so callers check the size.
    g_messageShown.wait_for(lock, std::chrono::minutes(1), [&] { return g_messages.size() >= count; });
    std::vector<Message> taken;
    taken.swap(g_messages);
    return taken;
}

std::vector<std::string> ListNames(int* count)
{
    std::vector<std::string> names;
    const CamgrabNameSink sink{&names, [](void* context, const char* name) {
                                   static_cast<std::vector<std::string>*>(context)->push_back(name);
                               }};
    *count = Camgrab_EnumDevices(&sink);
    return names;
}

// Call this before the code that opens the dialog and blocks: the timer fires inside the dialog's
// own event loop. It stops before act runs, so act is not entered twice, and is deleted later
// because its own signal is still being handled.
void WhenModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(10);
}

Message Error(const char* text) { return {text, "错误", 0}; }

FileSizeLimit::FileSizeLimit(unsigned long bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &previous_) != 0)
        throw std::runtime_error("cannot read the file size limit");
    // By default SIGXFSZ ends the process; ignored, it lets write fail with EFBIG. Only the soft
    // limit is lowered, so the destructor can raise it again without privileges.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot lower the file size limit");
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
}

std::string TestData()
{
    const char* data = std::getenv("VIZARA_TEST_DATA");
    if (data == nullptr || *data == '\0')
        return std::string();
    const std::string folder = data;
    std::error_code ignored;
    return std::filesystem::is_directory(folder + "/faces94", ignored) ? folder : std::string();
}

std::vector<uint8_t> FrameOf(const cv::Mat& picture, int width)
{
    std::vector<uint8_t> frame;
    // Rows go in from the last to the first, as a frame keeps them. Each gives width * 3 bytes,
    // which leaves out padding at the row's end; picture needs 8-bit, three-channel pixels and at
    // least width columns.
    for (int y = picture.rows - 1; y >= 0; --y) {
        const uint8_t* row = picture.ptr<uint8_t>(y);
        frame.insert(frame.end(), row, row + width * 3);
    }
    return frame;
}

CamgrabPreviewHost FrameRecorder::Host()
{
    CamgrabPreviewHost host{};
    // The callbacks find the recorder through this pointer, so it must stay at its address for as
    // long as the host is in use.
    host.context = this;
    host.present = [](void* context, const unsigned char* frame, int width, int height) {
        auto* self = static_cast<FrameRecorder*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->frames_.emplace_back(frame, frame + static_cast<size_t>(width) * height * 3);
        }
        self->arrived_.notify_all();
    };
    host.attach = [](void* context) {
        auto* self = static_cast<FrameRecorder*>(context);
        ++self->attachCalls;
        // A buffer the frame would fit, so that only a missing frame can refuse it.
        std::vector<unsigned char> buffer(static_cast<size_t>(Camgrab_VideoWidth()) * Camgrab_VideoHeight() * 3 + 16);
        int size = static_cast<int>(buffer.size());
        self->frameAtAttach = Camgrab_GetVideoFrame(&size, buffer.data());
        return self->attachResult;
    };
    host.detach = [](void* context) { ++static_cast<FrameRecorder*>(context)->detachCalls; };
    return host;
}

bool FrameRecorder::WaitForFrames(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return frames_.size() >= count; });
}

std::vector<std::vector<uint8_t>> FrameRecorder::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, which the caller can read without the lock while more frames arrive.
    return frames_;
}

size_t FrameRecorder::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

}  // namespace camgrab::test
