// A V4L2 video-capture device streamed through memory-mapped buffers (the V4L2 streaming I/O
// method), or through read() on a driver that offers nothing else or whose buffers cannot be
// mapped. YUYV and packed 24-bit pictures are converted here in one pass; every other pixel
// format the device may insist on (MJPEG, Bayer, planar YUV, ...) goes through libv4lconvert
// into top-down BGR24 first.
#include "Capture.h"
#include "FrameFormat.h"

#include <libv4lconvert.h>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace camgrab {

namespace {

// Repeats the call while a signal interrupts it. Any other failure comes back as a negative result
// with errno untouched, since callers tell EBUSY, EAGAIN and the rest apart.
int Xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// V4L2 text fields are fixed arrays that need not end in a zero when full, so the length is
// bounded by size instead of trusting a terminator.
std::string FixedString(const uint8_t* text, size_t size)
{
    const char* s = reinterpret_cast<const char*>(text);
    return std::string(s, strnlen(s, size));
}

std::string Reason(int error) { return std::generic_category().message(error); }

// A whole JPEG picture: its start-of-image marker first and its end-of-image marker last
// (cameras may pad a frame with zeros after it). libv4lconvert makes a picture, grey where
// data is missing, out of a JPEG that was cut short or is none at all, and says it succeeded.
bool WholeJpeg(const uint8_t* data, uint32_t size)
{
    // 1002 bytes ending in FF D9 00 00 shrink to 1000 here; a buffer of nothing but zeros shrinks
    // to 0 and fails the size test below.
    while (size > 0 && data[size - 1] == 0)
        --size;
    // The size test comes first: it keeps size - 2 from wrapping below zero and the two markers
    // from sharing bytes.
    return size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

// How long a stream may stay without a picture before the user is told; a webcam sends at
// least a few frames per second even in the dark.
constexpr std::chrono::milliseconds kSilenceLimit{2000};

// "Name" (/dev/videoN), as the messages name a camera.
std::string Called(const std::string& name, const std::string& path, bool chinese)
{
    return (chinese ? "“" + name + "”" : "\"" + name + "\"") + " (" + path + ")";
}

// The device is held by another program: at open for some drivers, at the first format or
// buffer request for UVC.
void TellBusy(const std::string& name, const std::string& path)
{
    ShowCameraError("摄像头" + Called(name, path, true) + "正被另一个程序使用。请关闭使用它的程序，然后再启动摄像头。",
                    "The camera " + Called(name, path, false) +
                        " is in use by another program. Close the program that uses it, then start the camera again.");
}

// Owns the descriptor, the mapped buffers and the converter. SetMediaType settles the pixel format
// and how to convert it, Render then gets the buffers, Start hands them to the driver, and each
// Capture takes one picture, converts it into the caller's frame and gives the buffer back. The
// format has to be settled before Render, because a device holding buffers refuses a change;
// ApplyStreamChoice therefore frees them, sets the format and calls Render itself.
class V4l2Source final : public CaptureSource {
public:
    // Takes over fd once construction succeeds; if it throws, no destructor runs and
    // OpenV4l2Source closes the descriptor.
    V4l2Source(std::string name, std::string path, int fd)
        : name_(std::move(name)), devicePath_(std::move(path)), fd_(fd)
    {
        v4l2_capability cap{};
        // device_caps describes this very node, capabilities the whole physical device, so the
        // former wins when the driver fills it in. A failed query leaves caps_ at 0, hence
        // Io::kNone, which Render reports to the user.
        if (Xioctl(fd_, VIDIOC_QUERYCAP, &cap) == 0)
            caps_ = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        io_ = (caps_ & V4L2_CAP_STREAMING) ? Io::kMmap : (caps_ & V4L2_CAP_READWRITE) ? Io::kRead : Io::kNone;
    }
    // The descriptor goes last: stopping the stream and returning the buffers still need it, and
    // the converter was created on it.
    ~V4l2Source() override
    {
        Stop();
        FreeBuffers();
        if (convert_ != nullptr)
            v4lconvert_destroy(convert_);
        close(fd_);
    }

    const std::string& Name() const override { return name_; }

    bool SetMediaType() override
    {
        v4l2_format fmt = CurrentFormat();
        // A type of 0 is how CurrentFormat marks a failed query.
        if (fmt.type == 0)
            return false;
        // A row of a multiple of 4 bytes needs no cropping: ask the driver once for a width
        // that is a multiple of 4, and keep what it had when it offers none.
        const uint32_t width = fmt.fmt.pix.width;
        // A width of 1366 asks for 1364. The test for at least 4 keeps the mask from asking for a
        // width of 0, and widthAsked_ limits this to one attempt in the life of the source.
        if (!widthAsked_ && width % 4 != 0 && width >= 4) {
            widthAsked_ = true;
            v4l2_format narrower = fmt;
            narrower.fmt.pix.width = width & ~3u;
            if (Xioctl(fd_, VIDIOC_S_FMT, &narrower) == 0) {
                // S_FMT may succeed with a width other than the one asked for. If that is no
                // multiple of 4 either, nothing was gained and the earlier format is put back.
                if (narrower.fmt.pix.width % 4 != 0)
                    Xioctl(fd_, VIDIOC_S_FMT, &fmt);
            } else if (errno == EBUSY) {
                TellBusy(name_, devicePath_);
                return false;
            }
            // Read again, because the driver may have changed line length and picture size along
            // with the width, or kept everything.
            fmt = CurrentFormat();
        }
        return ChooseConversion(fmt);
    }

    bool Render() override
    {
        // Ends a running stream and returns buffers of an earlier format, so Render may be called
        // again at any time before Start.
        FreeBuffers();
        if (io_ == Io::kRead)
            return PrepareRead();
        if (io_ == Io::kNone) {
            // The empty reason selects the message that the device offers neither way of capture.
            TellNoCapture("");
            return false;
        }
        v4l2_requestbuffers req{};
        // Only a wish: the driver writes back the number it granted, and the loop below goes by
        // that.
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) {
            const int error = errno;
            if (error == EBUSY) {
                TellBusy(name_, devicePath_);
                return false;
            }
            return MappingFailed(error);
        }
        // Set before the first mapping, so that FreeBuffers returns the driver's buffers even if
        // none of them gets mapped.
        requested_ = true;
        // The buffers are freed before MappingFailed, not after: it may switch to read() and fill
        // readBuffer_, which FreeBuffers would empty again.
        if (req.count == 0)
            return FreeBuffers(), MappingFailed(ENOMEM);
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) {
                // Saved now, since the calls inside FreeBuffers may overwrite errno before the
                // reason is shown.
                const int error = errno;
                return FreeBuffers(), MappingFailed(error);
            }
            // The offset from QUERYBUF tells the driver which buffer is meant. MAP_SHARED is what
            // makes the pictures it writes visible here.
            void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (p == MAP_FAILED) {
                const int error = errno;
                return FreeBuffers(), MappingFailed(error);
            }
            buffers_.push_back({p, buf.length});
        }
        return true;
    }

    // Asks the driver anew, so the size includes whatever it adjusted when the format was set.
    bool ReadFormat(SourceFormat& format) override
    {
        const v4l2_format fmt = CurrentFormat();
        if (fmt.type == 0)
            return false;
        format.width = static_cast<int>(fmt.fmt.pix.width);
        format.height = static_cast<int>(fmt.fmt.pix.height);
        return true;
    }

    bool Start() override
    {
        // The silence limit counts from here; otherwise the pause since the last stream, or since
        // the clock's zero on a first start, would be reported as silence at once.
        lastPicture_ = std::chrono::steady_clock::now();
        toldSilent_ = false;
        if (io_ == Io::kRead) {
            // The driver starts capturing at the first read.
            streaming_ = !readBuffer_.empty();
            return streaming_;
        }
        // Without a successful Render there is nothing to queue.
        if (buffers_.empty())
            return false;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Every buffer is queued before STREAMON, so the driver has room for its first pictures.
        for (uint32_t i = 0; i < buffers_.size(); ++i)
            if (!Queue(i)) {
                Xioctl(fd_, VIDIOC_STREAMOFF, &type);  // takes back the ones already queued
                return false;
            }
        if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            // A failed STREAMON leaves the buffers queued. STREAMOFF takes them back, so that a
            // later Start can queue them again.
            Xioctl(fd_, VIDIOC_STREAMOFF, &type);
            return false;
        }
        streaming_ = true;
        return true;
    }

    // Does nothing when no stream runs, which lets FreeBuffers and the destructor call it freely.
    // The mappings stay, so Start may follow without another Render.
    void Stop() override
    {
        if (!streaming_)
            return;
        streaming_ = false;
        if (io_ == Io::kRead)
            return;  // such a driver stops capturing once nobody reads
        // Also takes every buffer back from the driver.
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }

    // Blocks until one picture has been converted into frame (kFrame), the stop signal is raised
    // (kStopped) or the device fails (kEnded). Damaged pictures and silence keep it in the loop.
    Result Capture(uint8_t* frame, int width, int height, const StopSignal& stop) override
    {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            // Waits at most until the silence limit, so that a camera that stops sending is
            // reported instead of leaving a frozen picture; then it goes on waiting, since a
            // camera may send again (a loose cable, a driver hiccup).
            int timeout = -1;
            // With the last picture 1500 ms ago, poll waits 500 ms. A limit already passed is
            // raised to 0, because a negative timeout means waiting without end; that is wanted
            // only after the user has been told.
            if (!toldSilent_)
                timeout = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(lastPicture_ + kSilenceLimit - Clock::now())
                           .count()));
            pollfd p[2] = {{stop.Fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
            const int r = poll(p, 2, timeout);
            if (r < 0) {
                // The next round works out the timeout afresh, so repeated signals do not put off
                // the silence message.
                if (errno == EINTR)
                    continue;
                return Ended(errno);
            }
            // Checked before the camera, so a stop request wins over a picture that is ready at
            // the same moment.
            if (p[0].revents & POLLIN)
                return kStopped;
            if (r == 0) {
                // The timeout is cut to whole milliseconds: with 0.6 ms left poll gets 0 and
                // returns early. This test holds the message back until the limit has really
                // passed.
                if (Clock::now() >= lastPicture_ + kSilenceLimit)
                    TellSilent();
                continue;
            }
            // poll succeeded and left no errno for this, so the device is reported as gone.
            if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                return Ended(ENODEV);
            if (!(p[1].revents & POLLIN))
                continue;
            bool converted = false;
            if (io_ == Io::kRead) {
                // One read delivers one picture. The descriptor is non-blocking, so EAGAIN leads
                // back to poll, where the stop signal can still be seen.
                const ssize_t n = read(fd_, readBuffer_.data(), readBuffer_.size());
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        continue;
                    return Ended(errno);
                }
                converted = Convert(readBuffer_.data(), static_cast<uint32_t>(n), frame, width, height);
            } else {
                v4l2_buffer buf{};
                buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buf.memory = V4L2_MEMORY_MMAP;
                // The dequeued buffer is ours until Queue returns it; the driver does not write to
                // it meanwhile.
                if (Xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
                    if (errno == EAGAIN)
                        continue;
                    return Ended(errno);  // ENODEV: unplugged
                }
                // A driver that leaves bytesused at 0 fills the whole buffer.
                converted =
                    buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) &&
                    Convert(static_cast<const uint8_t*>(buffers_[buf.index].start),
                            buf.bytesused != 0 ? buf.bytesused : static_cast<uint32_t>(buffers_[buf.index].length),
                            frame, width, height);
                // Convert has copied the picture out by now, so the buffer can go back. This
                // happens for a dropped picture too, or the driver would run out of buffers after
                // a few bad ones.
                if (!Queue(buf.index))
                    return Ended(errno);
            }
            // A damaged picture (a broken JPEG, a short buffer) is dropped; the next one may do.
            if (converted) {
                // Only a converted picture restarts the silence clock, so a camera that sends
                // nothing but damaged ones is reported as silent as well.
                lastPicture_ = Clock::now();
                toldSilent_ = false;
                return kFrame;
            }
        }
    }

    // With NEXT_CTRL the driver answers with the first control above the given id and writes that
    // id into q. Setting the flag on it again steps to the next one, until the call fails after
    // the last.
    std::vector<ControlRecord> QueryControls() override
    {
        std::vector<ControlRecord> records;
        v4l2_queryctrl q{};
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        bool enumerates = false;
        while (Xioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0) {
            enumerates = true;
            AddControl(q, records);
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        // Not one answer means the flag is unknown, so each id of the basic range is tried in
        // turn; those the device lacks fail and are passed over.
        if (!enumerates)  // drivers older than the NEXT_CTRL flag
            for (uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
                v4l2_queryctrl one{};
                one.id = id;
                if (Xioctl(fd_, VIDIOC_QUERYCTRL, &one) == 0)
                    AddControl(one, records);
            }
        return records;
    }

    bool SetControl(uint32_t id, int32_t value) override
    {
        v4l2_control c{id, value};
        return Xioctl(fd_, VIDIOC_S_CTRL, &c) == 0;
    }

    // Three nested enumerations: pixel formats, the sizes of each and the frame intervals of each
    // size. Each one counts its index up until the driver refuses it.
    bool QueryStreamOptions(StreamOptions& options) override
    {
        const v4l2_format fmt = CurrentFormat();
        if (fmt.type == 0)
            return false;
        options = StreamOptions();
        options.current.fourcc = fmt.fmt.pix.pixelformat;
        options.current.width = fmt.fmt.pix.width;
        options.current.height = fmt.fmt.pix.height;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The interval means something only when the driver sets TIMEPERFRAME; without it no
        // current rate is reported or used to fill gaps below.
        const bool hasRate = Xioctl(fd_, VIDIOC_G_PARM, &parm) == 0 &&
                             (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME);
        if (hasRate)
            options.current.interval = parm.parm.capture.timeperframe;

        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (desc.index = 0; Xioctl(fd_, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
            PixelFormatOption format;
            format.fourcc = desc.pixelformat;
            format.description = FixedString(desc.description, sizeof desc.description);
            std::vector<std::pair<uint32_t, uint32_t>> sizes;
            v4l2_frmsizeenum fs{};
            fs.pixel_format = desc.pixelformat;
            for (fs.index = 0; Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
                if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    sizes.emplace_back(fs.discrete.width, fs.discrete.height);
                } else {
                    // A range of sizes is described completely by this one answer, so the
                    // enumeration ends here.
                    sizes = SizesInRange(fs.stepwise);
                    break;
                }
            }
            // A driver that lists no sizes still has the one in use, which is offered for the
            // current format. Other formats without sizes are left out below.
            if (sizes.empty() && desc.pixelformat == fmt.fmt.pix.pixelformat)
                sizes.emplace_back(fmt.fmt.pix.width, fmt.fmt.pix.height);
            for (const auto& [w, h] : sizes) {
                FrameSizeOption size;
                size.width = w;
                size.height = h;
                v4l2_frmivalenum fi{};
                fi.pixel_format = desc.pixelformat;
                fi.width = w;
                fi.height = h;
                for (fi.index = 0; Xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &fi) == 0; ++fi.index) {
                    if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                        size.intervals.push_back(fi.discrete);
                    } else {
                        size.intervals = IntervalsInRange(fi.stepwise);
                        break;
                    }
                }
                // When no intervals are listed, the current one becomes the single choice for this
                // size.
                if (size.intervals.empty() && hasRate)
                    size.intervals.push_back(parm.parm.capture.timeperframe);
                format.sizes.push_back(std::move(size));
            }
            if (!format.sizes.empty())
                options.formats.push_back(std::move(format));
        }
        return !options.formats.empty();
    }

    // Tries the choice and goes back to the previous format if any step fails. True therefore
    // means that buffers are ready, not that the choice was taken; ReadFormat tells the size in
    // force. Any running stream has been stopped, so Start must follow.
    bool ApplyStreamChoice(const StreamChoice& choice) override
    {
        const v4l2_format previous = CurrentFormat();
        FreeBuffers();  // a device refuses a new format while it has buffers
        v4l2_format fmt = previous;
        // The copied type is 0 when the current format could not be read.
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = choice.fourcc;
        fmt.fmt.pix.width = choice.width;
        fmt.fmt.pix.height = choice.height;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // Zero lets the driver work out line length and picture size; the copied values belong to
        // the previous format.
        fmt.fmt.pix.bytesperline = 0;
        fmt.fmt.pix.sizeimage = 0;
        if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) == 0) {
            // An interval with a zero in either part is no rate, and the driver keeps its own.
            if (choice.interval.numerator != 0 && choice.interval.denominator != 0) {
                v4l2_streamparm parm{};
                parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                parm.parm.capture.timeperframe = choice.interval;
                Xioctl(fd_, VIDIOC_S_PARM, &parm);  // a rate the driver cannot keep leaves its own
            }
            // Goes by the format the driver really set. ChooseConversion may change it once more,
            // so it has to run before Render requests buffers.
            if (ChooseConversion(CurrentFormat()) && Render())
                return true;
        }
        if (previous.type != 0) {
            v4l2_format back = previous;
            Xioctl(fd_, VIDIOC_S_FMT, &back);
        }
        return ChooseConversion(CurrentFormat()) && Render();
    }

private:
    // What munmap needs. The position in buffers_ equals the driver's buffer index, which Capture
    // relies on.
    struct Buffer {
        void* start;
        size_t length;
    };
    // The conversion that ChooseConversion picked and Convert carries out; with kNone Convert
    // refuses every picture.
    enum class Path { kNone, kYuyv, kBgr, kRgb, kNv12, kConvert };
    enum class Io { kNone, kMmap, kRead };

    // Pictures come through read() from now on: one buffer of the largest picture.
    bool PrepareRead()
    {
        const v4l2_format fmt = CurrentFormat();
        if (fmt.type == 0)
            return false;
        // Widened to size_t before multiplying, so a huge picture cannot overflow 32 bits. 640x480
        // needs 921600 bytes at 3 per pixel; the larger of this and the driver's own figure is
        // used.
        const size_t packed = size_t(fmt.fmt.pix.width) * fmt.fmt.pix.height * 3;
        readBuffer_.assign(std::max<size_t>(fmt.fmt.pix.sizeimage, packed), 0);
        return true;
    }

    // The buffers cannot be mapped: read() does instead where the driver offers it.
    bool MappingFailed(int error)
    {
        // The switch to read() lasts for the life of the source: nothing sets io_ back to kMmap,
        // and a later Render goes straight to PrepareRead.
        if (caps_ & V4L2_CAP_READWRITE) {
            io_ = Io::kRead;
            return PrepareRead();
        }
        TellNoCapture(Reason(error));
        return false;
    }

    void TellNoCapture(const std::string& reason)
    {
        const std::string zh = reason.empty() ? "它既不支持内存映射也不支持读取" : "内存映射失败（" + reason + "），而它不支持读取";
        const std::string en = reason.empty() ? "it offers neither memory-mapped streaming nor read()"
                                              : "its buffers cannot be mapped (" + reason + ") and it offers no read()";
        ShowCameraError("摄像头" + Called(name_, devicePath_, true) + "无法传送画面：" + zh + "。请换一个摄像头，或更新它的驱动程序。",
                        "The camera " + Called(name_, devicePath_, false) + " cannot deliver pictures: " + en +
                            ". Use another camera or update its driver.");
    }

    void TellSilent()
    {
        // One message per silence; the next good picture or a new Start arms it again.
        if (toldSilent_)
            return;
        toldSilent_ = true;
        PostCameraError("摄像头" + Called(name_, devicePath_, true) +
                            "已有 2 秒没有送来画面，显示的是它最后的画面。请检查摄像头的连接；它一送来画面就会继续显示。",
                        "The camera " + Called(name_, devicePath_, false) +
                            " has sent no picture for 2 seconds; the last one stays on screen. Check the camera's "
                            "connection; the picture goes on as soon as the camera sends again.");
    }

    // The stream cannot go on (the device was unplugged or failed); the user is told once.
    Result Ended(int error)
    {
        // toldEnded_ is not reset, so further calls on the same source return kEnded without
        // another message.
        if (!toldEnded_) {
            toldEnded_ = true;
            const std::string reason = Reason(error);
            PostCameraError("摄像头" + Called(name_, devicePath_, true) + "已停止传送画面（" + reason +
                                "），可能已被拔出。请重新连接摄像头，然后再启动它。",
                            "The camera " + Called(name_, devicePath_, false) + " stopped delivering pictures (" + reason +
                                "); it may have been unplugged. Connect the camera again, then start it.");
        }
        return kEnded;
    }

    v4l2_format CurrentFormat()
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_G_FMT, &fmt) != 0)
            fmt.type = 0;
        return fmt;
    }

    // Sets path_, source_ and, for the library, converted_ and scratch_. path_ is cleared first,
    // so after a failure Convert refuses pictures instead of using stale settings. fmt is a copy,
    // since the converter may move the device to another format below.
    bool ChooseConversion(v4l2_format fmt)
    {
        path_ = Path::kNone;
        if (fmt.type == 0)
            return false;
        source_ = fmt;
        // A driver may report a line length too small or 0. At 640 pixels the least is 1280 bytes
        // for YUYV and 1920 for 24-bit; the other formats replace this value further down.
        const uint32_t minimumLine = fmt.fmt.pix.width * (fmt.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 3);
        if (source_.fmt.pix.bytesperline < minimumLine)
            source_.fmt.pix.bytesperline = minimumLine;
        switch (fmt.fmt.pix.pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            path_ = Path::kYuyv;
            return true;
        case V4L2_PIX_FMT_BGR24:
            path_ = Path::kBgr;
            return true;
        case V4L2_PIX_FMT_RGB24:
            path_ = Path::kRgb;
            return true;
        case V4L2_PIX_FMT_NV12:
            // libv4lconvert reads 4:2:0 YUV as full range (as JPEG has it); a camera sends the
            // studio range unless it says otherwise, and OpenCV converts that.
            if (fmt.fmt.pix.quantization != V4L2_QUANTIZATION_FULL_RANGE && fmt.fmt.pix.width % 2 == 0 &&
                fmt.fmt.pix.height % 2 == 0) {
                // Luma takes one byte per pixel, so the minimum of 3 set above is undone: a
                // 640-pixel row is 640 bytes, unless the driver reports a longer one.
                source_.fmt.pix.bytesperline = std::max(fmt.fmt.pix.bytesperline, fmt.fmt.pix.width);
                path_ = Path::kNv12;
                return true;
            }
            break;
        default:
            break;
        }
        if (convert_ == nullptr)
            convert_ = v4lconvert_create(fd_);
        if (convert_ == nullptr)
            return false;
        v4l2_format dest = fmt;
        dest.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        dest.fmt.pix.bytesperline = 0;
        dest.fmt.pix.sizeimage = 0;
        v4l2_format src{};
        // Asks which device format (src) the library would turn into BGR24 of this size, and which
        // picture (dest) would come out. Nothing is set on the device yet.
        if (v4lconvert_try_format(convert_, &dest, &src) != 0)
            return false;
        if (src.fmt.pix.pixelformat != fmt.fmt.pix.pixelformat || src.fmt.pix.width != fmt.fmt.pix.width ||
            src.fmt.pix.height != fmt.fmt.pix.height) {
            // The converter wants the device in another format for this size.
            if (Xioctl(fd_, VIDIOC_S_FMT, &src) != 0)
                return false;
            // Read back because the driver may adjust what was set. Another pixel format is a
            // failure; another size is accepted, and the output size follows it.
            fmt = CurrentFormat();
            if (fmt.type == 0 || fmt.fmt.pix.pixelformat != src.fmt.pix.pixelformat)
                return false;
            dest.fmt.pix.width = fmt.fmt.pix.width;
            dest.fmt.pix.height = fmt.fmt.pix.height;
        }
        // The converter may have moved the device to a format handled here directly. The second
        // call returns from the switch above, so this goes only one level deep.
        if (fmt.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV || fmt.fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24 ||
            fmt.fmt.pix.pixelformat == V4L2_PIX_FMT_RGB24)
            return ChooseConversion(fmt);
        source_ = fmt;
        converted_ = dest;
        // Rows in scratch_ follow each other without padding: 1280x720 gives 3840 bytes per row
        // and 2764800 in all.
        converted_.fmt.pix.bytesperline = dest.fmt.pix.width * 3;
        converted_.fmt.pix.sizeimage = converted_.fmt.pix.bytesperline * dest.fmt.pix.height;
        scratch_.resize(converted_.fmt.pix.sizeimage);
        path_ = Path::kConvert;
        return true;
    }

    // Turns one raw picture into the caller's frame by the path chosen earlier. It returns false
    // when the picture is too small or too short for width and height, and Capture then waits for
    // the next.
    bool Convert(const uint8_t* data, uint32_t bytesUsed, uint8_t* frame, int width, int height)
    {
        const v4l2_pix_format& pix = source_.fmt.pix;
        // The frame may be smaller than the device's picture but not larger, or rows would be read
        // beyond their end.
        if (static_cast<uint32_t>(width) > pix.width || static_cast<uint32_t>(height) > pix.height)
            return false;
        const size_t stride = pix.bytesperline;
        const size_t rowBytes = static_cast<size_t>(width) * (path_ == Path::kYuyv ? 2 : 3);
        // The last row need not carry its padding. 640x480 YUYV with a stride of 1344 needs 1344 *
        // 479 + 1280 = 645056 bytes, not 645120.
        const size_t needed = stride * (height - 1) + rowBytes;
        switch (path_) {
        case Path::kYuyv:
            if (bytesUsed < needed)
                return false;
            YuyvToFrame(data, stride, width, height, pix.quantization == V4L2_QUANTIZATION_FULL_RANGE, frame);
            return true;
        case Path::kBgr:
            if (bytesUsed < needed)
                return false;
            BgrToFrame(data, stride, width, height, frame);
            return true;
        case Path::kRgb:
            if (bytesUsed < needed)
                return false;
            RgbToFrame(data, stride, width, height, frame);
            return true;
        case Path::kNv12: {
            // The luma plane, then the interleaved chroma plane of half as many rows.
            const size_t rows = pix.height + pix.height / 2;
            // For 640x480 there are 480 + 240 = 720 rows, so a stride of 640 needs 460800 bytes.
            // The whole picture must be there, as all of it is converted even for a smaller frame.
            if (bytesUsed < stride * (rows - 1) + pix.width)
                return false;
            // Wraps the driver's memory without a copy. The cast only satisfies the constructor;
            // cvtColor just reads from it.
            const cv::Mat yuv(static_cast<int>(rows), static_cast<int>(pix.width), CV_8UC1, const_cast<uint8_t*>(data),
                              stride);
            cv::cvtColor(yuv, nv12Bgr_, cv::COLOR_YUV2BGR_NV12);
            BgrToFrame(nv12Bgr_.data, nv12Bgr_.step, width, height, frame);
            return true;
        }
        case Path::kConvert: {
            if (static_cast<uint32_t>(width) > converted_.fmt.pix.width ||
                static_cast<uint32_t>(height) > converted_.fmt.pix.height)
                return false;
            if ((pix.pixelformat == V4L2_PIX_FMT_MJPEG || pix.pixelformat == V4L2_PIX_FMT_JPEG) &&
                !WholeJpeg(data, bytesUsed))
                return false;
            const int n = v4lconvert_convert(convert_, &source_, &converted_, const_cast<uint8_t*>(data),
                                             static_cast<int>(bytesUsed), scratch_.data(),
                                             static_cast<int>(scratch_.size()));
            // A negative result is a failure, otherwise it is the number of bytes written. Fewer
            // than the wanted rows take would leave remains of an earlier picture in scratch_.
            if (n < 0 || static_cast<size_t>(n) < converted_.fmt.pix.bytesperline * (height - 1) + width * 3u)
                return false;
            BgrToFrame(scratch_.data(), converted_.fmt.pix.bytesperline, width, height, frame);
            return true;
        }
        case Path::kNone:
            break;
        }
        return false;
    }

    // Hands a buffer to the driver, which may write to it from then on until DQBUF returns it.
    bool Queue(uint32_t index)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = index;
        return Xioctl(fd_, VIDIOC_QBUF, &buf) == 0;
    }

    // The order matters: the stream stops first, then the mappings go, and only then is the driver
    // asked to release its buffers, which it may refuse while they are mapped.
    void FreeBuffers()
    {
        Stop();
        for (const Buffer& b : buffers_)
            munmap(b.start, b.length);
        // Kept apart from buffers_, which is still empty when the very first mapping fails
        // although the driver already holds buffers.
        if (requested_) {
            requested_ = false;
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            Xioctl(fd_, VIDIOC_REQBUFS, &req);
        }
        buffers_.clear();
        // An empty read buffer also makes Start refuse until Render has run again.
        readBuffer_.clear();
    }

    // Adds the control with its present value and menu entries. Disabled controls are skipped, as
    // are types outside this list, such as class headings, strings and 64-bit numbers.
    void AddControl(const v4l2_queryctrl& q, std::vector<ControlRecord>& records)
    {
        if (q.flags & V4L2_CTRL_FLAG_DISABLED)
            return;
        if (q.type != V4L2_CTRL_TYPE_INTEGER && q.type != V4L2_CTRL_TYPE_BOOLEAN && q.type != V4L2_CTRL_TYPE_MENU &&
            q.type != V4L2_CTRL_TYPE_INTEGER_MENU && q.type != V4L2_CTRL_TYPE_BUTTON)
            return;
        ControlRecord record;
        record.query = q;
        // Receives the current value; where the driver will not read it out, the default stands
        // in.
        v4l2_control c{q.id, 0};
        // A button has no value to read.
        record.value = q.type != V4L2_CTRL_TYPE_BUTTON && Xioctl(fd_, VIDIOC_G_CTRL, &c) == 0 ? c.value : q.default_value;
        if (q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU)
            // Menus are short; the bound keeps a driver's absurd range from stalling the dialog.
            for (int32_t i = std::max(q.minimum, 0); i <= q.maximum && i - q.minimum < 1024; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = static_cast<uint32_t>(i);
                // A menu may have gaps, and the driver refuses those indexes. An entry's place in
                // record.menu can therefore differ from its value, which is in m.index.
                if (Xioctl(fd_, VIDIOC_QUERYMENU, &m) == 0)
                    record.menu.push_back(m);
                // Leaves before the increment, which would overflow if maximum were the largest
                // 32-bit number.
                if (i == q.maximum)
                    break;
            }
        records.push_back(std::move(record));
    }

    std::string name_;
    std::string devicePath_;
    // Owned and non-blocking; closed in the destructor.
    int fd_;
    uint32_t caps_ = 0;
    Io io_ = Io::kNone;
    // Filled only in read() mode, by PrepareRead; its size is also the most that one read may
    // deliver.
    std::vector<uint8_t> readBuffer_;
    std::chrono::steady_clock::time_point lastPicture_;
    bool toldSilent_ = false;
    bool toldEnded_ = false;
    bool widthAsked_ = false;
    bool streaming_ = false;
    bool requested_ = false;  // the driver holds buffers for us
    Path path_ = Path::kNone;
    // The device's format as Convert reads it, with the line length corrected where the driver's
    // was too small.
    v4l2_format source_{};
    // Layout of the BGR24 picture the library writes into scratch_; used only with Path::kConvert.
    v4l2_format converted_{};
    // Created for the first format that needs it, then kept for later ones.
    v4lconvert_data* convert_ = nullptr;
    std::vector<uint8_t> scratch_;
    cv::Mat nv12Bgr_;  // kept between frames: the same size every time
    std::vector<Buffer> buffers_;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenV4l2Source(const CameraEntry& entry)
{
    // O_NONBLOCK lets Capture do all its waiting in poll, together with the stop signal, instead
    // of hanging in DQBUF or read. O_CLOEXEC keeps child processes from holding the camera open.
    const int fd = open(entry.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because building the messages may change errno.
        const int error = errno;
        if (error == EBUSY)
            TellBusy(entry.name, entry.path);
        else
            ShowCameraError("摄像头" + Called(entry.name, entry.path, true) + "无法打开：" + Reason(error) +
                                "。请检查它是否已连接，以及您是否有使用它的权限（例如属于 video 组）。",
                            "The camera " + Called(entry.name, entry.path, false) + " cannot be opened: " +
                                Reason(error) +
                                ". Check that it is connected and that you may use it (for example as a member of "
                                "the group video).");
        return nullptr;
    }
    try {
        return std::make_unique<V4l2Source>(entry.name, entry.path, fd);
    } catch (...) {
        // Reached only when no V4l2Source came to own the descriptor, so it is closed exactly
        // once.
        close(fd);
        throw;
    }
}

}  // namespace camgrab
