// AVX-512 forms of the training step's loops. Two ways of running many sums at once keep
// their order: across rows (the lanes of one vector are eight units, so a block of eight rows
// is turned on its side in registers, three rounds of shuffles) for the forward sums, and
// across columns (the lanes are eight weights of one row) for the update and the
// back-propagated sums, which add the rows in unit order. No multiply is fused with an add.
#include "WideKernels.h"

#include "VectorExp.h"

#include <immintrin.h>

#include <algorithm>

namespace neurox::wide {

#if defined(__x86_64__)

#define WIDE __attribute__((target("avx512f")))

bool Available()
{
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}

namespace {

// Rows are taken sixteen at a time: two blocks of eight whose forward sums overlap, few
// enough that the rows' addresses and the shuffles' results stay in registers.
constexpr int kGroup = 16;
// The output step runs its forward sums, outputs and updates over spans of this many rows:
// long enough that the running back-propagated sums stay in registers over many rows, short
// enough that the span's weights are still in the first-level cache when they are updated.
constexpr int kSpan = 64;

// t[m] lane k = r[k] lane m. Written with vector shuffles rather than the intrinsics, whose
// headers leave an "undefined" operand that the compiler warns about.
typedef long long Index8 __attribute__((vector_size(64)));
WIDE inline void Transpose8(const __m512d r[8], __m512d t[8])
{
    const Index8 low{0, 8, 2, 10, 4, 12, 6, 14}, high{1, 9, 3, 11, 5, 13, 7, 15};
    const Index8 even{0, 1, 4, 5, 8, 9, 12, 13}, odd{2, 3, 6, 7, 10, 11, 14, 15};
    const __m512d a0 = __builtin_shuffle(r[0], r[1], low), a1 = __builtin_shuffle(r[0], r[1], high);
    const __m512d a2 = __builtin_shuffle(r[2], r[3], low), a3 = __builtin_shuffle(r[2], r[3], high);
    const __m512d a4 = __builtin_shuffle(r[4], r[5], low), a5 = __builtin_shuffle(r[4], r[5], high);
    const __m512d a6 = __builtin_shuffle(r[6], r[7], low), a7 = __builtin_shuffle(r[6], r[7], high);
    const __m512d b0 = __builtin_shuffle(a0, a2, even), b1 = __builtin_shuffle(a0, a2, odd);
    const __m512d b2 = __builtin_shuffle(a1, a3, even), b3 = __builtin_shuffle(a1, a3, odd);
    const __m512d b4 = __builtin_shuffle(a4, a6, even), b5 = __builtin_shuffle(a4, a6, odd);
    const __m512d b6 = __builtin_shuffle(a5, a7, even), b7 = __builtin_shuffle(a5, a7, odd);
    t[0] = __builtin_shuffle(b0, b4, even);
    t[4] = __builtin_shuffle(b0, b4, odd);
    t[2] = __builtin_shuffle(b1, b5, even);
    t[6] = __builtin_shuffle(b1, b5, odd);
    t[1] = __builtin_shuffle(b2, b6, even);
    t[5] = __builtin_shuffle(b2, b6, odd);
    t[3] = __builtin_shuffle(b3, b7, even);
    t[7] = __builtin_shuffle(b3, b7, odd);
}

// Adds the terms of columns c..c+columns-1 (at most eight) of eight rows, row(k) for lane k,
// to their running sums in column order.
template <typename RowAt>
WIDE inline __attribute__((always_inline)) void AddColumns(RowAt row, int c, int columns, const double* lower,
                                                           __m512d& sum)
{
    __m512d v[8], t[8];
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        v[k] = _mm512_load_pd(row(k) + c);
    Transpose8(v, t);
    #pragma GCC unroll 8
    for (int m = 0; m < 8; ++m)
        if (m < columns)
            sum = _mm512_add_pd(sum, _mm512_mul_pd(t[m], _mm512_set1_pd(lower[c + m])));
}

// The sums of B blocks of eight rows from row on (rows past end read as zero rows), lane k
// of sum[b] for row row + 8b + k. The blocks' chains of additions are independent, so they
// overlap instead of each waiting for its own.
// Full: all 8B rows are before end, so they are addressed from the first one.
template <int B, bool Full>
WIDE inline void BlockSums(const Rows& rows, int row, int end, const double* lower, __m512d* sum)
{
    const double* first = rows.w + static_cast<std::size_t>(row) * rows.stride;
    const std::size_t stride = rows.stride;
    const double* r[Full ? 1 : B][8];
    #pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        sum[b] = _mm512_setzero_pd();
        if (!Full) {
            #pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                const int at = row + 8 * b + k;
                r[b][k] = at < end ? rows.w + static_cast<std::size_t>(at) * stride : rows.zeroRow;
            }
        }
    }
    auto at = [&](int b, int k) { return Full ? first + static_cast<std::size_t>(8 * b + k) * stride : r[b][k]; };
    int c = 0;
    for (; c + 8 <= rows.count; c += 8) {
        #pragma GCC unroll 8
        for (int b = 0; b < B; ++b)
            AddColumns([&](int k) { return at(b, k); }, c, 8, lower, sum[b]);
    }
    const int rest = rows.count - c;
    if (rest == 0)
        return;
    if (rest <= 3) {
        // A few columns are cheaper to gather one by one than to turn a whole block.
        #pragma GCC unroll 8
        for (int m = 0; m < rest; ++m) {
            const __m512d x = _mm512_set1_pd(lower[c + m]);
            #pragma GCC unroll 8
            for (int b = 0; b < B; ++b) {
                const int j = c + m;
                const __m512d t = _mm512_set_pd(at(b, 7)[j], at(b, 6)[j], at(b, 5)[j], at(b, 4)[j], at(b, 3)[j],
                                                at(b, 2)[j], at(b, 1)[j], at(b, 0)[j]);
                sum[b] = _mm512_add_pd(sum[b], _mm512_mul_pd(t, x));
            }
        }
        return;
    }
    #pragma GCC unroll 8
    for (int b = 0; b < B; ++b)
        AddColumns([&](int k) { return at(b, k); }, c, rest, lower, sum[b]);
}

// The mask of the valid lanes of the vector at column c of a row of count values.
inline __mmask8 ColumnMask(int count, int c)
{
    const int valid = count - c;
    return valid >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << valid) - 1u);
}

// One row's update over columns c0..c0+8N-1 with the row's step factors; Sums 0: none, 1: add
// the old weights times err to acc, 2: store them to products.
template <int N, bool Explicit, int Sums>
WIDE inline void UpdateChunk(double* w, const double* change, const __m512d* lower, const __m512d* previous,
                             __m512d alpha, double ee, double pe, double err, __mmask8 lastMask, __m512d* acc,
                             double* products)
{
    const __m512d e = _mm512_set1_pd(ee), p = _mm512_set1_pd(pe), r = _mm512_set1_pd(err);
    #pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
        const __m512d old = _mm512_load_pd(w + 8 * c);
        if (Sums == 1)
            acc[c] = _mm512_add_pd(acc[c], _mm512_mul_pd(old, r));
        else if (Sums == 2)
            _mm512_store_pd(products + 8 * c, _mm512_mul_pd(old, r));
        const __m512d last = Explicit ? _mm512_load_pd(change + 8 * c) : _mm512_mul_pd(p, previous[c]);
        const __m512d step = _mm512_mul_pd(e, lower[c]);
        const __m512d updated = _mm512_add_pd(old, _mm512_add_pd(_mm512_mul_pd(alpha, last), step));
        if (c == N - 1)
            _mm512_mask_store_pd(w + 8 * c, lastMask, updated);
        else
            _mm512_store_pd(w + 8 * c, updated);
    }
}

// Rows row..row+n-1 over the columns c0..c0+8N-1: lower, previous and the running
// sums stay in registers for all of them.
template <int N, bool Explicit, int Sums>
WIDE inline void UpdateBlockChunk(const Rows& rows, int row, int n, int c0, const double* change, const double* lower,
                                  const double* previous, const double* ee, const double* pe, const double* err,
                                  double alpha, double* sums, double* products)
{
    __m512d lo[N], prev[N], acc[N];
    #pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
        const __mmask8 mask = ColumnMask(rows.count, c0 + 8 * c);
        lo[c] = _mm512_maskz_loadu_pd(mask, lower + c0 + 8 * c);
        prev[c] = Explicit ? _mm512_setzero_pd() : _mm512_maskz_loadu_pd(mask, previous + c0 + 8 * c);
        acc[c] = Sums == 1 ? _mm512_loadu_pd(sums + c0 + 8 * c) : _mm512_setzero_pd();
    }
    const __mmask8 lastMask = ColumnMask(rows.count, c0 + 8 * (N - 1));
    const __m512d a = _mm512_set1_pd(alpha);
    for (int k = 0; k < n; ++k) {
        const std::size_t offset = static_cast<std::size_t>(row + k) * rows.stride + c0;
        UpdateChunk<N, Explicit, Sums>(rows.w + offset, Explicit ? change + offset : nullptr, lo, prev, a, ee[k], pe[k],
                                       Sums == 0 ? 0.0 : err[k], lastMask, acc,
                                       Sums == 2 ? products + static_cast<std::size_t>(k) * rows.stride + c0 : nullptr);
    }
    if (Sums == 1)
        #pragma GCC unroll 8
        for (int c = 0; c < N; ++c)
            _mm512_storeu_pd(sums + c0 + 8 * c, acc[c]);
}

// Rows row..row+n-1 over all their columns, six vectors (48 columns) at a time.
template <bool Explicit, int Sums>
WIDE void UpdateBlock(const Rows& rows, int row, int n, const double* change, const double* lower,
                      const double* previous, const double* ee, const double* pe, const double* err, double alpha,
                      double* sums, double* products)
{
    for (int c0 = 0; c0 < rows.count; c0 += 48) {
        const int vectors = std::min(6, (rows.count - c0 + 7) / 8);
        switch (vectors) {
#define NEUROX_CHUNK(N)                                                                                               \
    case N:                                                                                                           \
        UpdateBlockChunk<N, Explicit, Sums>(rows, row, n, c0, change, lower, previous, ee, pe, err, alpha, sums,     \
                                            products);                                                                \
        break;
            NEUROX_CHUNK(1)
            NEUROX_CHUNK(2)
            NEUROX_CHUNK(3)
            NEUROX_CHUNK(4)
            NEUROX_CHUNK(5)
            NEUROX_CHUNK(6)
#undef NEUROX_CHUNK
        default:
            break;
        }
    }
}

template <int Sums>
WIDE void UpdateBlockAny(bool explicitChange, const Rows& rows, int row, int n, const double* change,
                         const double* lower, const double* previous, const double* ee, const double* pe,
                         const double* err, double alpha, double* sums, double* products)
{
    if (explicitChange)
        UpdateBlock<true, Sums>(rows, row, n, change, lower, previous, ee, pe, err, alpha, sums, products);
    else
        UpdateBlock<false, Sums>(rows, row, n, change, lower, previous, ee, pe, err, alpha, sums, products);
}

// The sums of the rows from row on, kGroup at a time (fewer at the end); returns how many.
WIDE inline int GroupSums(const Rows& rows, int row, int end, const double* lower, __m512d* sum)
{
    if (row + kGroup <= end) {
        BlockSums<kGroup / 8, true>(rows, row, end, lower, sum);
        return kGroup;
    }
    if (end - row <= 8)
        BlockSums<1, false>(rows, row, end, lower, sum);
    else
        BlockSums<2, false>(rows, row, end, lower, sum);
    return end - row;
}

}  // namespace

WIDE void RowSums(const Rows& rows, int begin, int end, const double* lower, double* sums)
{
    for (int row = begin; row < end; row += kGroup) {
        alignas(64) double block[kGroup];
        __m512d sum[kGroup / 8];
        const int n = GroupSums(rows, row, end, lower, sum);
        for (int b = 0; b < (n + 7) / 8; ++b)
            _mm512_store_pd(block + 8 * b, sum[b]);
        std::copy(block, block + n, sums + (row - begin));
    }
}

WIDE void UpdateRows(const Rows& rows, int begin, int end, const double* change, const double* pe,
                     const double* previous, const double* lower, const double* ee, double alpha)
{
    for (int row = begin; row < end; row += kSpan) {
        const int n = std::min(kSpan, end - row);
        UpdateBlockAny<0>(change != nullptr, rows, row, n, change, lower, previous, ee + row, pe + row, nullptr, alpha,
                          nullptr, nullptr);
    }
}

WIDE void OutputRows(const OutputStep& s, int begin, int end)
{
    const __m512d negGain = _mm512_set1_pd(-s.gain), gain = _mm512_set1_pd(s.gain), eta = _mm512_set1_pd(s.eta);
    const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    const __m512i laneIndex = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    for (int row = begin; row < end; row += kSpan) {
        // The forward sums of the span, a group at a time; then each unit's logistic output,
        // error term and step factor.
        alignas(64) double z[kSpan], terms[kSpan], errs[kSpan], ees[kSpan], pes[kSpan];
        int n = 0;
        while (n < kSpan && row + n < end) {
            __m512d sum[kGroup / 8];
            const int got = GroupSums(s.rows, row + n, end, s.lower, sum);
            for (int b = 0; b < (got + 7) / 8; ++b)
                _mm512_store_pd(z + n + 8 * b, _mm512_mul_pd(negGain, sum[b]));
            n += got;
        }
        const int blocks = (n + 7) / 8;
        for (int b = 0; b < blocks; ++b)
            ExpEight(z + 8 * b, z + 8 * b);
        for (int b = 0; b < blocks; ++b) {
            const int at = row + 8 * b;
            const __m512d out = _mm512_div_pd(one, _mm512_add_pd(one, _mm512_load_pd(z + 8 * b)));
            const __mmask8 isTarget = _mm512_cmpeq_epi64_mask(_mm512_add_epi64(laneIndex, _mm512_set1_epi64(at)),
                                                              _mm512_set1_epi64(s.target));
            const __m512d e = _mm512_sub_pd(_mm512_mask_blend_pd(isTarget, _mm512_setzero_pd(), one), out);
            const __m512d err = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(gain, out), _mm512_sub_pd(one, out)), e);
            const __m512d ee = _mm512_mul_pd(eta, err);
            _mm512_store_pd(terms + 8 * b, _mm512_mul_pd(_mm512_mul_pd(half, e), e));
            _mm512_store_pd(errs + 8 * b, err);
            _mm512_store_pd(ees + 8 * b, ee);
            const int valid = std::min(8, end - at);
            const __mmask8 mask = static_cast<__mmask8>((1u << valid) - 1u);
            _mm512_store_pd(pes + 8 * b, _mm512_maskz_loadu_pd(mask, s.stepFactor + 1 + at));
            _mm512_mask_storeu_pd(s.output + 1 + at, mask, out);
            _mm512_mask_storeu_pd(s.error + 1 + at, mask, err);
            _mm512_mask_storeu_pd(s.stepFactor + 1 + at, mask, ee);
        }
        if (s.terms != nullptr) {
            std::copy(terms, terms + n, s.terms + 1 + row);
        } else {
            double total = *s.summedError;
            for (int k = 0; k < n; ++k)
                total += terms[k];
            *s.summedError = total;
        }

        if (s.products != nullptr)
            UpdateBlockAny<2>(s.change != nullptr, s.rows, row, n, s.change, s.lower, s.previous, ees, pes, errs,
                              s.alpha, nullptr, s.products + static_cast<std::size_t>(row - begin) * s.rows.stride);
        else
            UpdateBlockAny<1>(s.change != nullptr, s.rows, row, n, s.change, s.lower, s.previous, ees, pes, errs,
                              s.alpha, s.sums, nullptr);
    }
}

#else

bool Available() { return false; }
void RowSums(const Rows&, int, int, const double*, double*) {}
void UpdateRows(const Rows&, int, int, const double*, const double*, const double*, const double*, const double*,
                double)
{
}
void OutputRows(const OutputStep&, int, int) {}

#endif

}  // namespace neurox::wide
