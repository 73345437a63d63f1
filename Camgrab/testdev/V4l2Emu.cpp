// The emulated devices behind the libc replacements of Interpose.c. One lock guards all of
// them; it is never held while a caller waits, so a capture thread blocked in poll does not
// keep the test from unplugging the device it waits on.
#include "V4l2Emu.h"

#include "Hooks.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace v4l2emu {

// Impl points at the Handle that owns its buffers, and Handle keeps its Impl alive, so one of the
// two has to be declared ahead.
struct Handle;

// Shared by the Device, the path table, each open descriptor and each recorded mapping. A program
// can therefore go on using and closing a descriptor after the test has destroyed the Device. Once
// the path is published, access goes through g_mutex.
struct Device::Impl {
    std::string path;
    // Not constant after construction: the fault counters inside it are used up as calls consume
    // them.
    DeviceTable table;
    v4l2_pix_format format{};
    v4l2_fract interval{0, 0};
    // Current value by control id, seeded with the defaults. A button press is not stored here,
    // though it does show up in writes.
    std::map<uint32_t, int32_t> values;
    // Accepted writes in the order they came, with the value after clamping and rounding; refused
    // writes leave no trace.
    std::vector<std::pair<uint32_t, int32_t>> writes;
    Handle* owner = nullptr;  // the descriptor that holds the buffers or reads
    bool unplugged = false;
    bool pollReportsUnplug = true;
    bool silent = false;
    // Frames taken through either DQBUF or read(), summed over all descriptors. silentAfter is
    // compared with this total, not with a handle's sequence.
    uint64_t delivered = 0;
    int openHandles = 0;
    int mappedBuffers = 0;
    int syscallIoctls = 0;
    int callsAfterUnplug = 0;
    int framesRead = 0;
};

// State of one open descriptor. It is reached through g_handles by its fd, and a pointer to it is
// good only while g_mutex is held, since close may destroy it as soon as the lock is free.
struct Handle {
    int fd = -1;     // a memfd: the descriptor the program holds, and the buffers' memory
    int timer = -1;  // expires once per frame while the device sends
    int wake = -1;   // wakes a poll when the device changes under it
    bool nonBlocking = false;
    std::shared_ptr<Device::Impl> device;
    uint32_t buffers = 0;
    size_t bufferLength = 0;  // bytes a buffer holds
    size_t bufferStride = 0;  // bytes between buffers in the memfd (whole pages)
    // Buffer indices in the order they were queued, which is the order they are filled. isQueued
    // mirrors it by index, so a second QBUF of the same buffer is refused without a search; the
    // two must change together.
    std::deque<uint32_t> queued;
    std::vector<bool> isQueued;
    bool streaming = false;  // VIDIOC_STREAMON, or the first read()
    // Set by the first read() or by a poll that starts one. It shuts out REQBUFS and S_FMT on this
    // descriptor.
    bool reading = false;
    // Remembers a timer expiration after it has been read off the timerfd, so that repeated polls
    // keep reporting the frame until TakeFrame clears it.
    bool frameDue = false;
    uint64_t sequence = 0;
};

namespace {

std::mutex g_mutex;
// v4l2emu_active_count (Hooks.h) counts the devices and open descriptors.
void Activate(int change) { __atomic_add_fetch(&v4l2emu_active_count, change, __ATOMIC_ACQ_REL); }
// Plain pointers filled by the first Device and not freed, so they do not depend on the order in
// which static objects are built or destroyed. Null means no device has ever been added.
std::map<std::string, std::shared_ptr<Device::Impl>>* g_paths = nullptr;
std::map<int, std::unique_ptr<Handle>>* g_handles = nullptr;
// Start address of each live mapping, with the device whose mappedBuffers count it holds up.
std::map<uintptr_t, std::pair<std::shared_ptr<Device::Impl>, size_t>>* g_mappings = nullptr;

void MakeTables()
{
    if (g_paths == nullptr) {
        g_paths = new std::map<std::string, std::shared_ptr<Device::Impl>>;
        g_handles = new std::map<int, std::unique_ptr<Handle>>;
        g_mappings = new std::map<uintptr_t, std::pair<std::shared_ptr<Device::Impl>, size_t>>;
    }
}

// Call with g_mutex held, and drop the result before letting go of it. Null means the descriptor
// is not an emulated one.
Handle* Find(int fd)
{
    if (g_handles == nullptr)
        return nullptr;
    const auto it = g_handles->find(fd);
    return it == g_handles->end() ? nullptr : it->second.get();
}

// Sets errno the way libc does, so a caller can return the result directly.
int Fail(int error)
{
    errno = error;
    return -1;
}

// Fills the whole field with zeros and copies at most size - 1 bytes, so the text ends in a zero
// even when it is cut: a 32-byte field keeps 31 characters.
void CopyName(uint8_t* to, size_t size, const std::string& from)
{
    std::memset(to, 0, size);
    std::memcpy(to, from.data(), std::min(size - 1, from.size()));
}

const Format* FindFormat(const DeviceTable& t, uint32_t fourcc)
{
    for (const Format& f : t.formats)
        if (f.fourcc == fourcc)
            return &f;
    return nullptr;
}

const FrameSize* FindSize(const Format& f, uint32_t width, uint32_t height)
{
    for (const FrameSize& s : f.sizes)
        if (s.width == width && s.height == height)
            return &s;
    return nullptr;
}

// What S_FMT and TRY_FMT make of a request: an unknown format becomes the first, a size the
// nearest offered, as UVC does.
v4l2_pix_format Negotiate(const DeviceTable& t, const v4l2_pix_format& asked)
{
    const Format* f = FindFormat(t, asked.pixelformat);
    if (f == nullptr)
        f = &t.formats.front();
    // Distance is the sum of the differences in width and height. For a request of 700x500,
    // 640x480 scores 60 + 20 = 80 and 800x600 scores 100 + 100 = 200, so 640x480 wins. On a tie
    // the size listed first stays.
    const FrameSize* best = &f->sizes.front();
    long bestDistance = LONG_MAX;
    for (const FrameSize& s : f->sizes) {
        const long d = std::labs(long(s.width) - long(asked.width)) + std::labs(long(s.height) - long(asked.height));
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    v4l2_pix_format pix{};
    pix.pixelformat = f->fourcc;
    pix.width = best->width;
    pix.height = best->height;
    // Strides and sizes are worked out afresh, so whatever the caller put in bytesperline or
    // sizeimage is ignored.
    FillSizes(pix);
    return pix;
}

// A zero denominator counts as 0 seconds instead of dividing by zero.
double Seconds(const v4l2_fract& f) { return f.denominator == 0 ? 0.0 : double(f.numerator) / f.denominator; }

// Compares durations rather than fractions, so 1/30 and 2/60 are equal. A request of 0/0 counts as
// 0 seconds and gets the shortest interval. The size must list at least one interval.
v4l2_fract NearestInterval(const FrameSize& s, const v4l2_fract& asked)
{
    v4l2_fract best = s.intervals.front();
    for (const v4l2_fract& i : s.intervals)
        if (std::abs(Seconds(i) - Seconds(asked)) < std::abs(Seconds(best) - Seconds(asked)))
            best = i;
    return best;
}

// Brings the timer in line with the device state; call it after any change to streaming, silent or
// unplugged. A zero period disarms the timer. Setting it also discards expirations not yet read,
// so the next frame comes a full interval later.
void Arm(Handle& h)
{
    itimerspec period{};
    if (h.streaming && !h.device->silent && !h.device->unplugged) {
        const auto ns = static_cast<long>(Seconds(h.device->interval) * 1e9);
        period.it_interval.tv_sec = ns / 1000000000;
        // An it_value of zero would disarm the timer, so a zero interval still gets 1000 ns. At
        // 1/30 s, ns is about 33333333 and passes through unchanged.
        period.it_interval.tv_nsec = std::max(ns % 1000000000, 1000L);
        period.it_value = period.it_interval;
    }
    timerfd_settime(h.timer, 0, &period, nullptr);
}

// The eventfd is non-blocking, so this cannot stall while the lock is held. The result is dropped
// because a failed write means the counter is already full, and then the poll wakes anyway.
void Wake(Handle& h)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(h.wake, &one, sizeof one);
}

// A frame is due once the timer has expired since the last one.
bool Due(Handle& h)
{
    // The timerfd is non-blocking: with no expiration the read fails at once and the frame is
    // simply not due. Several expirations since the last read collapse into one frame, so a slow
    // reader loses frames instead of getting a burst.
    if (!h.frameDue && h.streaming && !h.device->silent) {
        uint64_t expirations = 0;
        if (v4l2emu_real_read(h.timer, &expirations, sizeof expirations) == sizeof expirations && expirations > 0)
            h.frameDue = true;
    }
    return h.frameDue && !h.device->silent;
}

// The next frame's bytes, counted as delivered.
std::vector<uint8_t> TakeFrame(Handle& h)
{
    // The caller must have seen Due return true. The payload is built from the sequence number
    // before it is raised, so the first frame of a descriptor is number 0. A table without a
    // payload function gives empty frames.
    Device::Impl& d = *h.device;
    std::vector<uint8_t> bytes = d.table.payload ? d.table.payload(d.format, h.sequence) : std::vector<uint8_t>();
    // Cut to sizeimage so that the frame fits the buffer it is written to and does not spill into
    // the next one.
    if (bytes.size() > d.format.sizeimage)
        bytes.resize(d.format.sizeimage);
    ++h.sequence;
    h.frameDue = false;
    ++d.delivered;
    // Checked after the frame is counted: with silentAfter 3 the third frame is still handed out,
    // and then the timer is disarmed. A negative value turns this off.
    if (d.table.faults.silentAfter >= 0 && d.delivered >= static_cast<uint64_t>(d.table.faults.silentAfter)) {
        d.silent = true;
        Arm(h);
    }
    return bytes;
}

// Ends streaming or reading and gives up ownership, so another descriptor can take the device.
// Used before a new REQBUFS and on close. The memfd keeps its size, and existing mappings are not
// touched.
void ReleaseBuffers(Handle& h)
{
    h.streaming = false;
    h.reading = false;
    h.frameDue = false;
    h.queued.clear();
    h.isQueued.assign(h.buffers, false);
    h.buffers = 0;
    // streaming is already false here, so this stops the timer.
    Arm(h);
    if (h.device->owner == &h)
        h.device->owner = nullptr;
}

// Works out revents for one descriptor, under the lock. It is not a pure query: it can start a
// read() capture, and through Due it can consume a timer expiration.
short Readiness(Handle& h, short events)
{
    Device::Impl& d = *h.device;
    // With pollReportsUnplug off, the descriptor merely looks readable, and the program learns of
    // the unplug from the ENODEV of its next ioctl or read.
    if (d.unplugged)
        return d.pollReportsUnplug ? POLLERR | POLLHUP : events & (POLLIN | POLLRDNORM);
    // A read() device starts capturing at the first poll, as the kernel's read emulation does.
    if (!h.streaming && h.buffers == 0 && (d.table.caps & V4L2_CAP_READWRITE) && (events & POLLIN) &&
        (d.owner == nullptr || d.owner == &h)) {
        d.owner = &h;
        h.streaming = h.reading = true;
        Arm(h);
    }
    // Polling a device that is not streaming reports an error at once instead of waiting for a
    // frame that cannot come.
    if (!h.streaming)
        return POLLERR;
    // With mapped buffers a frame needs a queued buffer to land in; a read() capture has no such
    // need.
    if ((h.reading || !h.queued.empty()) && Due(h))
        return events & (POLLIN | POLLRDNORM);
    return 0;
}

int QueryControl(const DeviceTable& t, v4l2_queryctrl& q)
{
    const uint32_t flags = q.id & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const uint32_t id = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const Control* found = nullptr;
    // With a NEXT flag this looks for the smallest id above the one given, whatever the table's
    // order: with ids 5, 9 and 7, a request for the one after 5 finds 7. After the highest id
    // nothing is found, and the EINVAL ends the caller's enumeration. Without a flag the id must
    // match exactly.
    for (const Control& c : t.controls)
        if (flags != 0 ? (c.id > id && (found == nullptr || c.id < found->id)) : c.id == id)
            found = &c;
    if (found == nullptr)
        return Fail(EINVAL);
    q = v4l2_queryctrl{};
    q.id = found->id;
    q.type = found->type;
    CopyName(q.name, sizeof q.name, found->name);
    q.minimum = found->minimum;
    q.maximum = found->maximum;
    q.step = found->step;
    q.default_value = found->defaultValue;
    q.flags = found->flags;
    return 0;
}

const Control* FindControl(const DeviceTable& t, uint32_t id)
{
    for (const Control& c : t.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Adjusts or refuses the value according to the control's type, then records it. The adjusted
// value goes back to the caller through c.
int SetControl(Device::Impl& d, v4l2_control& c)
{
    const Control* k = FindControl(d.table, c.id);
    if (k == nullptr)
        return Fail(EINVAL);
    if (k->flags & V4L2_CTRL_FLAG_READ_ONLY)
        return Fail(EACCES);
    int32_t value = c.value;
    switch (k->type) {
    case V4L2_CTRL_TYPE_INTEGER: {
        value = std::clamp(value, k->minimum, k->maximum);
        const int32_t step = std::max(k->step, 1);
        // Rounds to the nearest step counted from the minimum. With minimum 0 and step 5, 17 gives
        // (17 + 2) / 5 * 5 = 15 and 18 gives 20.
        value = k->minimum + (value - k->minimum + step / 2) / step * step;
        // Rounding up can pass the maximum when the range is not a whole number of steps: with 0
        // to 8 in steps of 5, 8 rounds to 10 and is brought back to 8.
        value = std::min(value, k->maximum);
        break;
    }
    case V4L2_CTRL_TYPE_BOOLEAN:
        value = value != 0;
        break;
    case V4L2_CTRL_TYPE_MENU:
        // An empty menu entry marks a gap in the menu, so choosing it is refused just like an
        // index out of range. VIDIOC_QUERYMENU treats it the same way.
        if (value < k->minimum || value > k->maximum || static_cast<size_t>(value) >= k->menu.size() ||
            k->menu[static_cast<size_t>(value)].empty())
            return Fail(EINVAL);
        break;
    case V4L2_CTRL_TYPE_BUTTON:
        break;
    default:
        return Fail(EINVAL);
    }
    c.value = value;
    d.writes.emplace_back(c.id, value);
    if (k->type != V4L2_CTRL_TYPE_BUTTON)
        d.values[c.id] = value;
    return 0;
}

void FillBuffer(const Handle& h, uint32_t index, v4l2_buffer& b)
{
    // Saved because the next line wipes the struct. The index comes by value for the same reason:
    // callers pass b.index of the very struct being filled.
    const uint32_t type = b.type;
    b = v4l2_buffer{};
    b.type = type;
    b.index = index;
    b.memory = V4L2_MEMORY_MMAP;
    // The value the program hands to mmap as the offset; v4l2emu_mmap divides it by the stride to
    // get the index back.
    b.m.offset = static_cast<uint32_t>(index * h.bufferStride);
    b.length = static_cast<uint32_t>(h.bufferLength);
    b.field = V4L2_FIELD_NONE;
    b.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (h.isQueued[index])
        b.flags |= V4L2_BUF_FLAG_QUEUED;
}

// One ioctl on a device, under the lock.
int Ioctl(Handle& h, unsigned long request, void* arg)
{
    Device::Impl& d = *h.device;
    // Comes before every other check, so each request on an unplugged device fails the same way
    // and is counted.
    if (d.unplugged) {
        ++d.callsAfterUnplug;
        return Fail(ENODEV);
    }
    if (arg == nullptr)
        return Fail(EFAULT);
    DeviceTable& t = d.table;
    // True when no descriptor owns the device or this one does. Requests that would disturb
    // another descriptor's capture fail with EBUSY on it.
    const bool owned = d.owner == nullptr || d.owner == &h;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto& cap = *static_cast<v4l2_capability*>(arg);
        cap = v4l2_capability{};
        CopyName(cap.driver, sizeof cap.driver, t.driver);
        CopyName(cap.card, sizeof cap.card, t.card);
        CopyName(cap.bus_info, sizeof cap.bus_info, t.busInfo);
        cap.version = 0x060100;
        cap.device_caps = t.caps;
        // The physical device also has the metadata node a UVC camera comes with.
        cap.capabilities = t.caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto& desc = *static_cast<v4l2_fmtdesc*>(arg);
        if (desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !(t.caps & V4L2_CAP_VIDEO_CAPTURE) ||
            desc.index >= t.formats.size())
            return Fail(EINVAL);
        const Format& f = t.formats[desc.index];
        // Kept aside because the reset below clears the whole struct, including the caller's
        // index.
        const uint32_t index = desc.index;
        desc = v4l2_fmtdesc{};
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        desc.pixelformat = f.fourcc;
        desc.flags = f.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        CopyName(desc.description, sizeof desc.description, f.description);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto& fs = *static_cast<v4l2_frmsizeenum*>(arg);
        const Format* f = FindFormat(t, fs.pixel_format);
        if (f == nullptr || fs.index >= f->sizes.size())
            return Fail(EINVAL);
        fs.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        fs.discrete.width = f->sizes[fs.index].width;
        fs.discrete.height = f->sizes[fs.index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto& fi = *static_cast<v4l2_frmivalenum*>(arg);
        const Format* f = FindFormat(t, fi.pixel_format);
        const FrameSize* s = f != nullptr ? FindSize(*f, fi.width, fi.height) : nullptr;
        if (s == nullptr || fi.index >= s->intervals.size())
            return Fail(EINVAL);
        fi.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        fi.discrete = s->intervals[fi.index];
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        auto& fmt = *static_cast<v4l2_format*>(arg);
        if (fmt.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !(t.caps & V4L2_CAP_VIDEO_CAPTURE))
            return Fail(EINVAL);
        if (request == VIDIOC_G_FMT) {
            fmt.fmt.pix = d.format;
            return 0;
        }
        // A driver whose read() has started keeps its format until the descriptor is closed.
        if (request == VIDIOC_S_FMT && (!owned || h.buffers != 0 || h.reading))
            return Fail(EBUSY);
        const v4l2_pix_format pix = Negotiate(t, fmt.fmt.pix);
        fmt.fmt.pix = pix;
        // Setting the same format again leaves the interval alone. A real change picks the nearest
        // interval the new size offers, so d.interval stays one the current size lists. Both
        // lookups succeed because Negotiate answers with entries of the table.
        if (request == VIDIOC_S_FMT && (pix.pixelformat != d.format.pixelformat || pix.width != d.format.width ||
                                        pix.height != d.format.height)) {
            d.format = pix;
            const FrameSize* s = FindSize(*FindFormat(t, pix.pixelformat), pix.width, pix.height);
            d.interval = NearestInterval(*s, d.interval);
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto& parm = *static_cast<v4l2_streamparm*>(arg);
        if (parm.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            if (!owned || h.streaming)
                return Fail(EBUSY);
            const FrameSize* s = FindSize(*FindFormat(t, d.format.pixelformat), d.format.width, d.format.height);
            d.interval = NearestInterval(*s, parm.parm.capture.timeperframe);
        }
        // Both requests end here, so S_PARM reports the interval actually chosen and not the one
        // asked for.
        parm.parm.capture = v4l2_captureparm{};
        parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm.parm.capture.timeperframe = d.interval;
        parm.parm.capture.readbuffers = 2;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto& req = *static_cast<v4l2_requestbuffers*>(arg);
        if (req.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req.memory != V4L2_MEMORY_MMAP ||
            !(t.caps & V4L2_CAP_STREAMING))
            return Fail(EINVAL);
        if (!owned || h.reading)
            return Fail(EBUSY);
        // Old buffers go first, whatever the count; a count of 0 stops here and leaves the device
        // without an owner.
        ReleaseBuffers(h);
        if (req.count == 0)
            return 0;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // At most 8 buffers are given, and the count is written back below, so the program must
        // use the returned number.
        h.buffers = std::min<uint32_t>(req.count, 8);
        h.bufferLength = d.format.sizeimage;
        // Rounded up to whole pages because mmap takes only page-aligned offsets. A 320x240 YUYV
        // frame is 153600 bytes, 37.5 pages of 4096, so buffers lie 38 pages or 155648 bytes
        // apart.
        h.bufferStride = (h.bufferLength + page - 1) / page * page;
        h.isQueued.assign(h.buffers, false);
        struct stat st {};
        const off_t needed = static_cast<off_t>(h.buffers * h.bufferStride);
        // The memfd is only ever grown. Shrinking it would pull the pages from under mappings the
        // program still holds, and touching those would raise SIGBUS.
        if (fstat(h.fd, &st) != 0 || (st.st_size < needed && ftruncate(h.fd, needed) != 0))
            return Fail(ENOMEM);
        d.owner = &h;
        req.count = h.buffers;
        req.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
        auto& b = *static_cast<v4l2_buffer*>(arg);
        // Only the descriptor whose REQBUFS succeeded is the owner, so calls before it, or from
        // another descriptor, stop here.
        if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.memory != V4L2_MEMORY_MMAP || d.owner != &h)
            return Fail(EINVAL);
        if (request == VIDIOC_QUERYBUF) {
            if (b.index >= h.buffers)
                return Fail(EINVAL);
            FillBuffer(h, b.index, b);
            return 0;
        }
        if (request == VIDIOC_QBUF) {
            if (b.index >= h.buffers || h.isQueued[b.index])
                return Fail(EINVAL);
            h.isQueued[b.index] = true;
            h.queued.push_back(b.index);
            FillBuffer(h, b.index, b);
            return 0;
        }
        if (!h.streaming)
            return Fail(EINVAL);
        // Injected failures come before the queue is looked at, one per call, and cost neither a
        // buffer nor a frame.
        if (t.faults.eintrDqbufs > 0) {
            --t.faults.eintrDqbufs;
            return Fail(EINTR);
        }
        // A non-blocking descriptor sees this EAGAIN; on a blocking one the loop in v4l2emu_ioctl
        // takes it for a missing frame and tries again.
        if (t.faults.eagainDqbufs > 0) {
            --t.faults.eagainDqbufs;
            return Fail(EAGAIN);
        }
        if (h.queued.empty() || !Due(h))
            return Fail(EAGAIN);  // the blocking case is left to the caller (see v4l2emu_ioctl)
        const uint32_t index = h.queued.front();
        h.queued.pop_front();
        // Cleared before FillBuffer runs, so the returned buffer does not carry the QUEUED flag.
        h.isQueued[index] = false;
        // Read before TakeFrame, which raises it.
        const uint64_t sequence = h.sequence;
        const std::vector<uint8_t> bytes = TakeFrame(h);
        // Written through the memfd, the frame shows up in the program's shared mapping of the
        // same pages. The format is locked while buffers exist, so the frame fits the buffer
        // length fixed at REQBUFS.
        if (!bytes.empty() &&
            pwrite(h.fd, bytes.data(), bytes.size(), static_cast<off_t>(index * h.bufferStride)) < 0)
            return Fail(EIO);
        FillBuffer(h, index, b);
        b.bytesused = static_cast<uint32_t>(bytes.size());
        b.flags |= V4L2_BUF_FLAG_DONE;
        b.sequence = static_cast<uint32_t>(sequence);
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE || d.owner != &h || h.buffers == 0)
            return Fail(EINVAL);
        if (request == VIDIOC_STREAMON) {
            if (h.queued.empty())
                return Fail(EINVAL);  // UVC wants buffers before it starts
            h.streaming = true;
        } else {
            // The buffers stay allocated and owned, but none is queued any more: the program must
            // queue them again before the next STREAMON.
            h.streaming = false;
            h.frameDue = false;
            h.queued.clear();
            h.isQueued.assign(h.buffers, false);
        }
        Arm(h);
        return 0;
    }
    case VIDIOC_QUERYCTRL:
        return QueryControl(t, *static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERYMENU: {
        auto& m = *static_cast<v4l2_querymenu*>(arg);
        const Control* c = FindControl(t, m.id);
        if (c == nullptr || c->type != V4L2_CTRL_TYPE_MENU || m.index >= c->menu.size() || c->menu[m.index].empty())
            return Fail(EINVAL);
        CopyName(m.name, sizeof m.name, c->menu[m.index]);
        return 0;
    }
    case VIDIOC_G_CTRL: {
        auto& c = *static_cast<v4l2_control*>(arg);
        const Control* k = FindControl(t, c.id);
        if (k == nullptr)
            return Fail(EINVAL);
        if (k->type == V4L2_CTRL_TYPE_BUTTON)
            return Fail(EACCES);
        // The constructor stored a default for each control in the table, so the lookup finds an
        // entry.
        c.value = d.values[c.id];
        return 0;
    }
    case VIDIOC_S_CTRL:
        return SetControl(d, *static_cast<v4l2_control*>(arg));
    default:
        return Fail(ENOTTY);
    }
}

}  // namespace

// Derives the line and image sizes from pixelformat, width and height, which must be set first. At
// 640x480, YUYV gives 1280 bytes a line and 614400 in all.
void FillSizes(v4l2_pix_format& pix)
{
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV:
        pix.bytesperline = pix.width * 2;
        pix.sizeimage = pix.bytesperline * pix.height;
        break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        pix.bytesperline = pix.width * 3;
        pix.sizeimage = pix.bytesperline * pix.height;
        break;
    case V4L2_PIX_FMT_NV12:
        // The line length is that of the full-size brightness plane; the half-size colour plane
        // adds the extra half: 640x480 gives 460800 bytes.
        pix.bytesperline = pix.width;
        pix.sizeimage = pix.width * pix.height * 3 / 2;
        break;
    default:  // compressed: as much as the worst frame may take
        pix.bytesperline = 0;
        pix.sizeimage = pix.width * pix.height * 2;
        break;
    }
}

// Prepares the state first and publishes the path last, so an open cannot find a half-built
// device. The first format needs a size and that size an interval, since they become the starting
// format.
Device::Device(std::string path, DeviceTable table) : path_(std::move(path)), impl_(std::make_shared<Impl>())
{
    if (table.formats.empty() && (table.caps & V4L2_CAP_VIDEO_CAPTURE))
        throw std::invalid_argument("a capture device needs a format");
    impl_->path = path_;
    for (const Control& c : table.controls)
        impl_->values[c.id] = c.defaultValue;
    if (!table.formats.empty()) {
        v4l2_pix_format first{};
        first.pixelformat = table.formats.front().fourcc;
        first.width = table.formats.front().sizes.front().width;
        first.height = table.formats.front().sizes.front().height;
        FillSizes(first);
        impl_->format = first;
        impl_->interval = table.formats.front().sizes.front().intervals.front();
    }
    // Moved only now, because everything above still reads from table.
    impl_->table = std::move(table);
    // The node must be there for a directory listing; its contents are never read.
    if (FILE* node = std::fopen(path_.c_str(), "w"))
        std::fclose(node);
    else
        throw std::runtime_error("cannot create the node " + path_);
    std::lock_guard<std::mutex> lock(g_mutex);
    MakeTables();
    (*g_paths)[path_] = impl_;
    Activate(1);
}

Device::~Device()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // After Unplug the entry is already gone, and then the node is not removed a second time.
    if (g_paths->erase(path_) != 0)
        std::remove(path_.c_str());
    Activate(-1);
}

// Copies everything under one lock, so the numbers belong to the same moment.
DeviceState Device::State() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const Impl& d = *impl_;
    DeviceState s;
    s.format = d.format;
    s.interval = d.interval;
    s.controlWrites = d.writes;
    s.controlValues.assign(d.values.begin(), d.values.end());
    s.framesDelivered = d.delivered;
    s.openHandles = d.openHandles;
    s.mappedBuffers = d.mappedBuffers;
    s.ioctlsThroughSyscall = d.syscallIoctls;
    s.callsAfterUnplug = d.callsAfterUnplug;
    s.framesRead = d.framesRead;
    s.streaming = d.owner != nullptr && d.owner->streaming;
    s.silent = d.silent;
    return s;
}

void Device::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Replaces all faults at once, counters included. It does not end a silence already begun;
    // Resume does that.
    impl_->table.faults = faults;
}

void Device::Resume()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    impl_->silent = false;
    // Without this the device would fall silent again after one more frame, since delivered is
    // already at or past the limit.
    impl_->table.faults.silentAfter = -1;
    if (Handle* h = impl_->owner) {
        // Arm needs silent to be false already, or it would leave the timer off. The wake makes a
        // waiting poll look again.
        Arm(*h);
        Wake(*h);
    }
}

void Device::Unplug(bool pollReportsIt)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    impl_->unplugged = true;
    impl_->pollReportsUnplug = pollReportsIt;
    if (g_paths->erase(path_) != 0)
        std::remove(path_.c_str());
    // The descriptors stay open and keep their owner; they only start to fail. Since unplugged is
    // already set, Arm stops their timers, and the wake lets blocked callers notice at once.
    for (auto& [fd, h] : *g_handles)
        if (h->device == impl_) {
            Arm(*h);
            Wake(*h);
        }
}

Emulator::Emulator(std::string folder) : folder_(std::move(folder)) {}

Emulator::~Emulator()
{
    devices_.clear();
}

Device& Emulator::Add(int number, DeviceTable table)
{
    // v4l2emu_open looks devices up by absolute path, so the folder has to be absolute for a
    // device to be found.
    devices_.push_back(std::make_unique<Device>(folder_ + "/video" + std::to_string(number), std::move(table)));
    return *devices_.back();
}

}  // namespace v4l2emu

using v4l2emu::Device;
using v4l2emu::Handle;
using v4l2emu::g_handles;
using v4l2emu::g_mutex;
using v4l2emu::g_paths;

extern "C" {

// Returns 0 when the path is not an emulated device and the real open should go ahead, or 1 when
// the call is settled and result holds a descriptor or -1 with errno set.
int v4l2emu_open(int dirfd, const char* path, int flags, int* result)
{
    if (path == nullptr || (path[0] != '/' && dirfd != AT_FDCWD))
        return 0;
    // Matched as plain text: a relative "video0" in /tmp becomes "/tmp/video0", but links and ".."
    // are not resolved.
    std::string full = path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return 0;
        full = std::string(cwd) + "/" + path;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_paths == nullptr)
        return 0;
    const auto it = g_paths->find(full);
    if (it == g_paths->end())
        return 0;
    const std::shared_ptr<Device::Impl> device = it->second;
    if (device->table.faults.openError != 0) {
        *result = v4l2emu::Fail(device->table.faults.openError);
        return 1;
    }
    auto h = std::make_unique<Handle>();
    h->device = device;
    h->nonBlocking = (flags & O_NONBLOCK) != 0;
    // The memfd supplies a real descriptor number that the kernel will not hand out again while it
    // is open, and later holds the buffers.
    h->fd = memfd_create("v4l2emu", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    h->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    h->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (h->fd < 0 || h->timer < 0 || h->wake < 0) {
        // Saved first, since the closes below may overwrite errno.
        const int error = errno;
        for (int fd : {h->fd, h->timer, h->wake})
            if (fd >= 0)
                v4l2emu_real_close(fd);
        *result = v4l2emu::Fail(error);
        return 1;
    }
    ++device->openHandles;
    v4l2emu::Activate(1);
    *result = h->fd;
    (*g_handles)[h->fd] = std::move(h);
    return 1;
}

int v4l2emu_owns(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return v4l2emu::Find(fd) != nullptr;
}

int v4l2emu_ioctl(int fd, unsigned long request, void* arg, int viaSyscall)
{
    // Each round takes the lock, tries the request and lets go before waiting. Only a DQBUF
    // without a frame on a blocking descriptor goes round again.
    for (;;) {
        int wake = -1, timer = -1;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Handle* h = v4l2emu::Find(fd);
            if (h == nullptr)
                return v4l2emu::Fail(EBADF);
            if (viaSyscall)
                ++h->device->syscallIoctls;
            const int r = v4l2emu::Ioctl(*h, request, arg);
            // A blocking descriptor waits for the frame instead of EAGAIN.
            if (!(r < 0 && errno == EAGAIN && request == VIDIOC_DQBUF && !h->nonBlocking))
                return r;
            wake = h->wake;
            timer = h->timer;
            // The request counts once as made through syscall, however many rounds it takes.
            viaSyscall = 0;
        }
        pollfd p[2] = {{wake, POLLIN, 0}, {timer, POLLIN, 0}};
        // Returns on a frame, a wake or after 100 ms; its result is not needed because the next
        // round checks the device itself.
        v4l2emu_real_poll(p, 2, 100);
    }
}

// The entry leaves the table before the fd is closed. In the other order another thread could be
// given the same number while it still looked like a device.
int v4l2emu_close(int fd)
{
    std::unique_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_handles->find(fd);
        if (it == g_handles->end())
            return v4l2emu::Fail(EBADF);
        h = std::move(it->second);
        g_handles->erase(it);
        v4l2emu::ReleaseBuffers(*h);
        --h->device->openHandles;
        v4l2emu::Activate(-1);
    }
    v4l2emu_real_close(h->timer);
    v4l2emu_real_close(h->wake);
    return v4l2emu_real_close(h->fd);
}

// Maps one buffer of the memfd. Failures return MAP_FAILED with errno set by Fail.
void* v4l2emu_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Handle* h = v4l2emu::Find(fd);
    if (h == nullptr)
        return v4l2emu::Fail(EBADF), MAP_FAILED;
    Device::Impl& d = *h->device;
    if (d.unplugged)
        return v4l2emu::Fail(ENODEV), MAP_FAILED;
    if (d.table.faults.mmapError != 0)
        return v4l2emu::Fail(d.table.faults.mmapError), MAP_FAILED;
    // The offset must be the start of an existing buffer: with a stride of 155648, offset 311296
    // is buffer 2 and needs at least three buffers. A private mapping is refused, as frames
    // written later need not appear in it.
    if (!(flags & MAP_SHARED) || h->bufferStride == 0 || offset < 0 ||
        static_cast<size_t>(offset) % h->bufferStride != 0 ||
        static_cast<size_t>(offset) / h->bufferStride >= h->buffers || length > h->bufferLength)
        return v4l2emu::Fail(EINVAL), MAP_FAILED;
    void* p = v4l2emu_real_mmap(addr, length, prot, flags, fd, offset);
    if (p != MAP_FAILED) {
        (*v4l2emu::g_mappings)[reinterpret_cast<uintptr_t>(p)] = {h->device, length};
        ++d.mappedBuffers;
    }
    return p;
}

// Drops the count for a mapping that starts at this address; other addresses are ignored. The
// entry holds the device, so this works even after the descriptor has been closed.
void v4l2emu_unmapped(void* addr, size_t /*length*/)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (v4l2emu::g_mappings == nullptr)
        return;
    const auto it = v4l2emu::g_mappings->find(reinterpret_cast<uintptr_t>(addr));
    if (it != v4l2emu::g_mappings->end()) {
        --it->second.first->mappedBuffers;
        v4l2emu::g_mappings->erase(it);
    }
}

// Hands out one frame per call and waits like v4l2emu_ioctl does when the descriptor is blocking.
ssize_t v4l2emu_read(int fd, void* buffer, size_t count)
{
    for (;;) {
        int wake = -1, timer = -1;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Handle* h = v4l2emu::Find(fd);
            if (h == nullptr)
                return v4l2emu::Fail(EBADF);
            Device::Impl& d = *h->device;
            if (d.unplugged) {
                ++d.callsAfterUnplug;
                return v4l2emu::Fail(ENODEV);
            }
            if (!(d.table.caps & V4L2_CAP_READWRITE))
                return v4l2emu::Fail(EINVAL);
            // Reading and mapped buffers exclude each other, on this descriptor and across
            // descriptors.
            if ((d.owner != nullptr && d.owner != h) || h->buffers != 0)
                return v4l2emu::Fail(EBUSY);
            if (!h->reading) {
                d.owner = h;
                h->streaming = h->reading = true;
                v4l2emu::Arm(*h);
            }
            if (v4l2emu::Due(*h)) {
                const std::vector<uint8_t> bytes = v4l2emu::TakeFrame(*h);
                // A short count cuts the frame; the rest is lost, since TakeFrame has already
                // moved on to the next one.
                const size_t n = std::min(count, bytes.size());
                std::memcpy(buffer, bytes.data(), n);
                ++d.framesRead;
                return static_cast<ssize_t>(n);
            }
            if (h->nonBlocking)
                return v4l2emu::Fail(EAGAIN);
            wake = h->wake;
            timer = h->timer;
        }
        pollfd p[2] = {{wake, POLLIN, 0}, {timer, POLLIN, 0}};
        v4l2emu_real_poll(p, 2, 100);
    }
}

// Handles emulated and ordinary descriptors in one call. Each round checks the devices, waits in
// the real poll on their timers and wake events, then checks again, because a timer or wake firing
// does not by itself mean a frame is ready.
int v4l2emu_poll(struct pollfd* fds, nfds_t count, int timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    // Keeps the caller's positions, so all[i] and fds[i] match below; the wake events are added
    // after them.
    std::vector<pollfd> real(count);
    std::vector<int> wakes;
    for (;;) {
        bool anyReady = false;
        wakes.clear();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (nfds_t i = 0; i < count; ++i) {
                real[i] = fds[i];
                real[i].revents = 0;
                Handle* h = fds[i].fd >= 0 ? v4l2emu::Find(fds[i].fd) : nullptr;
                if (h == nullptr)
                    continue;
                v4l2emu::DeviceTable& t = h->device->table;
                if (t.faults.eintrPolls > 0) {
                    --t.faults.eintrPolls;
                    return v4l2emu::Fail(EINTR);
                }
                // Readiness goes second only when a ready entry was already found; the pass after
                // the wait asks each device again in any case.
                anyReady = anyReady || v4l2emu::Readiness(*h, fds[i].events) != 0;
                // Waits on the frame timer; the wake event is added below.
                real[i].fd = h->timer;
                real[i].events = POLLIN;
                wakes.push_back(h->wake);
            }
        }
        std::vector<pollfd> all = real;
        for (int w : wakes)
            all.push_back({w, POLLIN, 0});
        int wait = -1;
        // Something is ready already, so the real poll just collects the state of the ordinary
        // descriptors without waiting.
        if (anyReady)
            wait = 0;
        else if (timeout >= 0)
            wait = static_cast<int>(std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        const int r = v4l2emu_real_poll(all.data(), all.size(), wait);
        if (r < 0)
            return r;
        // Emptied so that one wake does not end every later wait. The eventfds are non-blocking,
        // so reading one that was not signalled returns at once.
        for (int w : wakes) {
            uint64_t n;
            v4l2emu_real_read(w, &n, sizeof n);
        }
        int ready = 0;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (nfds_t i = 0; i < count; ++i) {
                Handle* h = fds[i].fd >= 0 ? v4l2emu::Find(fds[i].fd) : nullptr;
                // For a device the real result concerns its timer and is thrown away; ordinary
                // descriptors keep what the kernel reported.
                fds[i].revents = h != nullptr ? v4l2emu::Readiness(*h, fds[i].events) : all[i].revents;
                ready += fds[i].revents != 0;
            }
            // A wake with nothing to report goes round again until the deadline; a negative
            // timeout has none.
            if (ready > 0 || (timeout >= 0 && Clock::now() >= deadline)) {
                // One call, however often it looked.
                for (nfds_t i = 0; i < count; ++i)
                    if (Handle* h = fds[i].fd >= 0 ? v4l2emu::Find(fds[i].fd) : nullptr; h && h->device->unplugged)
                        ++h->device->callsAfterUnplug;
                return ready;
            }
        }
    }
}

}  // extern "C"
