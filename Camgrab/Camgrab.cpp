// The capture engine: binds a camera, streams it on a thread of its own that converts every
// frame once into the frame buffer, keeps the latest frame for the program's workers, hands
// each new frame to the video view, and saves snapshots.
#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "Dialogs.h"
#include "FrameFormat.h"
#include "LibraryMessage.h"
#include "Snapshot.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Exit and Creat replace the engine while workers may still ask for frames; the calls that
// may come from a worker hold this shared, Exit and Creat exclusively. The user-interface
// calls need not: they come one at a time from the thread that also calls Exit.
std::shared_mutex g_engineLock;
std::unique_ptr<CCamgrab> g_camgrab;

// The program's language (Camgrab_SetLanguage): 1 Chinese, anything else English.
std::atomic<int> g_language{1};

// A message in both languages; the Chinese one is the library's own wording.
struct Text {
    const char* chinese;
    const char* english;
    const char* In() const { return g_language.load() == 1 ? chinese : english; }
};

void ShowError(const char* text)
{
    vizara::ShowLibraryMessage(text, Text{"错误", "Error"}.In(), vizara::kIconError);
}
void ShowError(const Text& text) { ShowError(text.In()); }

// Camera messages shown so far: a failing step of Init that has told the user why adds no
// general message.
std::atomic<int> g_cameraMessages{0};

const Text kChooseAnotherFolder{"请在截图属性中选择另一个目录。", "Choose another folder in the snapshot options."};

// A snapshot that could not be saved: where, the system's reason, and what to do about it.
void ShowSnapshotFailure(const std::string& where, int error, const Text& remedy)
{
    const std::string reason = std::generic_category().message(error);
    const std::string text = g_language.load() == 1
                                 ? "截图无法保存到 " + where + "：" + reason + "。" + remedy.chinese
                                 : "The snapshot could not be saved to " + where + ": " + reason + ". " + remedy.english;
    ShowError(text.c_str());
}

const char* FileCameras() { return std::getenv("VIZARA_CAMERAS"); }

// The program's hook for a stream that ended by itself (Camgrab_SetStreamEndHook). It lives
// outside the engine, so that it outlasts a Creat; its lock is held across the call, so that
// whoever removes it knows no call is still running into what it is about to destroy.
std::mutex g_streamEndMutex;
void (*g_streamEnded)(void*) = nullptr;
void* g_streamEndContext = nullptr;

void TellStreamEnded()
{
    std::lock_guard<std::mutex> lock(g_streamEndMutex);
    if (g_streamEnded != nullptr)
        g_streamEnded(g_streamEndContext);
}

// The current directory, to be restored after a save dialog (which may change it on some
// desktops); empty when it cannot be read.
std::string CurrentDirectory()
{
    std::vector<char> buffer(PATH_MAX + 1);
    return getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : std::string();
}

}  // namespace

void camgrab::ShowCameraError(const std::string& chinese, const std::string& english)
{
    ++g_cameraMessages;
    ShowError((g_language.load() == 1 ? chinese : english).c_str());
}

void camgrab::PostCameraError(const std::string& chinese, const std::string& english)
{
    ++g_cameraMessages;
    std::string text = g_language.load() == 1 ? chinese : english;
    // The program's message box waits for the user on the user-interface thread, so the
    // message goes there as a task of its own; without an application nothing waits.
    if (!camgrab::RunOnUiThreadLater([text] { ShowError(text.c_str()); }))
        ShowError(text.c_str());
}

CCamgrab::CCamgrab() = default;

CCamgrab::~CCamgrab()
{
    try {
        Release();
    } catch (...) {
        // Nothing can be done about a thread that cannot be joined; the process is ending it.
    }
}

void CCamgrab::Release()
{
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        StopLocked();
    }
    if (preview.detach != nullptr)
        preview.detach(preview.context);
    preview = CamgrabPreviewHost{};
    source.reset();
    frames.Disable();
    streamReady_ = false;
    stopSignal.reset();
}

int CCamgrab::EnumDevices(const CamgrabNameSink* sink) const
{
    if (sink == nullptr || sink->add == nullptr)
        return -1;
    std::vector<std::string> noAccess;
    const std::vector<camgrab::CameraEntry> entries = camgrab::ListCameras(deviceFolder, FileCameras(), &noAccess);
    TellNoAccess(entries, noAccess);
    if (entries.empty())
        return -1;
    int count = 0;
    for (const camgrab::CameraEntry& e : entries)
        if (!e.name.empty()) {
            sink->add(sink->context, e.name.c_str());
            ++count;
        }
    return count;
}

void CCamgrab::TellNoAccess(const std::vector<camgrab::CameraEntry>& entries,
                            const std::vector<std::string>& noAccess) const
{
    // A user outside the group that owns the camera nodes would otherwise see an empty list
    // and no reason. Told once: the list is filled again and again, the answer stays the same
    // until the user logs in again.
    if (toldNoAccess_ || noAccess.empty())
        return;
    for (const camgrab::CameraEntry& e : entries)
        if (e.kind == camgrab::CameraEntry::kDevice)
            return;  // a camera that can be used is there
    toldNoAccess_ = true;
    std::string nodes;
    for (const std::string& node : noAccess)
        nodes += (nodes.empty() ? "" : ", ") + node;
    const bool one = noAccess.size() == 1;
    camgrab::ShowCameraError(
        "无法使用摄像头 " + nodes + "：您没有打开它的权限。请把您的用户加入 video 组（例如 sudo adduser " +
            "$USER video），然后注销并重新登录。",
        std::string(one ? "The camera " : "The cameras ") + nodes + " cannot be used: you have no permission to open " +
            (one ? "it" : "them") +
            ". Add your user to the group video (for example: sudo adduser $USER video), then log out and in again.");
}

bool CCamgrab::ReadFrameSize(int& width, int& height)
{
    camgrab::SourceFormat format;
    if (source == nullptr || !source->ReadFormat(format))
        return false;
    width = camgrab::FrameWidthFor(format.width);
    height = format.height;
    return camgrab::FrameBytes(width, height) > 0;
}

int CCamgrab::Init(int index, const CamgrabPreviewHost* host)
{
    // A second Init starts from nothing but the snapshot numbering.
    Release();
    // The capture thread's messages go to this thread from now on.
    camgrab::PrepareUiThreadTasks();
    try {
        stopSignal = std::make_unique<camgrab::StopSignal>();
    } catch (const std::system_error&) {
        ShowError(Text{"获取视频接口失败!", "The video interface could not be obtained!"});
        return CAMGRAB_E_FAIL;
    }
    if (index < 0)
        return 1;
    const std::vector<camgrab::CameraEntry> entries = camgrab::ListCameras(deviceFolder, FileCameras());
    if (entries.empty())
        return 1;
    const int told = g_cameraMessages.load();
    // A position whose name cannot be read binds nothing, as does one past the list.
    if (static_cast<size_t>(index) < entries.size() && !entries[index].name.empty()) {
        const camgrab::CameraEntry& entry = entries[index];
        source = entry.kind == camgrab::CameraEntry::kDevice ? camgrab::OpenV4l2Source(entry)
                                                             : camgrab::OpenFileSource(entry);
    }
    if (source != nullptr && !source->SetMediaType()) {
        if (g_cameraMessages.load() == told)
            ShowError(Text{"设置媒体类型失败!", "The camera's media type could not be set!"});
        return CAMGRAB_E_FAIL;
    }
    if (source == nullptr || !source->Render()) {
        if (g_cameraMessages.load() == told)
            ShowError(Text{"不能建立 Filter Graph !", "The camera cannot be connected (no filter graph)!"});
        return CAMGRAB_E_FAIL;
    }
    camgrab::SourceFormat format;
    if (!source->ReadFormat(format)) {
        ShowError(Text{"读取已连接的媒体类型失败!", "The connected media type could not be read!"});
        return CAMGRAB_E_FAIL;
    }
    int width = 0, height = 0;
    if (!ReadFrameSize(width, height)) {
        // Narrower than 4 pixels, empty or too large for a frame buffer.
        const std::string size = std::to_string(format.width) + " × " + std::to_string(format.height);
        camgrab::ShowCameraError("摄像头的画面为 " + size + " 像素，无法作为视频画面使用（宽度至少需要 4 像素，大小不超过 2 GB）。请换一个摄像头。",
                                 "The camera's pictures are " + size +
                                     " pixels, which cannot be used as video frames (at least 4 pixels wide and at most "
                                     "2 GB are needed). Choose another camera.");
        return CAMGRAB_VFW_E_INVALIDMEDIATYPE;
    }
    frames.Enable(camgrab::FrameBytes(width, height));
    frameWidth = width;
    frameHeight = height;
    streamReady_ = true;
    if (host != nullptr) {
        preview = *host;
        if (preview.attach != nullptr)
            preview.attach(preview.context);
    }
    const int result = VideoRun();
    if (result != CAMGRAB_S_OK) {
        ShowError(Text{"Filter Graph 不能正常工作!", "The camera stream does not work (filter graph)!"});
        return result;
    }
    return CAMGRAB_S_OK;
}

void CCamgrab::CaptureLoop(int width, int height)
{
    using Source = camgrab::CaptureSource;
    Source::Result result = Source::kEnded;
    try {
        while ((result = source->Capture(frames.Back(), width, height, *stopSignal)) == Source::kFrame) {
            const unsigned char* frame = frames.Publish();
            if (preview.present != nullptr)
                preview.present(preview.context, frame, width, height);
        }
    } catch (...) {
        // A source that throws (a decoder out of memory) ends the stream like one that fails.
        result = Source::kEnded;
    }
    capturing_ = false;
    // A stop that was asked for is no news; a camera that went away is, and nobody else sees it:
    // the latest frame stays, so the picture would just freeze.
    if (result == Source::kEnded)
        TellStreamEnded();
}

void CCamgrab::StopLocked()
{
    if (!captureThread_.joinable())
        return;
    stopSignal->Raise();
    captureThread_.join();
    source->Stop();
}

int CCamgrab::VideoRun()
{
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (!streamReady_)
        return CAMGRAB_S_OK;  // nothing to stream
    if (captureThread_.joinable()) {
        if (capturing_)
            return CAMGRAB_S_OK;
        StopLocked();  // the stream ended by itself (device gone): try it afresh
    }
    stopSignal->Clear();
    if (!source->Start())
        return CAMGRAB_E_FAIL;
    capturing_ = true;
    try {
        captureThread_ = std::thread(&CCamgrab::CaptureLoop, this, frameWidth.load(), frameHeight.load());
    } catch (const std::system_error&) {
        capturing_ = false;
        source->Stop();
        return CAMGRAB_E_FAIL;
    }
    return CAMGRAB_S_OK;
}

int CCamgrab::VideoStop()
{
    std::lock_guard<std::mutex> lock(streamMutex_);
    StopLocked();
    return CAMGRAB_S_OK;
}

int CCamgrab::CameraKey(int index, char* buffer, int size) const
{
    if (index < 0)
        return -1;
    const std::vector<camgrab::CameraEntry> entries = camgrab::ListCameras(deviceFolder, FileCameras());
    if (static_cast<size_t>(index) >= entries.size())
        return -1;
    const std::string key = camgrab::StableCameraName(entries[index], deviceFolder + "/v4l/by-id");
    if (key.empty() || key.size() >= static_cast<size_t>(INT_MAX))
        return -1;
    if (buffer != nullptr && size > 0 && key.size() < static_cast<size_t>(size)) {
        std::memcpy(buffer, key.c_str(), key.size() + 1);
    }
    return static_cast<int>(key.size());
}

int CCamgrab::GetVideoFrame(int* size, unsigned char* buffer) const
{
    if (size == nullptr || buffer == nullptr)
        return 0;
    return frames.CopyLatest(size, buffer) ? 1 : 0;
}

int CCamgrab::SnapStill(const std::string& folder, int storageMode, int colourMode)
{
    lastSnapshot.clear();
    int bytes = frames.LatestBytes();
    if (bytes <= 0)
        return CAMGRAB_E_FAIL;
    std::vector<uint8_t> frame, file;
    try {
        frame.resize(static_cast<size_t>(bytes));
        // The frame may have changed size since it was measured (a parameter dialog).
        if (!frames.CopyLatest(&bytes, frame.data()))
            return CAMGRAB_E_FAIL;
        file = camgrab::SnapshotFile(frame.data(), static_cast<size_t>(bytes), frameWidth, frameHeight,
                                     colourMode != 0);
    } catch (const std::bad_alloc&) {
        ShowError(Text{"没有内存了!", "Out of memory!"});
        return CAMGRAB_S_OK;
    }

    if (storageMode == 0) {
        const std::string saved = CurrentDirectory();
        const std::optional<std::string> chosen = camgrab::AskSnapshotFile(g_language.load());
        // The dialog has asked before a file of that name is replaced, so this one may replace it.
        const int error = chosen ? camgrab::WriteWholeFile(*chosen, file) : 0;
        // Also after a cancelled dialog: the program names all its files from this folder.
        if (!saved.empty() && chdir(saved.c_str()) != 0) {
            // Nothing better to do: the folder has gone.
        }
        if (error != 0)
            ShowSnapshotFailure(*chosen, error, Text{"请重新截图并选择另一个文件。", "Take the snapshot again and choose another file."});
        else if (chosen)
            lastSnapshot = *chosen;
        return CAMGRAB_S_OK;
    }

    int error = camgrab::PrepareSnapshotFolder(folder);
    if (error != 0) {
        ShowSnapshotFailure(folder, error, kChooseAnotherFolder);
        return CAMGRAB_S_OK;
    }
    int number = photoNumber;
    error = camgrab::WriteNumberedFile(folder, number, file);
    if (error != 0) {
        // The number stays: nothing took it.
        ShowSnapshotFailure(camgrab::NumberedSnapshotName(folder, number), error, kChooseAnotherFolder);
        return CAMGRAB_S_OK;
    }
    lastSnapshot = camgrab::NumberedSnapshotName(folder, number);
    photoNumber = number < INT_MAX ? number + 1 : number;
    return CAMGRAB_S_OK;
}

int CCamgrab::LastSnapshot(char* buffer, int size) const
{
    if (lastSnapshot.size() >= static_cast<size_t>(INT_MAX))
        return 0;
    if (buffer != nullptr && size > 0 && lastSnapshot.size() < static_cast<size_t>(size))
        std::memcpy(buffer, lastSnapshot.c_str(), lastSnapshot.size() + 1);
    return static_cast<int>(lastSnapshot.size());
}

bool CCamgrab::TellFileCameraHasNoSettings() const
{
    if (source == nullptr || !source->IsFile())
        return false;
    // Without a word the menu item would seem broken; the way to settings is another camera.
    const std::string& name = source->Name();
    const std::string text =
        g_language.load() == 1
            ? "“" + name + "”是文件摄像头（图片文件、图片文件夹或视频文件），没有可设置的摄像头属性、参数或格式。"
                           "如需调整，请在摄像头列表中选择一个真实的摄像头，然后单击“启动摄像头”。"
            : "\"" + name + "\" is a file camera (a picture file, a folder of pictures or a video file): it has no "
                            "camera settings, stream parameters or video format to change. To change them, choose a "
                            "real camera in the camera list and click Start Camera.";
    vizara::ShowLibraryMessage(text.c_str(), Text{"提示", "Note"}.In(), vizara::kIconInformation);
    return true;
}

int CCamgrab::ShowFilterPropertyPage()
{
    if (TellFileCameraHasNoSettings())
        return 0;
    if (source == nullptr || !camgrab::GuiAvailable())
        return 0;
    const std::vector<camgrab::ControlWidget> controls = camgrab::MapControls(source->QueryControls());
    if (controls.empty())
        return 0;
    // Streaming goes on while the controls are changed.
    camgrab::CaptureSource* camera = source.get();
    const std::unique_ptr<QDialog> dialog = camgrab::BuildControlsDialog(
        camera->Name(), controls, [camera](uint32_t id, int32_t value) { return camera->SetControl(id, value); },
        [camera] { return camera->QueryControls(); });
    dialog->exec();
    return 1;
}

int CCamgrab::ParameterShowDialog()
{
    // The stream goes on untouched: there is nothing to set.
    if (TellFileCameraHasNoSettings())
        return CAMGRAB_S_OK;
    VideoStop();
    camgrab::StreamOptions options;
    if (source != nullptr && camgrab::GuiAvailable() && source->QueryStreamOptions(options)) {
        const camgrab::StreamChoice current = options.current;
        camgrab::StreamDialog dialog(source->Name(), std::move(options));
        if (dialog.exec() == QDialog::Accepted) {
            const camgrab::StreamChoice chosen = dialog.choice();
            if (chosen.fourcc != current.fourcc || chosen.width != current.width || chosen.height != current.height ||
                chosen.interval.numerator != current.interval.numerator ||
                chosen.interval.denominator != current.interval.denominator)
                source->ApplyStreamChoice(chosen);
        }
        // The frame size is taken again whatever was chosen; a frame of the old size would
        // not fit the new one, so it is dropped.
        int width = 0, height = 0;
        if (ReadFrameSize(width, height)) {
            if (streamReady_ && (width != frameWidth || height != frameHeight))
                frames.Enable(camgrab::FrameBytes(width, height));
            frameWidth = width;
            frameHeight = height;
        }
    }
    return VideoRun();
}

int CCamgrab::ShowVideoFormat()
{
    if (TellFileCameraHasNoSettings())
        return CAMGRAB_S_OK;
    VideoStop();
    // V4L2 has no driver dialog for the capture format; the parameter dialog covers it.
    vizara::ShowLibraryMessage("No Support!", "ERROR", vizara::kIconError);
    return VideoRun();
}

int CCamgrab::VideoFullScreen()
{
    VideoStop();
    const int result = preview.attach != nullptr ? preview.attach(preview.context) : CAMGRAB_S_OK;
    // Streaming resumes also when the view refused: a stopped camera helps nobody.
    VideoRun();
    return result;
}

CCamgrab* Camgrab_Engine() { return g_camgrab.get(); }

namespace {

// What an exported call returns without an engine, when the engine throws, and when it runs
// out of memory. Nothing may unwind into a C caller.
struct Outcomes {
    int none, failed, noMemory;
};
constexpr Outcomes kHresult{CAMGRAB_E_FAIL, CAMGRAB_E_FAIL, CAMGRAB_E_OUTOFMEMORY};
constexpr Outcomes kZero{0, 0, 0};
constexpr Outcomes kNoList{-1, -1, -1};

// A user-interface call.
template <class F>
int OnEngine(Outcomes outcomes, F&& f) noexcept
{
    if (!g_camgrab)
        return outcomes.none;
    try {
        return f(*g_camgrab);
    } catch (const std::bad_alloc&) {
        return outcomes.noMemory;
    } catch (...) {
        return outcomes.failed;
    }
}

// A call that may come from a worker thread while Exit runs.
template <class F>
int OnEngineShared(Outcomes outcomes, F&& f) noexcept
{
    std::shared_lock<std::shared_mutex> lock(g_engineLock);
    return OnEngine(outcomes, std::forward<F>(f));
}

}  // namespace

extern "C" {

int Camgrab_Creat(void)
{
    std::unique_lock<std::shared_mutex> lock(g_engineLock);
    g_camgrab.reset();
    try {
        g_camgrab = std::make_unique<CCamgrab>();
    } catch (...) {
        g_camgrab.reset();
    }
    return CAMGRAB_S_OK;
}

void Camgrab_Exit(void)
{
    std::unique_lock<std::shared_mutex> lock(g_engineLock);
    g_camgrab.reset();
}

int Camgrab_EnumDevices(const CamgrabNameSink* sink)
{
    return OnEngine(kNoList, [&](CCamgrab& e) { return e.EnumDevices(sink); });
}

int Camgrab_Init(int index, const CamgrabPreviewHost* host)
{
    return OnEngine(kHresult, [&](CCamgrab& e) { return e.Init(index, host); });
}

int Camgrab_VideoRun(void)
{
    return OnEngineShared(kHresult, [](CCamgrab& e) { return e.VideoRun(); });
}

int Camgrab_VideoStop(void)
{
    return OnEngineShared(kHresult, [](CCamgrab& e) { return e.VideoStop(); });
}

int Camgrab_VideoWidth(void)
{
    return OnEngineShared(kZero, [](CCamgrab& e) { return e.frameWidth.load(); });
}

int Camgrab_VideoHeight(void)
{
    return OnEngineShared(kZero, [](CCamgrab& e) { return e.frameHeight.load(); });
}

int Camgrab_GetVideoFrame(int* size, unsigned char* buffer)
{
    return OnEngineShared(kZero, [&](CCamgrab& e) { return e.GetVideoFrame(size, buffer); });
}

void Camgrab_SetLanguage(int language)
{
    g_language = language;
}

void Camgrab_SetStreamEndHook(void (*ended)(void* context), void* context)
{
    std::lock_guard<std::mutex> lock(g_streamEndMutex);
    g_streamEnded = ended;
    g_streamEndContext = ended != nullptr ? context : nullptr;
}

int Camgrab_CameraKey(int index, char* buffer, int size)
{
    return OnEngine(kNoList, [&](CCamgrab& e) { return e.CameraKey(index, buffer, size); });
}

int Camgrab_SnapStill(const char* folder, int storageMode, int colourMode)
{
    return OnEngine(kHresult, [&](CCamgrab& e) {
        return e.SnapStill(folder != nullptr ? folder : "", storageMode, colourMode);
    });
}

int Camgrab_LastSnapshot(char* buffer, int size)
{
    return OnEngine(kZero, [&](CCamgrab& e) { return e.LastSnapshot(buffer, size); });
}

int Camgrab_ShowFilterPropertyPage(void)
{
    return OnEngine(kZero, [](CCamgrab& e) { return e.ShowFilterPropertyPage(); });
}

int Camgrab_ParameterShowDialog(void)
{
    return OnEngine(kHresult, [](CCamgrab& e) { return e.ParameterShowDialog(); });
}

int Camgrab_ShowVideoFormat(void)
{
    return OnEngine(kHresult, [](CCamgrab& e) { return e.ShowVideoFormat(); });
}

int Camgrab_VideoFullScreen(void)
{
    return OnEngine(kHresult, [](CCamgrab& e) { return e.VideoFullScreen(); });
}

}  // extern "C"
