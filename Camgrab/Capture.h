// The pieces of a capture stream (internal): the list of cameras, the sources that deliver
// frames (V4L2 devices and file-backed cameras), the latest-frame store and the signal that
// stops the capture thread.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camgrab {

// ---- The camera list ------------------------------------------------------------------

struct CameraEntry {
    enum Kind { kDevice, kFile };
    Kind kind = kDevice;
    std::string path;
    std::string name;  // empty: the name cannot be read; the entry still holds its position
};

// The V4L2 device nodes "videoN" of folder (N decimal), in the order of N.
std::vector<std::string> VideoDeviceNodes(const std::string& folder);
// Every position of the camera list: the video-capture devices among the nodes of
// deviceFolder, then one entry per non-empty item of fileCameras (':'-separated; may be null).
// A file camera is named by its file name, with as many of its folders as it takes to tell it
// from the other entries' names; one that does not exist has no name. Device nodes that may
// not be opened (no permission) are left out, and added to *noAccess when given.
std::vector<CameraEntry> ListCameras(const std::string& deviceFolder, const char* fileCameras,
                                     std::vector<std::string>* noAccess = nullptr);
// A name for entry that survives replugging and renumbering: the link in byIdFolder (udev's
// /dev/v4l/by-id) that leads to a device's node, else its card name; a file camera's path.
// Empty for an entry without a name.
std::string StableCameraName(const CameraEntry& entry, const std::string& byIdFolder);

// ---- Telling the user ---------------------------------------------------------------------

// Shows an error about a camera in the program's language (Camgrab_SetLanguage) and waits for
// it: for the user-interface thread. The engine adds no general failure message of its own
// after one of these.
void ShowCameraError(const std::string& chinese, const std::string& english);
// The same from the capture thread, without waiting: the user-interface thread may be waiting
// for the capture thread to end, and could then not show the message. With a QApplication the
// message is shown when its thread gets to it.
void PostCameraError(const std::string& chinese, const std::string& english);

// ---- Stopping the capture thread --------------------------------------------------------

// A level-triggered event the capture thread can wait on together with a device.
class StopSignal {
public:
    StopSignal();  // throws std::system_error when no event can be made
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    void Clear();
    bool Raised() const;
    // Waits until deadline; true when the signal is (or becomes) raised first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// ---- The latest frame -------------------------------------------------------------------

// Two frame buffers: the capture thread converts into the back one and publishes it by a swap
// under the lock, so a reader copies a whole frame and the writer never waits for a copy
// longer than one memcpy.
class FrameStore {
public:
    // Starts keeping frames of bytes bytes (none yet); throws std::bad_alloc.
    void Enable(int bytes);
    // Stops keeping frames and frees them; requests fail from now on.
    void Disable();
    bool Enabled() const;

    // Capture thread only, between Enable and Disable.
    uint8_t* Back() { return back_.data(); }
    // The back buffer becomes the latest frame; returns it (stable until the next Publish).
    const uint8_t* Publish();

    // Size of the latest frame; 0 when there is none.
    int LatestBytes() const;
    // Copies the latest frame when there is one and *size is large enough; *size becomes the
    // bytes copied.
    bool CopyLatest(int* size, uint8_t* buffer) const;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> front_;
    std::vector<uint8_t> back_;
    int bytes_ = 0;
    bool enabled_ = false;
    bool hasFrame_ = false;
};

// ---- Camera controls and stream parameters ------------------------------------------------

struct ControlRecord {
    v4l2_queryctrl query{};
    int32_t value = 0;
    std::vector<v4l2_querymenu> menu;  // the entries the driver names (menu controls)
};

struct FrameSizeOption {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<v4l2_fract> intervals;  // times per frame offered at this size
};

struct PixelFormatOption {
    uint32_t fourcc = 0;
    std::string description;
    std::vector<FrameSizeOption> sizes;
};

struct StreamChoice {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    v4l2_fract interval{0, 0};  // 0/0: leave the rate to the driver
};

struct StreamOptions {
    std::vector<PixelFormatOption> formats;
    StreamChoice current;
};

// Sizes worth offering from a stepwise or continuous size range: common picture sizes that
// lie on the range's grid, and its smallest and largest size.
std::vector<std::pair<uint32_t, uint32_t>> SizesInRange(const v4l2_frmsize_stepwise& range);
// Rates worth offering from a range of times per frame: common rates inside it and its ends.
std::vector<v4l2_fract> IntervalsInRange(const v4l2_frmival_stepwise& range);

// ---- Sources --------------------------------------------------------------------------------

// What a source's stream delivers: its picture size before the width rule.
struct SourceFormat {
    int width = 0;
    int height = 0;
};

class CaptureSource {
public:
    enum Result { kFrame, kStopped, kEnded };

    virtual ~CaptureSource() = default;
    virtual const std::string& Name() const = 0;

    // Decides how frames become 24-bit BGR; false when they cannot.
    virtual bool SetMediaType() = 0;
    // Makes the stream ready to start (format agreed, buffers ready); false when it cannot be.
    virtual bool Render() = 0;
    // The picture size of the prepared stream; false when it cannot be read.
    virtual bool ReadFormat(SourceFormat& format) = 0;
    // Starts and stops delivery; Stop only after the capture thread has left Capture.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Capture thread: waits for the next picture and converts it into frame (width x height,
    // width at most the source width), or returns early when stop is raised. kEnded: the
    // source can deliver no more (device gone, file unreadable).
    virtual Result Capture(uint8_t* frame, int width, int height, const StopSignal& stop) = 0;

    // A picture file, a folder of pictures or a video file: nothing of a camera to set.
    virtual bool IsFile() const { return false; }

    // Controls (callable while streaming) and stream parameters (only while stopped).
    virtual std::vector<ControlRecord> QueryControls() { return {}; }
    virtual bool SetControl(uint32_t /*id*/, int32_t /*value*/) { return false; }
    virtual bool QueryStreamOptions(StreamOptions& /*options*/) { return false; }
    // Sets the choice and renders the stream again (falling back to the previous format).
    virtual bool ApplyStreamChoice(const StreamChoice& /*choice*/) { return false; }
};

// Opens the camera of entry; null when it cannot be opened.
std::unique_ptr<CaptureSource> OpenV4l2Source(const CameraEntry& entry);
std::unique_ptr<CaptureSource> OpenFileSource(const CameraEntry& entry);

}  // namespace camgrab
