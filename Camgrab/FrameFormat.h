// Conversion of camera pictures into the frame buffer (internal): 24-bit blue, green, red,
// bottom row first, rows of exactly width * 3 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camgrab {

// The width of the frames made from pictures sourceWidth pixels wide: the largest multiple
// of 4 not above it (rows of a multiple of 4 bytes need no padding), 0 when there is none.
int FrameWidthFor(int sourceWidth);

// width * height * 3, or 0 when that is not a positive 32-bit int (the size every consumer
// passes around as an int).
int FrameBytes(int width, int height);

// Each converter reads a top-down picture whose rows start stride bytes apart and are at
// least width pixels long, and writes width x height pixels into frame bottom row first;
// pixels beyond width in a source row are left out.

// Packed 24-bit blue, green, red.
void BgrToFrame(const uint8_t* source, size_t stride, int width, int height, uint8_t* frame);
// Packed 24-bit red, green, blue.
void RgbToFrame(const uint8_t* source, size_t stride, int width, int height, uint8_t* frame);
// YUYV 4:2:2 (Y0 U Y1 V per pixel pair), ITU-R BT.601 colours; fullRange for Y, U, V over
// 0..255 (as JPEG uses them), otherwise the studio range Y 16..235, U, V 16..240. width even.
void YuyvToFrame(const uint8_t* source, size_t stride, int width, int height, bool fullRange, uint8_t* frame);

}  // namespace camgrab
