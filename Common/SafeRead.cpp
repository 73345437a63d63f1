#include "SafeRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vizara {

namespace {

// Holds a descriptor until it goes out of scope.
class CDescriptor {
public:
    explicit CDescriptor(int fd) : fd_(fd) {}
    ~CDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool Refuse(CFileRefusal* why, std::string chinese, std::string english)
{
    if (why != nullptr) {
        why->chinese = std::move(chinese);
        why->english = std::move(english);
    }
    return false;
}

bool RefuseError(CFileRefusal* why, int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return Refuse(why, "它不存在", "it does not exist");
    const std::string reason = std::generic_category().message(error);
    return Refuse(why, "无法打开（" + reason + "）", "it cannot be opened (" + reason + ")");
}

// Anything but a regular file: the readers would wait for ever on a pipe or read a device
// without end.
bool RefuseKind(CFileRefusal* why, mode_t mode)
{
    if (S_ISDIR(mode))
        return Refuse(why, "它是文件夹，不是文件", "it is a folder, not a file");
    if (S_ISFIFO(mode))
        return Refuse(why, "它是命名管道（FIFO），不是普通文件", "it is a named pipe (FIFO), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Refuse(why, "它是设备，不是普通文件", "it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return Refuse(why, "它是套接字，不是普通文件", "it is a socket, not a regular file");
    return Refuse(why, "它不是普通文件", "it is not a regular file");
}

bool RefuseSize(CFileRefusal* why, unsigned long long size, std::size_t limit)
{
    return Refuse(why, "它有 " + ByteCount(size, true) + "，超过此类文件最多允许的 " + ByteCount(limit, true),
                  "it holds " + ByteCount(size, false) + ", more than the " + ByteCount(limit, false) +
                      " such a file may hold");
}

std::string Resolved(const std::string& path, int* error)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        *error = errno;
        return std::string();
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool Inside(const std::string& resolvedPath, const std::string& resolvedFolder)
{
    if (resolvedFolder == "/")
        return true;
    return resolvedPath.size() > resolvedFolder.size() &&
           resolvedPath.compare(0, resolvedFolder.size(), resolvedFolder) == 0 &&
           resolvedPath[resolvedFolder.size()] == '/';
}

// Opens path for reading when it keeps the rules; the descriptor (-1 when refused) and the
// file's size in *size.
int OpenChecked(const std::string& path, const CFileRules& rules, unsigned long long* size, CFileRefusal* why)
{
    std::string target = path;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (!rules.insideFolder.empty()) {
        int error = 0;
        const std::string folder = Resolved(rules.insideFolder, &error);
        if (folder.empty())
            return RefuseError(why, error), -1;
        target = Resolved(path, &error);
        if (target.empty())
            return RefuseError(why, error), -1;
        if (!Inside(target, folder))
            return Refuse(why, "它是指向文件夹 " + folder + " 之外（" + target + "）的链接",
                          "it is a link that leads out of the folder " + folder + " (to " + target + ")"),
                   -1;
        // The path has no link left in it; one that appears in its place now is not followed.
        flags |= O_NOFOLLOW;
    }
    // Asked before opening: opening a device may already do something (rewind a tape, wake a
    // camera).
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return RefuseError(why, errno), -1;
    if (!S_ISREG(st.st_mode))
        return RefuseKind(why, st.st_mode), -1;
    const int fd = ::open(target.c_str(), flags);
    if (fd < 0)
        return RefuseError(why, errno), -1;
    // Asked again of what was opened: the file may have been replaced in between (a pipe is
    // opened without waiting, thanks to O_NONBLOCK, and refused here).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return RefuseKind(why, st.st_mode), -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > rules.limit) {
        ::close(fd);
        return RefuseSize(why, static_cast<unsigned long long>(st.st_size), rules.limit), -1;
    }
    *size = static_cast<unsigned long long>(st.st_size);
    return fd;
}

}  // namespace

bool SafeCheckFile(const std::string& path, const CFileRules& rules, CFileRefusal* why)
{
    unsigned long long size = 0;
    const CDescriptor fd(OpenChecked(path, rules, &size, why));
    return fd.Get() >= 0;
}

bool SafeReadFile(const std::string& path, const CFileRules& rules, std::string* bytes, CFileRefusal* why)
{
    bytes->clear();
    unsigned long long size = 0;
    const CDescriptor fd(OpenChecked(path, rules, &size, why));
    if (fd.Get() < 0)
        return false;
    // The file may grow while it is read; what lies past the limit is never taken.
    std::string read(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == read.size()) {
            if (read.size() > rules.limit)
                return RefuseSize(why, got, rules.limit);
            read.resize(std::min(read.size() * 2, rules.limit + 1));
        }
        const ssize_t n = ::read(fd.Get(), &read[got], read.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return RefuseError(why, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    read.resize(got);
    bytes->swap(read);
    return true;
}

bool PathInsideFolder(const std::string& path, const std::string& folder)
{
    int error = 0;
    const std::string resolvedFolder = Resolved(folder, &error);
    const std::string resolvedPath = Resolved(path, &error);
    return !resolvedFolder.empty() && !resolvedPath.empty() && Inside(resolvedPath, resolvedFolder);
}

std::string ByteCount(unsigned long long bytes, bool chinese)
{
    const double kilo = 1024.0, mega = kilo * 1024.0;
    char text[48];
    if (bytes >= 10 * 1024ull * 1024ull)
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / mega);
    else if (bytes >= 1024ull * 1024ull)
        std::snprintf(text, sizeof text, bytes % (1024ull * 1024ull) == 0 ? "%.0f MB" : "%.1f MB",
                      static_cast<double>(bytes) / mega);
    else if (bytes >= 10 * 1024ull)
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / kilo);
    else
        std::snprintf(text, sizeof text, chinese ? "%llu 字节" : "%llu bytes", bytes);
    return text;
}

}  // namespace vizara
