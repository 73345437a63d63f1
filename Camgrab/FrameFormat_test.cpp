#include "FrameFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace camgrab {
namespace {

TEST(CamgrabFrameFormat, WidthIsTheLargestMultipleOfFourAndSizesFitAnInt)
{
    const struct {
        int source, width;
    } widths[] = {{320, 320}, {183, 180}, {182, 180}, {4, 4}, {7, 4}, {3, 0}, {0, 0}, {-8, 0}};
    for (const auto& c : widths)
        EXPECT_EQ(FrameWidthFor(c.source), c.width) << c.source;

    EXPECT_EQ(FrameBytes(320, 240), 230400);
    EXPECT_EQ(FrameBytes(0, 240), 0);
    EXPECT_EQ(FrameBytes(320, -1), 0);
    EXPECT_EQ(FrameBytes(32768, 32768), 0) << "3 GiB does not fit the int every consumer passes";
    EXPECT_EQ(FrameBytes(INT_MAX / 3, 1), INT_MAX / 3 * 3);
}

// A source wider than the frame, with padding after each row: rows land bottom-up and the
// columns past the frame width are left out.
TEST(CamgrabFrameFormat, PackedRowsLandBottomUpCropped)
{
    const int sourceWidth = 5, height = 3, width = 4;
    const size_t stride = sourceWidth * 3 + 2;
    std::vector<uint8_t> source(stride * height);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + 1);

    std::vector<uint8_t> bgr(width * height * 3), rgb(width * height * 3);
    BgrToFrame(source.data(), stride, width, height, bgr.data());
    RgbToFrame(source.data(), stride, width, height, rgb.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 3 + c;
                EXPECT_EQ(bgr[at], source[y * stride + x * 3 + c]) << x << "," << y << "," << c;
                EXPECT_EQ(rgb[at], source[y * stride + x * 3 + (2 - c)]) << x << "," << y << "," << c;
            }
}

struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};

void PrintTo(const Bgr& p, std::ostream* os) { *os << "(" << int(p.b) << "," << int(p.g) << "," << int(p.r) << ")"; }

Bgr Convert(uint8_t y, uint8_t u, uint8_t v, bool fullRange)
{
    const uint8_t pair[4] = {y, u, y, v};
    uint8_t frame[6];
    YuyvToFrame(pair, 4, 2, 1, fullRange, frame);
    EXPECT_TRUE(frame[0] == frame[3] && frame[1] == frame[4] && frame[2] == frame[5]) << "same Y, same colour";
    return {frame[0], frame[1], frame[2]};
}

// Expected colours from the ITU-R BT.601 equations in real numbers, rounded.
TEST(CamgrabFrameFormat, YuyvColoursFollowBt601)
{
    const struct {
        const char* name;
        uint8_t y, u, v;
        bool fullRange;
        Bgr expected;
    } cases[] = {
        {"studio white", 235, 128, 128, false, {255, 255, 255}},
        {"studio black", 16, 128, 128, false, {0, 0, 0}},
        {"studio mid grey", 126, 128, 128, false, {128, 128, 128}},
        {"studio red", 81, 90, 240, false, {0, 0, 255}},
        {"studio reddish", 100, 128, 200, false, {98, 39, 213}},
        {"below studio black clamps", 0, 128, 128, false, {0, 0, 0}},
        {"full white", 255, 128, 128, true, {255, 255, 255}},
        {"full black", 0, 128, 128, true, {0, 0, 0}},
        {"full reddish", 100, 128, 200, true, {100, 49, 201}},
        {"full bright blue clamps", 255, 255, 128, true, {255, 211, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.y, c.u, c.v, c.fullRange), c.expected) << c.name;
}

TEST(CamgrabFrameFormat, YuyvPairsShareTheirChromaAndRowsLandBottomUp)
{
    // 6 x 2 pixels with 4 bytes of padding per row; the frame keeps 4 columns.
    const size_t stride = 16;
    const uint8_t source[2 * stride] = {
        235, 128, 16, 128, /**/ 81, 90, 81, 240, /**/ 9, 9, 9, 9, /**/ 0, 0, 0, 0,    // white black | red red | cut
        16, 128, 235, 128, /**/ 235, 128, 235, 128, /**/ 9, 9, 9, 9, /**/ 0, 0, 0, 0, // black white | white white
    };
    uint8_t frame[4 * 2 * 3];
    YuyvToFrame(source, stride, 4, 2, false, frame);
    const uint8_t expected[sizeof frame] = {
        0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // bottom row first
        255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255,
    };
    for (size_t i = 0; i < sizeof frame; ++i)
        EXPECT_EQ(frame[i], expected[i]) << "byte " << i;
}

// The conversion as one formula per pixel, straight from the fixed-point equations above.
void PlainYuyv(const uint8_t* source, size_t stride, int width, int height, bool fullRange, uint8_t* frame)
{
    const int ys = fullRange ? 256 : 298, yo = fullRange ? 0 : 16, rv = fullRange ? 359 : 409,
              gu = fullRange ? 88 : 100, gv = fullRange ? 183 : 208, bu = fullRange ? 454 : 516;
    const auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int row = 0; row < height; ++row)
        for (int x = 0; x + 1 < width; x += 2) {
            const uint8_t* pair = source + row * stride + x * 2;
            const int u = pair[1] - 128, v = pair[3] - 128;
            for (int k = 0; k < 2; ++k) {
                const int c = ys * (pair[2 * k] - yo);
                uint8_t* d = frame + (static_cast<size_t>(height - 1 - row) * width + x + k) * 3;
                d[0] = clamp((c + bu * u + 128) >> 8);
                d[1] = clamp((c - gu * u - gv * v + 128) >> 8);
                d[2] = clamp((c + rv * v + 128) >> 8);
            }
        }
}

// The conversion works on blocks of pixels and on what is left of a row one pair at a time:
// at every width each byte must come out as the formula has it, in both ranges, over random
// rows with padding and over every Y against a grid of U and V that holds both ends and the
// neutral middle (sums clamped at 0 and 255, negative sums shifted).
TEST(CamgrabFrameFormat, YuyvEqualsThePlainFormulaAtEveryWidth)
{
    std::vector<uint8_t> grid;
    for (int c = 0; c <= 255; c += 15)
        grid.push_back(static_cast<uint8_t>(c));
    for (const int c : {1, 127, 128, 129, 254})
        grid.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> sweep;  // Y0 U Y1 V: every Y against every U and V of the grid
    for (const uint8_t u : grid)
        for (const uint8_t v : grid)
            for (int y = 0; y < 256; y += 2)
                sweep.insert(sweep.end(), {static_cast<uint8_t>(y), u, static_cast<uint8_t>(y + 1), v});
    uint32_t seed = 12345;

    const struct {
        int width, height, padding;  // padding: bytes after each source row
    } cases[] = {{2, 3, 0}, {6, 2, 4}, {8, 2, 0}, {10, 3, 6}, {16, 1, 2}, {30, 4, 0}, {64, 5, 8}, {640, 2, 0},
                 {static_cast<int>(sweep.size() / 2), 1, 0}};
    for (const bool fullRange : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (fullRange ? " full" : " studio"));
            const size_t stride = static_cast<size_t>(c.width) * 2 + c.padding;
            std::vector<uint8_t> source(stride * c.height);
            if (source.size() == sweep.size())
                source = sweep;
            else
                for (uint8_t& b : source)
                    b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            const size_t bytes = static_cast<size_t>(c.width) * c.height * 3;
            std::vector<uint8_t> fast(bytes, 0xEE), plain(bytes, 0xEE);
            YuyvToFrame(source.data(), stride, c.width, c.height, fullRange, fast.data());
            PlainYuyv(source.data(), stride, c.width, c.height, fullRange, plain.data());
            EXPECT_TRUE(fast == plain);
        }
}

}  // namespace
}  // namespace camgrab
