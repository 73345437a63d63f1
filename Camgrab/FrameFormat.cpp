#include "FrameFormat.h"

#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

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
namespace {

struct YuvCoefficients {
    int yScale, yOffset, rv, gu, gv, bu;
};

YuvCoefficients CoefficientsFor(bool fullRange)
{
    return fullRange ? YuvCoefficients{256, 0, 359, 88, 183, 454} : YuvCoefficients{298, 16, 409, 100, 208, 516};
}

// Pixel pairs from x on, one at a time.
void YuyvRowPlain(const uint8_t* s, uint8_t* d, int x, int width, const YuvCoefficients& k)
{
    s += static_cast<size_t>(x) * 2;
    d += static_cast<size_t>(x) * 3;
    for (; x + 1 < width; x += 2, s += 4, d += 6) {
        const int u = s[1] - 128;
        const int v = s[3] - 128;
        const int r = k.rv * v + 128;
        const int g = -k.gu * u - k.gv * v + 128;
        const int b = k.bu * u + 128;
        const int c0 = k.yScale * (s[0] - k.yOffset);
        const int c1 = k.yScale * (s[2] - k.yOffset);
        d[0] = Clamp8((c0 + b) >> 8);
        d[1] = Clamp8((c0 + g) >> 8);
        d[2] = Clamp8((c0 + r) >> 8);
        d[3] = Clamp8((c1 + b) >> 8);
        d[4] = Clamp8((c1 + g) >> 8);
        d[5] = Clamp8((c1 + r) >> 8);
    }
}

#if defined(__x86_64__)
#define CAMGRAB_YUYV_SSSE3 1

// Eight pixels at a time with the very same integer sums: every product and sum fits the
// 32-bit lanes of pmaddwd, the shift is arithmetic, and the packs saturate exactly as Clamp8
// (the shifted sums lie within -300..600, inside 16 bits). Returns the first pixel left over.
__attribute__((target("ssse3"))) int YuyvRowSsse3(const uint8_t* s, uint8_t* d, int width, const YuvCoefficients& k)
{
    // Source bytes Y0 U0 Y1 V0 Y2 U1 Y3 V1 ... into 16-bit lanes (0x80: zero).
    const __m128i takeY = _mm_setr_epi8(0, -128, 2, -128, 4, -128, 6, -128, 8, -128, 10, -128, 12, -128, 14, -128);
    const __m128i takeU = _mm_setr_epi8(1, -128, 1, -128, 5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128);
    const __m128i takeV = _mm_setr_epi8(3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128);
    const __m128i yOffset = _mm_set1_epi16(static_cast<short>(k.yOffset));
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(128);
    // pmaddwd pairs: (y, u)·(yScale, bu) = B, (y, v)·(yScale, rv) = R, (u, v)·(-gu, -gv) + (y, 0)·(yScale, 0) = G.
    const __m128i kB = _mm_setr_epi16(static_cast<short>(k.yScale), static_cast<short>(k.bu), static_cast<short>(k.yScale),
                                      static_cast<short>(k.bu), static_cast<short>(k.yScale), static_cast<short>(k.bu),
                                      static_cast<short>(k.yScale), static_cast<short>(k.bu));
    const __m128i kR = _mm_setr_epi16(static_cast<short>(k.yScale), static_cast<short>(k.rv), static_cast<short>(k.yScale),
                                      static_cast<short>(k.rv), static_cast<short>(k.yScale), static_cast<short>(k.rv),
                                      static_cast<short>(k.yScale), static_cast<short>(k.rv));
    const __m128i kG = _mm_setr_epi16(static_cast<short>(-k.gu), static_cast<short>(-k.gv), static_cast<short>(-k.gu),
                                      static_cast<short>(-k.gv), static_cast<short>(-k.gu), static_cast<short>(-k.gv),
                                      static_cast<short>(-k.gu), static_cast<short>(-k.gv));
    const __m128i kY = _mm_setr_epi16(static_cast<short>(k.yScale), 0, static_cast<short>(k.yScale), 0,
                                      static_cast<short>(k.yScale), 0, static_cast<short>(k.yScale), 0);
    // [B0..B7 G0..G7] and [R0..R7] into B G R triples: the first 16 bytes, then the last 8.
    const __m128i firstBg = _mm_setr_epi8(0, 8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5);
    const __m128i firstR = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    const __m128i lastBg = _mm_setr_epi8(13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i lastR = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128, -128, -128, -128);

    int x = 0;
    for (; x + 8 <= width; x += 8, s += 16, d += 24) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i y = _mm_sub_epi16(_mm_shuffle_epi8(in, takeY), yOffset);
        const __m128i u = _mm_sub_epi16(_mm_shuffle_epi8(in, takeU), c128);
        const __m128i v = _mm_sub_epi16(_mm_shuffle_epi8(in, takeV), c128);
        const __m128i zero = _mm_setzero_si128();
        const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
        const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
        const __m128i uvLo = _mm_unpacklo_epi16(u, v), uvHi = _mm_unpackhi_epi16(u, v);
        const __m128i y0Lo = _mm_unpacklo_epi16(y, zero), y0Hi = _mm_unpackhi_epi16(y, zero);
        const auto sum = [&](__m128i a) { return _mm_srai_epi32(_mm_add_epi32(a, round), 8); };
        const __m128i b = _mm_packs_epi32(sum(_mm_madd_epi16(yuLo, kB)), sum(_mm_madd_epi16(yuHi, kB)));
        const __m128i r = _mm_packs_epi32(sum(_mm_madd_epi16(yvLo, kR)), sum(_mm_madd_epi16(yvHi, kR)));
        const __m128i g = _mm_packs_epi32(sum(_mm_add_epi32(_mm_madd_epi16(y0Lo, kY), _mm_madd_epi16(uvLo, kG))),
                                          sum(_mm_add_epi32(_mm_madd_epi16(y0Hi, kY), _mm_madd_epi16(uvHi, kG))));
        const __m128i bg = _mm_packus_epi16(b, g);
        const __m128i rr = _mm_packus_epi16(r, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_or_si128(_mm_shuffle_epi8(bg, firstBg), _mm_shuffle_epi8(rr, firstR)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_shuffle_epi8(bg, lastBg), _mm_shuffle_epi8(rr, lastR)));
    }
    return x;
}

bool HaveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

void YuyvToFrame(const uint8_t* source, size_t stride, int width, int height, bool fullRange, uint8_t* frame)
{
    const YuvCoefficients k = CoefficientsFor(fullRange);
#ifdef CAMGRAB_YUYV_SSSE3
    const bool vectors = HaveSsse3();
#endif
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source + y * stride;
        uint8_t* d = FrameRow(frame, width, height, y);
        int x = 0;
#ifdef CAMGRAB_YUYV_SSSE3
        if (vectors)
            x = YuyvRowSsse3(s, d, width, k);
#endif
        YuyvRowPlain(s, d, x, width, k);
    }
}

}  // namespace camgrab
