#include "FrameFormat.h"

#include <climits>
#include <cstring>

namespace camgrab {

int FrameWidthFor(int sourceWidth) { return sourceWidth >= 4 ? sourceWidth & ~3 : 0; }

int FrameBytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const long long bytes = static_cast<long long>(width) * height * 3;
    return bytes <= INT_MAX ? static_cast<int>(bytes) : 0;
}

namespace {

inline uint8_t* FrameRow(uint8_t* frame, int width, int height, int sourceRow)
{
    return frame + static_cast<size_t>(height - 1 - sourceRow) * width * 3;
}

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void BgrToFrame(const uint8_t* source, size_t stride, int width, int height, uint8_t* frame)
{
    for (int y = 0; y < height; ++y)
        std::memcpy(FrameRow(frame, width, height, y), source + y * stride, static_cast<size_t>(width) * 3);
}

void RgbToFrame(const uint8_t* source, size_t stride, int width, int height, uint8_t* frame)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source + y * stride;
        uint8_t* d = FrameRow(frame, width, height, y);
        for (int x = 0; x < width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
}

// ITU-R BT.601 in 8-bit fixed point (coefficients times 256, rounded):
//   studio range  R = 1.164 (Y-16) + 1.596 (V-128)
//                 G = 1.164 (Y-16) - 0.391 (U-128) - 0.813 (V-128)
//                 B = 1.164 (Y-16) + 2.018 (U-128)
//   full range    R = Y + 1.402 (V-128), G = Y - 0.344 (U-128) - 0.714 (V-128), B = Y + 1.772 (U-128)
// The right shift of a negative sum is arithmetic with the compilers this builds with; the
// clamp then takes it to 0.
void YuyvToFrame(const uint8_t* source, size_t stride, int width, int height, bool fullRange, uint8_t* frame)
{
    const int yScale = fullRange ? 256 : 298;
    const int yOffset = fullRange ? 0 : 16;
    const int rv = fullRange ? 359 : 409;
    const int gu = fullRange ? 88 : 100;
    const int gv = fullRange ? 183 : 208;
    const int bu = fullRange ? 454 : 516;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source + y * stride;
        uint8_t* d = FrameRow(frame, width, height, y);
        for (int x = 0; x + 1 < width; x += 2, s += 4, d += 6) {
            const int u = s[1] - 128;
            const int v = s[3] - 128;
            const int r = rv * v + 128;
            const int g = -gu * u - gv * v + 128;
            const int b = bu * u + 128;
            const int c0 = yScale * (s[0] - yOffset);
            const int c1 = yScale * (s[2] - yOffset);
            d[0] = Clamp8((c0 + b) >> 8);
            d[1] = Clamp8((c0 + g) >> 8);
            d[2] = Clamp8((c0 + r) >> 8);
            d[3] = Clamp8((c1 + b) >> 8);
            d[4] = Clamp8((c1 + g) >> 8);
            d[5] = Clamp8((c1 + r) >> 8);
        }
    }
}

}  // namespace camgrab
