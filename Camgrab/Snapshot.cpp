#include "Snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0)
        ok = false;
    // A truncated picture would pass for a snapshot in a file browser; better none at all.
    if (!ok)
        unlink(path.c_str());
    return ok;
}

}  // namespace camgrab
