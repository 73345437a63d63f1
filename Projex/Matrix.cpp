#include "Matrix.h"

#include <Vec4.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

CMatrix::CMatrix() { Init(1, 1); }

CMatrix::CMatrix(int rows, int cols) { Init(rows, cols); }

CMatrix::CMatrix(CMatrix&& other) noexcept
    : Cols(other.Cols), Rows(other.Rows), Data(std::move(other.Data))
{
    other.Cols = other.Rows = 0;
}

CMatrix& CMatrix::operator=(const CMatrix& other)
{
    if (this != &other) {
        Data = other.Data;
        Rows = other.Rows;
        Cols = other.Cols;
    }
    return *this;
}

CMatrix& CMatrix::operator=(CMatrix&& other) noexcept
{
    if (this != &other) {
        Data = std::move(other.Data);
        Rows = other.Rows;
        Cols = other.Cols;
        other.Cols = other.Rows = 0;
    }
    return *this;
}

CMatrix::~CMatrix() = default;

bool CMatrix::Init(int rows, int cols)
{
    std::vector<double>().swap(Data);
    Rows = Cols = 0;
    if (rows < 0 || cols < 0)
        return false;
    try {
        Data.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    Rows = rows;
    Cols = cols;
    return true;
}

void CMatrix::Set(int row, int col, double value)
{
    if (row >= 0 && row < Rows && col >= 0 && col < Cols)
        Data[static_cast<size_t>(row) * Cols + col] = value;
}

double CMatrix::At(long long row, long long col) const
{
    const long long index = row * Cols + col;
    return index >= 0 && index < static_cast<long long>(Data.size()) ? Data[index] : 0.0;
}

CMatrix CMatrix::operator+(const CMatrix& b) const
{
    CMatrix r(*this);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < Cols; ++j)
            r.Data[static_cast<size_t>(i) * Cols + j] += b.At(i, j);
    return r;
}

CMatrix CMatrix::operator-(const CMatrix& b) const
{
    CMatrix r(*this);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < Cols; ++j)
            r.Data[static_cast<size_t>(i) * Cols + j] -= b.At(i, j);
    return r;
}

CMatrix CMatrix::operator/(double s) const
{
    CMatrix r(*this);
    for (double& v : r.Data)
        v /= s;
    return r;
}

CMatrix CMatrix::operator*(const CMatrix& b) const
{
    CMatrix r(Rows, b.Cols);
    // Terms that would lie beyond b's rows read as zero and are simply not added; the rows
    // of this matrix are then read with a stride longer than the inner count.
    const int inner = Cols < b.Rows ? Cols : b.Rows;
    if (inner == Cols) {
        MultiplyInto(Data.data(), Rows, inner, b.Data.data(), b.Cols, r.Data.data());
    } else {
        for (int i = 0; i < Rows; ++i)
            MultiplyInto(Data.data() + static_cast<size_t>(i) * Cols, 1, inner, b.Data.data(), b.Cols,
                         r.Data.data() + static_cast<size_t>(i) * b.Cols);
    }
    return r;
}

// Two rows and sixteen columns of the result stay in registers while the inner index runs,
// so each element is still a single ascending sum but b is read once per pair of rows and
// the result is written once. The vector type only groups independent elements; no sum is
// split or reordered.
// Clones are chosen by an ifunc resolver during relocation, before a sanitizer run-time is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void MultiplyInto(const double* a, int rows, int inner, const double* b, int cols, double* c)
{
    using vizara::Vec4;
    constexpr int W = 16;
    for (int i = 0; i < rows; i += 2) {
        const bool pair = i + 1 < rows;
        const double* a0 = a + static_cast<size_t>(i) * inner;
        const double* a1 = pair ? a0 + inner : a0;
        double* c0 = c + static_cast<size_t>(i) * cols;
        double* c1 = pair ? c0 + cols : c0;
        int j0 = 0;
        for (; j0 + W <= cols; j0 += W) {
            Vec4 p0 = {}, p1 = {}, p2 = {}, p3 = {}, q0 = {}, q1 = {}, q2 = {}, q3 = {};
            for (int k = 0; k < inner; ++k) {
                const double* bk = b + static_cast<size_t>(k) * cols + j0;
                const Vec4 b0 = vizara::Load4(bk), b1 = vizara::Load4(bk + 4), b2 = vizara::Load4(bk + 8),
                           b3 = vizara::Load4(bk + 12);
                const Vec4 x0 = vizara::Splat4(a0[k]);
                const Vec4 x1 = vizara::Splat4(a1[k]);
                p0 += x0 * b0;
                p1 += x0 * b1;
                p2 += x0 * b2;
                p3 += x0 * b3;
                q0 += x1 * b0;
                q1 += x1 * b1;
                q2 += x1 * b2;
                q3 += x1 * b3;
            }
            vizara::Store4(c0 + j0, p0);
            vizara::Store4(c0 + j0 + 4, p1);
            vizara::Store4(c0 + j0 + 8, p2);
            vizara::Store4(c0 + j0 + 12, p3);
            if (pair) {
                vizara::Store4(c1 + j0, q0);
                vizara::Store4(c1 + j0 + 4, q1);
                vizara::Store4(c1 + j0 + 8, q2);
                vizara::Store4(c1 + j0 + 12, q3);
            }
        }
        for (; j0 < cols; ++j0) {
            double acc0 = 0.0, acc1 = 0.0;
            for (int k = 0; k < inner; ++k) {
                const double bk = b[static_cast<size_t>(k) * cols + j0];
                acc0 += a0[k] * bk;
                acc1 += a1[k] * bk;
            }
            c0[j0] = acc0;
            if (pair)
                c1[j0] = acc1;
        }
    }
}

CMatrix CMatrix::Transpose() const
{
    CMatrix r(Cols, Rows);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < Cols; ++j)
            r.Data[static_cast<size_t>(j) * Rows + i] = Data[static_cast<size_t>(i) * Cols + j];
    return r;
}

void CMatrix::SetColumn(int col, const double* src)
{
    for (int i = 0; i < Rows; ++i)
        Set(i, col, src[i]);
}

void CMatrix::CopyRowsFrom(int start, const CMatrix& s, int end)
{
    for (int r = start; r < end; ++r)
        for (int j = 0; j < Cols; ++j)
            Set(r, j, s.At(r - start, j));
}

void CMatrix::CopyColumnsFrom(int start, const CMatrix& s, int end)
{
    for (int c = start; c < end; ++c)
        for (int i = 0; i < Rows; ++i)
            Set(i, c, s.At(i, c - start));
}

// Cyclic-threshold Jacobi method: C.G.J. Jacobi, "Über ein leichtes Verfahren, die in der
// Theorie der Säcularstörungen vorkommenden Gleichungen numerisch aufzulösen", Crelle's
// Journal 30 (1846); threshold strategy after D.A. Pope and C. Tompkins, J. ACM 4 (1957).
//
// The scan of the strict lower triangle restarts from its first element after every
// rotation. A rotation on (p, q) only changes rows and columns p and q, and every element
// before (p, q) in scan order was already known to be within the threshold, so the
// restarted scan can only stop early at one of the changed elements before (p, q); those
// are checked in scan order and otherwise the scan resumes after (p, q). This finds exactly
// the element a full restart would find, at O(n) instead of O(n²) per rotation.
bool CMatrix::SymmetricEigen(double* values, CMatrix& vectors, double eps, long long* rotations)
{
    if (rotations != nullptr)
        *rotations = 0;
    const int n = Cols;
    if (Rows != n)
        return false;
    if (!vectors.Init(n, n))
        return false;
    for (int i = 0; i < n; ++i)
        vectors.Data[static_cast<size_t>(i) * n + i] = 1.0;
    if (n == 0)
        return true;
    for (double v : Data)
        if (!std::isfinite(v))
            return false;
    // The rotations run on the transpose of the eigenvector matrix, whose rows p and q are
    // contiguous; the same numbers go back into the columns at the end.
    CMatrix turned(vectors);
    bool symmetric = true;
    for (int i = 1; i < n && symmetric; ++i)
        for (int j = 0; j < i; ++j)
            if (Data[static_cast<size_t>(i) * n + j] != Data[static_cast<size_t>(j) * n + i]) {
                symmetric = false;
                break;
            }

    const double* a = Data.data();
    auto at = [a, n](int i, int j) { return a[static_cast<size_t>(i) * n + j]; };

    double f = 0.0;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            f += at(i, j) * at(i, j);
    f = std::sqrt(2.0 * f);

    // Every rotation lowers the off-diagonal sum of squares by more than f², so finite
    // input never comes near this bound; it only stops rounding pathologies from spinning.
    const long long limit = 1000LL * n * n + 1000;
    long long count = 0;

    // Scans row p from column q onwards, then the following rows, for |A(i, j)| > f.
    auto scanFrom = [&](int p, int q, int& foundP, int& foundQ) {
        for (int i = p; i < n; ++i)
            for (int j = (i == p ? q : 0); j < i; ++j)
                if (std::fabs(at(i, j)) > f) {
                    foundP = i;
                    foundQ = j;
                    return true;
                }
        return false;
    };

    for (;;) {
        f = f / n;
        int p = 0;
        int q = 0;
        bool found = scanFrom(1, 0, p, q);
        while (found) {
            Rotate(p, q, turned, symmetric);
            if (++count > limit) {
                if (rotations != nullptr)
                    *rotations = count;
                vectors = turned.Transpose();
                return false;
            }
            // Changed elements that precede (p, q) in scan order, in that order:
            // row q, then column q between rows q and p, then row p left of column q.
            const int oldP = p;
            const int oldQ = q;
            found = false;
            for (int j = 0; j < oldQ && !found; ++j)
                if (std::fabs(at(oldQ, j)) > f) {
                    p = oldQ;
                    q = j;
                    found = true;
                }
            for (int i = oldQ + 1; i < oldP && !found; ++i)
                if (std::fabs(at(i, oldQ)) > f) {
                    p = i;
                    q = oldQ;
                    found = true;
                }
            for (int j = 0; j < oldQ && !found; ++j)
                if (std::fabs(at(oldP, j)) > f) {
                    p = oldP;
                    q = j;
                    found = true;
                }
            if (!found)
                found = scanFrom(oldP, oldQ + 1, p, q);
        }
        // f == 0 with nothing above it means the matrix is diagonal; it only matters for
        // eps <= 0, where f < eps could never become true.
        if (f < eps || f == 0.0)
            break;
    }
    for (int i = 0; i < n; ++i)
        values[i] = at(i, i);
    vectors = turned.Transpose();
    if (rotations != nullptr)
        *rotations = count;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// One plane rotation on (p, q). turned holds the eigenvectors as rows. For an exactly
// symmetric matrix the column update computes, operand for operand, the numbers the row
// update has just stored in the mirrored positions, so it copies them instead; symmetry is
// kept exactly by every rotation.
void CMatrix::Rotate(int p, int q, CMatrix& turned, bool symmetric)
{
    const int n = Cols;
    double* a = Data.data();
    auto A = [a, n](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };

    const double fm = A(p, p);
    const double apq = A(p, q);
    const double aqq = A(q, q);
    const double x = -apq;
    const double y = (aqq - fm) * 0.5;
    double w = x / std::sqrt(x * x + y * y);
    if (y < 0.0)
        w = -w;
    const double sn = w / std::sqrt(2.0 * (1.0 + std::sqrt(1.0 - w * w)));
    const double sn2 = sn * sn;
    const double cn = std::sqrt(1.0 - sn2);
    const double cn2 = cn * cn;

    A(p, p) = apq * w + (aqq * sn2 + fm * cn2);
    A(q, q) = (aqq * cn2 + fm * sn2) - w * apq;
    A(p, q) = 0.0;
    A(q, p) = 0.0;

    double* rowP = &A(p, 0);
    double* rowQ = &A(q, 0);
    const double keepPP = rowP[p], keepPQ = rowP[q], keepQP = rowQ[p], keepQQ = rowQ[q];
    for (int j = 0; j < n; ++j) {
        const double t = rowP[j];
        rowP[j] = rowQ[j] * sn + t * cn;
        rowQ[j] = rowQ[j] * cn - t * sn;
    }
    rowP[p] = keepPP;
    rowP[q] = keepPQ;
    rowQ[p] = keepQP;
    rowQ[q] = keepQQ;
    if (symmetric) {
        for (int i = 0; i < n; ++i) {
            if (i == p || i == q)
                continue;
            A(i, p) = rowP[i];
            A(i, q) = rowQ[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            if (i == p || i == q)
                continue;
            const double t = A(i, p);
            A(i, p) = A(i, q) * sn + t * cn;
            A(i, q) = A(i, q) * cn - t * sn;
        }
    }
    double* vp = turned.Data.data() + static_cast<size_t>(p) * n;
    double* vq = turned.Data.data() + static_cast<size_t>(q) * n;
    for (int i = 0; i < n; ++i) {
        const double t = vp[i];
        vp[i] = vq[i] * sn + t * cn;
        vq[i] = vq[i] * cn - t * sn;
    }
}

void CMatrix::SwapPairs(double* values, CMatrix& vectors, int a, int b)
{
    std::swap(values[a], values[b]);
    const int n = vectors.Cols;
    if (a < 0 || b < 0 || a >= n || b >= n)
        return;
    double* v = vectors.Data.data();
    for (int i = 0; i < vectors.Rows; ++i)
        std::swap(v[static_cast<size_t>(i) * n + a], v[static_cast<size_t>(i) * n + b]);
}

// Quicksort (C.A.R. Hoare, Comput. J. 5, 1962) with the middle element as pivot and the
// one-sided partition; the lower part recurses, the upper part loops. Equal values keep
// their relative order through the comparisons but not through the pivot swaps, and that
// exact reordering is part of the result: it decides which eigenvector comes first.
void CMatrix::SortEigenPairs(double* values, CMatrix& vectors, int order, int lo, int hi)
{
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        SwapPairs(values, vectors, lo, mid);
        int last = lo;
        for (int i = lo + 1; i <= hi; ++i) {
            const bool before = order == 0 ? values[lo] < values[i] : values[lo] > values[i];
            if (before)
                SwapPairs(values, vectors, ++last, i);
        }
        SwapPairs(values, vectors, lo, last);
        SortEigenPairs(values, vectors, order, lo, last - 1);
        lo = last + 1;
    }
}
