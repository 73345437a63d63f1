// An emulated V4L2 camera for the tests: device nodes in a folder of the test's own that answer
// open, ioctl, mmap, poll, select, read and close as a UVC webcam driver does, so that the real
// capture code streams from them on machines without cameras or kernel modules.
//
// The libc functions of those calls are replaced for the whole test process (Interpose.c,
// linked into the test program, comes before every shared library, the sanitizer runtimes
// included); each forwards to the real one unless the file descriptor or path is an emulated
// device's. libv4lconvert asks the device through syscall(SYS_ioctl, ...), which is caught too.
// An emulated device's descriptor is a real memfd (it also holds the capture buffers), so a
// call the emulator does not know fails or succeeds harmlessly on an ordinary file.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace v4l2emu {

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<v4l2_fract> intervals;  // time per frame, the first is the default
};

struct Format {
    uint32_t fourcc = 0;
    std::string description;
    std::vector<FrameSize> sizes;  // the first is the default
};

struct Control {
    uint32_t id = 0;
    uint32_t type = V4L2_CTRL_TYPE_INTEGER;
    std::string name;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    uint32_t flags = 0;
    std::vector<std::string> menu;  // menu controls: entry i; an empty name is an entry the driver skips
};

// The bytes of frame number sequence (from 0) in the format pix; more than pix.sizeimage are cut.
using Payload = std::function<std::vector<uint8_t>(const v4l2_pix_format& pix, uint64_t sequence)>;

// Misbehaviour on demand.
struct Faults {
    int openError = 0;       // errno of every open (EBUSY: another program holds the camera)
    int mmapError = 0;       // errno of every mmap of a buffer
    int eintrPolls = 0;      // that many polls on the device fail with EINTR
    int eintrDqbufs = 0;     // that many VIDIOC_DQBUF fail with EINTR
    int eagainDqbufs = 0;    // that many VIDIOC_DQBUF fail with EAGAIN although a frame is due
    int64_t silentAfter = -1;  // after that many frames the device sends nothing (until Resume)
};

struct DeviceTable {
    std::string card;  // empty: the driver reports no name
    std::string busInfo = "usb-0000:00:14.0-1";
    std::string driver = "uvcvideo";
    // The node's device_caps: V4L2_CAP_STREAMING for mmap I/O, V4L2_CAP_READWRITE for read().
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<Format> formats;
    std::vector<Control> controls;
    Payload payload;
    Faults faults;
};

// What the device saw and how it stands; a snapshot taken under the emulator's lock.
struct DeviceState {
    v4l2_pix_format format{};
    v4l2_fract interval{0, 0};
    std::vector<std::pair<uint32_t, int32_t>> controlWrites;  // VIDIOC_S_CTRL that succeeded, in order
    std::vector<std::pair<uint32_t, int32_t>> controlValues;  // by id
    uint64_t framesDelivered = 0;
    int openHandles = 0;
    int mappedBuffers = 0;
    int ioctlsThroughSyscall = 0;  // asked by syscall(SYS_ioctl, ...): libv4lconvert
    int callsAfterUnplug = 0;      // ioctl, poll and read calls on the device since Unplug
    int framesRead = 0;            // frames delivered through read()
    bool streaming = false;
    bool silent = false;
};

class Device {
public:
    Device(std::string path, DeviceTable table);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& Path() const { return path_; }
    DeviceState State() const;
    void SetFaults(const Faults& faults);
    // Frames flow again after silentAfter stopped them.
    void Resume();
    // The camera is pulled out: its node disappears, every call on an open descriptor fails with
    // ENODEV and poll reports POLLERR | POLLHUP (or, !pollReportsIt, that a frame is ready, so
    // that only VIDIOC_DQBUF tells).
    void Unplug(bool pollReportsIt = true);

    struct Impl;

private:
    std::string path_;
    std::shared_ptr<Impl> impl_;
};

// Owns the devices of one test; they are gone (nodes removed) when it is.
class Emulator {
public:
    explicit Emulator(std::string folder);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Makes folder/video<number> answer as the device of table.
    Device& Add(int number, DeviceTable table);

private:
    std::string folder_;
    std::vector<std::unique_ptr<Device>> devices_;
};

// The bytes per line and per frame a UVC driver reports for a format.
void FillSizes(v4l2_pix_format& pix);

}  // namespace v4l2emu
