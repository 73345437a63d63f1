#include "Snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace camgrab {

namespace {

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The folder part of path ("" for a bare name: the current directory).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes what a process that ended while it wrote a snapshot (a crash, kill -9, a power cut)
// left in the folder: its hidden temporary, named after that process, which no longer runs.
// Files of processes still running, and anything not named like a temporary, stay.
void RemoveLeftovers(const std::string& folder)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = ".snapshot-";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 6 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == static_cast<long>(getpid()))
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

// A new file beside a snapshot: in the same folder, so that it can become the snapshot by a
// rename on the same file system, under a hidden name a file browser leaves out. It is closed
// and removed again unless Release says its name has been taken over.
class Temporary {
public:
    Temporary() = default;
    ~Temporary()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty())
            unlink(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // 0 or the errno of open. The name is the process id and a running count, so two
    // programs never pick the same one and a leftover of an earlier process is stepped over.
    int Create(const std::string& beside)
    {
        static std::atomic<unsigned> count{0};
        const std::string folder = FolderOf(beside);
        RemoveLeftovers(folder);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = folder + ".snapshot-" + std::to_string(getpid()) + '-' + std::to_string(count++) + ".tmp";
            // 0666 like any new file, so that the umask decides as it would for the snapshot.
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = std::move(name);
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Writes bytes, flushes them to the disk and closes the file; 0 or the errno of the step
    // that failed (EIO when the file takes no more bytes without saying why).
    int Fill(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                return EIO;
            done += static_cast<size_t>(n);
        }
        // A full disk may show only here, on file systems that allocate late.
        if (fsync(fd_) != 0)
            return errno;
        const int fd = fd_;
        fd_ = -1;  // closed even when close reports an error
        return close(fd) == 0 ? 0 : errno;
    }

    const std::string& Path() const { return path_; }
    // The file now has its final name; the temporary name is no longer to be removed.
    void Release() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

// Gives the file from the name to, failing with EEXIST when to exists in any form (file,
// folder, dangling link) instead of replacing it; from is gone on success. File systems
// without the no-replace rename get a hard link, which never replaces either.
int LinkAsNewName(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

// Makes a new name in path's folder last through a power cut. Best effort: some file systems
// cannot flush a folder, and the file itself is whole either way.
void SyncFolder(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::array<uint8_t, kBmpHeadersBytes> BmpHeaders(int width, int height, uint32_t pixelBytes, int bitsPerPixel)
{
    const uint32_t offset = static_cast<uint32_t>(kBmpHeadersBytes + (bitsPerPixel == 8 ? kGreyPaletteBytes : 0));
    std::array<uint8_t, kBmpHeadersBytes> h{};
    // BITMAPFILEHEADER
    h[0] = 'B';
    h[1] = 'M';
    Put32(&h[2], pixelBytes + offset);  // file size; two reserved words stay 0
    Put32(&h[10], offset);
    // BITMAPINFOHEADER; compression, image size, resolutions and colour counts stay 0
    Put32(&h[14], 40);
    Put32(&h[18], static_cast<uint32_t>(width));
    Put32(&h[22], static_cast<uint32_t>(height));
    Put16(&h[26], 1);
    Put16(&h[28], static_cast<uint32_t>(bitsPerPixel));
    return h;
}

std::array<uint8_t, kGreyPaletteBytes> GreyPalette()
{
    std::array<uint8_t, kGreyPaletteBytes> palette{};
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = static_cast<uint8_t>(i);
        palette[4 * i + 1] = static_cast<uint8_t>(i);
        palette[4 * i + 2] = static_cast<uint8_t>(i);
    }
    return palette;
}

std::vector<uint8_t> GreyFromFrame(const uint8_t* frame, size_t frameBytes)
{
    std::vector<uint8_t> grey(frameBytes / 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t* p = frame + 3 * i;
        // The weights add up to 1 but are not exact in binary, so the sum is formed in this
        // order and truncated, not rounded; white comes out 255.
        const double value = (0.1 * p[0] + 0.6 * p[1]) + 0.3 * p[2];
        grey[i] = static_cast<uint8_t>(value);
    }
    return grey;
}

std::vector<uint8_t> SnapshotFile(const uint8_t* frame, size_t frameBytes, int width, int height, bool grey)
{
    std::vector<uint8_t> file;
    if (!grey) {
        const auto headers = BmpHeaders(width, height, static_cast<uint32_t>(frameBytes), 24);
        file.reserve(headers.size() + frameBytes);
        file.insert(file.end(), headers.begin(), headers.end());
        file.insert(file.end(), frame, frame + frameBytes);
        return file;
    }
    const std::vector<uint8_t> pixels = GreyFromFrame(frame, frameBytes);
    const auto headers = BmpHeaders(width, height, static_cast<uint32_t>(pixels.size()), 8);
    const auto palette = GreyPalette();
    file.reserve(headers.size() + palette.size() + pixels.size());
    file.insert(file.end(), headers.begin(), headers.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

std::string SnapshotFolderPart(const std::string& folder)
{
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + '/';
}

std::string NumberedSnapshotName(const std::string& folder, int number)
{
    return SnapshotFolderPart(folder) + "Photo" + std::to_string(number) + ".bmp";
}

int PrepareSnapshotFolder(const std::string& folder)
{
    const std::string part = SnapshotFolderPart(folder);
    if (part.empty())
        return 0;
    // With the trailing slash, stat follows a link to a folder and refuses a file (ENOTDIR).
    struct stat st {};
    if (stat(part.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    // Only the folder itself, not missing parents: a mistyped parent is to be reported, not
    // grown into a tree of new folders. EEXIST: made meanwhile by someone else.
    if (mkdir(part.c_str(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

int WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    Temporary temporary;
    int error = temporary.Create(path);
    if (error == 0)
        error = temporary.Fill(bytes);
    if (error != 0)
        return error;
    if (rename(temporary.Path().c_str(), path.c_str()) != 0)
        return errno;
    temporary.Release();
    SyncFolder(path);
    return 0;
}

int WriteNumberedFile(const std::string& folder, int& number, const std::vector<uint8_t>& bytes)
{
    Temporary temporary;
    int error = temporary.Create(NumberedSnapshotName(folder, number));
    if (error == 0)
        error = temporary.Fill(bytes);
    if (error != 0)
        return error;
    // Linking the finished file to a free name, instead of looking for one first, leaves no
    // moment in which a file another program has just made there could be replaced.
    for (int n = number;; ++n) {
        const std::string name = NumberedSnapshotName(folder, n);
        error = LinkAsNewName(temporary.Path(), name);
        if (error == 0) {
            temporary.Release();
            SyncFolder(name);
            number = n;
            return 0;
        }
        if (error != EEXIST || n == INT_MAX) {
            number = n;
            return error;
        }
    }
}

}  // namespace camgrab
