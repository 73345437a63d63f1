#include "Capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>

namespace camgrab {

// ---- The camera list ------------------------------------------------------------------

namespace {

// N of "videoN", or -1 for any other name.
long DeviceNumber(const char* name)
{
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
        return -1;
    long n = 0;
    for (const char* p = name + 5; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > INT_MAX / 10)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

int RetryIoctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// True for a video-capture device; its card name (possibly empty) in name. A device that
// another program holds exclusively cannot be asked; it keeps its place in the list under its
// node's name, so that the cameras after it keep their positions and starting it can say why
// it does not start.
bool ProbeDevice(const std::string& path, std::string& name, bool* refused)
{
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) {
        name = path.substr(path.find_last_of('/') + 1);
        return true;
    }
    // Whether it is a camera at all cannot be asked without opening it.
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        *refused = true;
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool queried = RetryIoctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!queried)
        return false;
    // capabilities describes the whole physical device; device_caps this node of it.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return false;
    const char* card = reinterpret_cast<const char*>(cap.card);
    name.assign(card, strnlen(card, sizeof cap.card));
    return true;
}

// The last `depth` items of path ("/" stays "/"); all of it when it has no more. *whole tells
// whether nothing of the path was left out.
std::string PathTail(const std::string& path, int depth, bool* whole)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    *whole = true;
    if (trimmed == "/")
        return trimmed;
    size_t start = trimmed.size();
    for (int i = 0; i < depth; ++i) {
        const size_t slash = trimmed.find_last_of('/', start - 1);
        if (slash == std::string::npos)
            return trimmed;
        if (slash == 0)
            return trimmed.substr(1);  // the root's folders: nothing more to tell
        start = slash;
    }
    *whole = false;
    return trimmed.substr(start + 1);
}

std::string FileCameraName(const std::string& path, int depth, bool* whole)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *whole = true;
        return std::string();
    }
    return PathTail(path, depth, whole);
}

// A file camera is named by its file name; two that would look alike in the camera list (the
// same picture name in two folders, or a device's card name) take as many of their folders as
// it needs to tell them apart: "a/face.png", "b/face.png". Names nothing collides with stay.
void DistinguishFileCameras(std::vector<CameraEntry>& entries)
{
    std::vector<int> depth(entries.size(), 1);
    std::vector<bool> whole(entries.size(), true);  // nothing more of the path to show
    bool all = true;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == CameraEntry::kFile) {
            entries[i].name = FileCameraName(entries[i].path, 1, &all);
            whole[i] = all;
        }
    for (bool longer = true; longer;) {
        longer = false;
        std::vector<bool> grow(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = 0; j < entries.size(); ++j)
                if (i != j && entries[i].kind == CameraEntry::kFile && !whole[i] && !entries[i].name.empty() &&
                    entries[i].name == entries[j].name)
                    grow[i] = true;
        for (size_t i = 0; i < entries.size(); ++i)
            if (grow[i]) {
                entries[i].name = PathTail(entries[i].path, ++depth[i], &all);
                whole[i] = all;
                longer = true;
            }
    }
}

}  // namespace

std::vector<std::string> VideoDeviceNodes(const std::string& folder)
{
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const long n = DeviceNumber(e->d_name);
            if (n >= 0)
                found.emplace_back(n, folder + "/" + e->d_name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& f : found)
        nodes.push_back(std::move(f.second));
    return nodes;
}

std::vector<CameraEntry> ListCameras(const std::string& deviceFolder, const char* fileCameras,
                                     std::vector<std::string>* noAccess)
{
    std::vector<CameraEntry> entries;
    for (const std::string& node : VideoDeviceNodes(deviceFolder)) {
        CameraEntry e;
        bool refused = false;
        const bool listed = ProbeDevice(node, e.name, &refused);
        if (refused && noAccess != nullptr)
            noAccess->push_back(node);
        if (listed) {
            e.kind = CameraEntry::kDevice;
            e.path = node;
            entries.push_back(std::move(e));
        }
    }
    const std::string list = fileCameras != nullptr ? fileCameras : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start) {
            CameraEntry e;
            e.kind = CameraEntry::kFile;
            e.path = list.substr(start, end - start);
            entries.push_back(std::move(e));
        }
        start = end + 1;
    }
    DistinguishFileCameras(entries);
    return entries;
}

std::string StableCameraName(const CameraEntry& entry, const std::string& byIdFolder)
{
    if (entry.name.empty())
        return std::string();
    if (entry.kind == CameraEntry::kFile)
        return entry.path;
    // The node's number follows the order the devices were found in; the by-id link names the
    // device by its maker, model and serial. Compared by the file behind both names.
    struct stat node {};
    if (stat(entry.path.c_str(), &node) == 0) {
        std::vector<std::string> links;
        if (DIR* dir = opendir(byIdFolder.c_str())) {
            while (const dirent* e = readdir(dir)) {
                const std::string link = byIdFolder + "/" + e->d_name;
                struct stat target {};
                if (e->d_name[0] != '.' && stat(link.c_str(), &target) == 0 && target.st_dev == node.st_dev &&
                    target.st_ino == node.st_ino)
                    links.push_back(link);
            }
            closedir(dir);
        }
        // Two links to one node would be a udev rule of the user's; the first in name order
        // keeps the choice the same from one start to the next.
        if (!links.empty())
            return *std::min_element(links.begin(), links.end());
    }
    return entry.name;
}

// ---- Stopping the capture thread --------------------------------------------------------

StopSignal::StopSignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { close(fd_); }

void StopSignal::Raise()
{
    const uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is raised already.
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void StopSignal::Clear()
{
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
}

bool StopSignal::Raised() const
{
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return Raised();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{fd_, POLLIN, 0};
        const int r = ppoll(&p, 1, &timeout, nullptr);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return Raised();
    }
}

// ---- The latest frame -------------------------------------------------------------------

void FrameStore::Enable(int bytes)
{
    std::vector<uint8_t> front(static_cast<size_t>(bytes));
    std::vector<uint8_t> back(static_cast<size_t>(bytes));
    std::lock_guard<std::mutex> lock(mutex_);
    front_.swap(front);
    back_.swap(back);
    bytes_ = bytes;
    enabled_ = true;
    hasFrame_ = false;
}

void FrameStore::Disable()
{
    std::vector<uint8_t> front, back;
    std::lock_guard<std::mutex> lock(mutex_);
    front_.swap(front);
    back_.swap(back);
    bytes_ = 0;
    enabled_ = false;
    hasFrame_ = false;
}

bool FrameStore::Enabled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

const uint8_t* FrameStore::Publish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    front_.swap(back_);
    hasFrame_ = true;
    return front_.data();
}

int FrameStore::LatestBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_ && hasFrame_ ? bytes_ : 0;
}

bool FrameStore::CopyLatest(int* size, uint8_t* buffer) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_ || !hasFrame_ || *size < bytes_)
        return false;
    std::memcpy(buffer, front_.data(), static_cast<size_t>(bytes_));
    *size = bytes_;
    return true;
}

// ---- Stream parameters ----------------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> SizesInRange(const v4l2_frmsize_stepwise& r)
{
    static const std::pair<uint32_t, uint32_t> kCommon[] = {
        {160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600},
        {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}};
    const auto onGrid = [&](uint32_t w, uint32_t h) {
        const uint32_t sw = std::max<uint32_t>(r.step_width, 1), sh = std::max<uint32_t>(r.step_height, 1);
        return w >= r.min_width && w <= r.max_width && h >= r.min_height && h <= r.max_height &&
               (w - r.min_width) % sw == 0 && (h - r.min_height) % sh == 0;
    };
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    const auto add = [&](std::pair<uint32_t, uint32_t> s) {
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end())
            sizes.push_back(s);
    };
    add({r.min_width, r.min_height});
    for (const auto& s : kCommon)
        if (onGrid(s.first, s.second))
            add(s);
    add({r.max_width, r.max_height});
    return sizes;
}

std::vector<v4l2_fract> IntervalsInRange(const v4l2_frmival_stepwise& r)
{
    // Compared as rates: 1/rate lies in [min, max] when min.num/min.den <= 1/rate <= max.num/max.den.
    const auto inside = [&](uint32_t rate) {
        const uint64_t n = 1, d = rate;
        return r.min.denominator != 0 && r.max.denominator != 0 &&
               uint64_t(r.min.numerator) * d <= n * r.min.denominator &&
               n * r.max.denominator <= uint64_t(r.max.numerator) * d;
    };
    std::vector<v4l2_fract> intervals;
    const auto add = [&](v4l2_fract f) {
        for (const v4l2_fract& g : intervals)
            if (uint64_t(f.numerator) * g.denominator == uint64_t(g.numerator) * f.denominator)
                return;
        intervals.push_back(f);
    };
    add(r.min);
    for (uint32_t rate : {60u, 30u, 25u, 20u, 15u, 10u, 5u})
        if (inside(rate))
            add(v4l2_fract{1, rate});
    add(r.max);
    return intervals;
}

}  // namespace camgrab
