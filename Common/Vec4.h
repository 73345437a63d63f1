// Four doubles side by side, for loops that carry several independent sums at once
// (internal). Each lane is its own running sum; nothing is ever added across lanes, so a
// result is the same number as the plain scalar loop gives. Compiled for AVX2 the type is
// one register, otherwise two SSE2 registers. Users build with -Wno-psabi: every use is
// inlined into code of one instruction set, so GCC's note that a 32-byte vector is passed
// differently with and without AVX concerns no real call.
#pragma once

namespace vizara {

typedef double Vec4 __attribute__((vector_size(32), aligned(8), may_alias));

inline Vec4 Load4(const double* p) { return *reinterpret_cast<const Vec4*>(p); }
inline void Store4(double* p, Vec4 v) { *reinterpret_cast<Vec4*>(p) = v; }
inline Vec4 Splat4(double x) { return Vec4{x, x, x, x}; }

}  // namespace vizara
