// Writing files whole or not at all. A file the user keeps (a member's photo) is also never
// written over anything: the bytes go to a temporary file beside the target, reach the disk, and only then
// take the target's name, which must still be free. An existing file, a symbolic link (which
// could point anywhere, also out of the working folder) or a folder at that name is left alone
// and reported; so is a folder that, through a link, lies outside the one the file must stay in.
//
// Plain POSIX, no exceptions: usable from any library or thread.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vizara {

// True when `path` resolves (links followed) to `folder` itself or a place inside it.
inline bool ResolvesInside(const std::string& path, const std::string& folder)
{
    char resolvedPath[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    if (realpath(path.c_str(), resolvedPath) == nullptr || realpath(folder.c_str(), resolvedFolder) == nullptr)
        return false;
    const std::string inner(resolvedPath);
    std::string outer(resolvedFolder);
    if (inner == outer)
        return true;
    if (outer.empty() || outer.back() != '/')
        outer += '/';
    return inner.compare(0, outer.size(), outer) == 0;
}

// Writes every byte to fd, flushes it to the disk and closes fd (also on failure); 0, or the
// errno of the step that failed (ENOSPC when the file takes no more bytes without saying why).
inline int WriteAllAndClose(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    int error = 0;
    while (error == 0 && written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            written += static_cast<std::size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Flushes a folder's entries (a new or renamed name) to the disk; best effort, since some file
// systems cannot, and the files themselves are whole either way.
inline void FlushFolder(const std::string& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Replaces a file of the program's own (not one a user keeps under a name of its choosing)
// whole or not at all: the bytes go to path + ".new", reach the disk, and are renamed over
// path. 0, or the errno of the step that failed; nothing is left behind then. The files hold
// personal data (notes on members' photos): 0600 whatever the umask.
inline int ReplaceFileWhole(const std::string& path, const void* data, std::size_t size)
{
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : WriteAllAndClose(fd, data, size);
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    const std::size_t slash = path.find_last_of('/');
    FlushFolder(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    return 0;
}

// Writes `size` bytes as the new file `path` (0600, as mkostemp makes it: a member's photo is
// personal data), whose folder must resolve inside `keepInside` (empty: anywhere). False with *why (what was found, in plain words) when the name is taken,
// the folder leads elsewhere, or the disk refuses; nothing is left behind then.
inline bool WriteNewFile(const std::string& path, const void* data, std::size_t size, const std::string& keepInside,
                         std::string* why)
{
    const auto fail = [&](const std::string& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!keepInside.empty() && !ResolvesInside(folder.empty() ? std::string(".") : folder, keepInside))
        return fail("the folder " + folder + " leads out of " + keepInside + " through a link, or does not exist");
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0)
        return fail(S_ISLNK(existing.st_mode) ? "a link of that name already exists"
                                              : "a file of that name already exists and may belong to someone else");

    // Hidden, and of a shape no kept file has, so that a leftover of a process that ended
    // midway can be told apart and removed.
    // Short too, since the target's own name may already be as long as a name can be.
    std::string temporary = folder + ".new-XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    int error = WriteAllAndClose(fd, data, size);
    // link() never replaces: if another writer took the name meanwhile, this one gives way.
    // File systems without hard links get the same promise from rename's no-replace flag.
    if (error == 0 && link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
            error = 0;
            if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
                error = errno;
        }
    }
    unlink(temporary.c_str());
    if (error == EEXIST)
        return fail("a file of that name already exists and may belong to someone else");
    if (error != 0)
        return fail(std::strerror(error));
    FlushFolder(folder);  // the name itself reaches the disk too
    return true;
}

}  // namespace vizara
