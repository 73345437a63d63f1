// Snapshot files (internal): a frame as a 24-bit colour or an 8-bit grey BMP file, and the
// names of numbered snapshots.
//
// The layout is the Windows device-independent bitmap: a 14-byte BITMAPFILEHEADER and a
// 40-byte BITMAPINFOHEADER, little-endian, then (8-bit only) a palette of 256 RGBQUAD
// entries, then the pixel rows bottom-up, exactly as a frame keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camgrab {

constexpr size_t kBmpHeadersBytes = 54;
constexpr size_t kGreyPaletteBytes = 1024;

// The two headers of a file of pixelBytes pixel bytes at bitsPerPixel (24 or 8); width and
// height as given (positive height: rows bottom-up). The file size and pixel offset count the
// 8-bit file's palette.
std::array<uint8_t, kBmpHeadersBytes> BmpHeaders(int width, int height, uint32_t pixelBytes, int bitsPerPixel);

// Entry i is blue i, green i, red i, 0: a ramp from black to white.
std::array<uint8_t, kGreyPaletteBytes> GreyPalette();

// One grey byte per 3 frame bytes (frameBytes / 3 of them, in frame order): for blue B,
// green G, red R, (0.1 B + 0.6 G) + 0.3 R in double precision, truncated.
std::vector<uint8_t> GreyFromFrame(const uint8_t* frame, size_t frameBytes);

// The whole file: headers (+ palette and grey bytes when grey) + frame bytes.
std::vector<uint8_t> SnapshotFile(const uint8_t* frame, size_t frameBytes, int width, int height, bool grey);

// folder + '/' unless folder is empty or already ends with '/'.
std::string SnapshotFolderPart(const std::string& folder);
// SnapshotFolderPart(folder) + "Photo" + number + ".bmp".
std::string NumberedSnapshotName(const std::string& folder, int number);

// Makes sure folder can take snapshots: "" is the current directory, an existing folder is
// used as it is, a missing one is created (one level only; its parent must exist). 0, or the
// errno saying why not (ENOENT: the parent is missing, ENOTDIR: a file stands in the way).
int PrepareSnapshotFolder(const std::string& folder);

// Writes bytes as path, replacing any file of that name, whole or not at all: a temporary in
// the same folder is written, flushed to disk and renamed to path. 0, or the errno of the step
// that failed; nothing is left behind then.
int WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes bytes as NumberedSnapshotName(folder, n) for the lowest n >= number whose name is not
// taken, never replacing a file, not even one that another program creates meanwhile. Whole
// or not at all like WriteWholeFile. 0 with number set to n, or the errno of the step that
// failed (number then unchanged, nothing left behind).
int WriteNumberedFile(const std::string& folder, int& number, const std::vector<uint8_t>& bytes);

}  // namespace camgrab
