// Reading files that a user or another program can replace (the cascades, the skin, file
// cameras, member photos), never exported.
//
// Such a file may turn out to be a named pipe that blocks whoever opens it, a link to
// /dev/zero that never ends, a device, or a picture of gigabytes. Every read of such a file
// goes through here: only a regular file is opened (a pipe is opened without waiting and then
// refused), its size is checked before anything is read, and a file of the working folder may
// not lead out of it by a symbolic link. Plain C++ and POSIX, so that the libraries can use it.
#pragma once

#include <cstddef>
#include <string>

namespace vizara {

// Why a file was refused, in both of the program's languages: what was found, worded to follow
// "<file> cannot be used: ". The caller adds what the file is for and what to do.
struct CFileRefusal {
    std::string chinese;
    std::string english;
    const std::string& In(int language) const { return language == 1 ? chinese : english; }
};

// What a file must be. insideFolder: when not empty, the file (every link followed) must lie
// in that folder (itself with every link followed); empty for a file the user named anywhere.
struct CFileRules {
    std::size_t limit = 0;  // the most bytes the file may hold
    std::string insideFolder;
};

// The most bytes each kind of replaceable file may hold.
// Cascades: the largest one OpenCV ships (the frontal-face tree cascade) is 2.6 MB.
constexpr std::size_t kCascadeFileLimit = std::size_t(32) << 20;
// The style sheet Skin.u3: a sheet for every widget of the program is a few kilobytes.
constexpr std::size_t kSkinFileLimit = std::size_t(1) << 20;

// Reads path whole into *bytes when it is a regular file that keeps the rules; otherwise false
// with the reason in *why (when given) and *bytes left empty.
bool SafeReadFile(const std::string& path, const CFileRules& rules, std::string* bytes, CFileRefusal* why);
// The same check without reading: for a file handed on by name (a video file to a decoder).
bool SafeCheckFile(const std::string& path, const CFileRules& rules, CFileRefusal* why);
// True when path, every link followed, lies inside folder (every link followed); false when
// either does not exist.
bool PathInsideFolder(const std::string& path, const std::string& folder);

// Sizes as the messages give them: "12.5 MB", "800 bytes".
std::string ByteCount(unsigned long long bytes, bool chinese);

}  // namespace vizara
