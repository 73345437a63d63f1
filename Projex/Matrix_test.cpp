/*
 * Checks the matrix class against results worked out by hand and against a second, plainly written
 * Jacobi solver. Most decomposition tests build a matrix, decompose it in place and compare
 * eigenvalues, eigenvector columns and rotation counts. Since the input is overwritten, whatever
 * is needed from it is copied out beforehand. Exact comparison is used where both sides must
 * perform the same floating-point operations, and a tolerance where rounding or the stopping
 * threshold leaves a residue. The remaining tests cover pair sorting, value semantics and operands
 * whose shapes do not match.
 */
#include "Matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The first row fixes the column count, so there must be at least one row. Missing entries of a
// shorter row stay 0.0.
CMatrix FromRows(const std::vector<std::vector<double>>& rows)
{
    CMatrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j)
            m.Set(static_cast<int>(i), static_cast<int>(j), rows[i][j]);
    return m;
}

// Each draw is stored at (i, j) and (j, i), which makes the matrix symmetric to the last bit, not
// just to rounding.
CMatrix RandomSymmetric(int n, unsigned seed, double scale)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-scale, scale);
    CMatrix m(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            const double v = u(gen);
            m.Set(i, j, v);
            m.Set(j, i, v);
        }
    return m;
}

// The cyclic-threshold Jacobi method written the plain way, restarting the scan of the
// lower triangle from its first element after every rotation. The library finds the next
// element to rotate without rescanning; both must rotate the same elements in the same
// order and so give bit-identical results.
long long ReferenceJacobi(std::vector<std::vector<double>>& a, std::vector<double>& values,
                          std::vector<std::vector<double>>& v, double eps)
{
    const int n = static_cast<int>(a.size());
    v.assign(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i)
        v[i][i] = 1.0;
    double f = 0.0;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            f += a[i][j] * a[i][j];
    // For a symmetric matrix this is the root of the sum of squares of all off-diagonal elements,
    // since each lower element counts twice. For {{2, 1}, {1, 2}} it is sqrt(2) = 1.414, so the
    // first threshold is 0.707 and the element 1 gets rotated.
    f = std::sqrt(2.0 * f);
    long long rotations = 0;
    for (;;) {
        // The threshold shrinks by a factor n only after a full scan finds nothing above it. For
        // the 3 × 3 textbook matrix it starts at 2 and goes 0.667, 0.222 and so on.
        f = f / n;
        for (;;) {
            int p = -1, q = -1;
            for (int i = 1; i < n && p < 0; ++i)
                for (int j = 0; j < i; ++j)
                    if (std::fabs(a[i][j]) > f) {
                        p = i;
                        q = j;
                        break;
                    }
            if (p < 0)
                break;
            ++rotations;
            // The three old values are saved first because the diagonal is overwritten before all
            // of them have been used.
            const double fm = a[p][p], apq = a[p][q], aqq = a[q][q];
            const double x = -apq, y = (aqq - fm) * 0.5;
            double w = x / std::sqrt(x * x + y * y);
            // w is the sine of twice the rotation angle. Moving the sign of y into it keeps the
            // angle within 45 degrees either way, and the next line gets the sine of the single
            // angle by the half-angle formula. For {{2, 1}, {1, 2}}, p = 1, q = 0, x = -1 and y =
            // 0, so w = -1, sn = -0.7071 and cn = 0.7071.
            if (y < 0.0)
                w = -w;
            const double sn = w / std::sqrt(2.0 * (1.0 + std::sqrt(1.0 - w * w)));
            const double cn = std::sqrt(1.0 - sn * sn);
            // The grouping of the terms matters: floating-point addition is not associative, and
            // the comparison with the library is bit for bit. With the numbers above this gives
            // a[1][1] = 1 and a[0][0] = 3.
            a[p][p] = apq * w + (aqq * (sn * sn) + fm * (cn * cn));
            a[q][q] = (aqq * (cn * cn) + fm * (sn * sn)) - w * apq;
            // Stored as an exact zero so that no rounding residue can be picked up by a later
            // scan.
            a[p][q] = a[q][p] = 0.0;
            // Rows p and q are updated first, then columns p and q. The four elements where they
            // cross are skipped because they were set directly above. Updating both sides, instead
            // of mirroring one, also handles input that is not exactly symmetric.
            for (int j = 0; j < n; ++j)
                if (j != p && j != q) {
                    const double t = a[p][j];
                    a[p][j] = a[q][j] * sn + t * cn;
                    a[q][j] = a[q][j] * cn - t * sn;
                }
            for (int i = 0; i < n; ++i)
                if (i != p && i != q) {
                    const double t = a[i][p];
                    a[i][p] = a[i][q] * sn + t * cn;
                    a[i][q] = a[i][q] * cn - t * sn;
                }
            // Applies the same rotation to the columns of v, here over all rows, so that column k
            // stays paired with diagonal element k.
            for (int i = 0; i < n; ++i) {
                const double t = v[i][p];
                v[i][p] = v[i][q] * sn + t * cn;
                v[i][q] = v[i][q] * cn - t * sn;
            }
        }
        if (f < eps)
            break;
    }
    values.resize(n);
    for (int i = 0; i < n; ++i)
        values[i] = a[i][i];
    return rotations;
}

TEST(MatrixJacobi, TextbookExamples)
{
    // 1/sqrt(2), the size of each component of the unit eigenvectors (1, 1) and (-1, 1).
    const double r = 0.70710678118654757;
    {
        CMatrix a = FromRows({{2, 1}, {1, 2}});
        CMatrix v;
        double values[2];
        long long rotations = -1;
        ASSERT_TRUE(a.SymmetricEigen(values, v, 1e-7, &rotations));
        EXPECT_EQ(rotations, 1);
        EXPECT_NEAR(values[0], 3.0, 1e-12);
        EXPECT_NEAR(values[1], 1.0, 1e-12);
        EXPECT_NEAR(v(0, 0), r, 1e-8);
        EXPECT_NEAR(v(1, 0), r, 1e-8);
        EXPECT_NEAR(v(0, 1), -r, 1e-8);
        EXPECT_NEAR(v(1, 1), r, 1e-8);
        EXPECT_EQ(a(0, 1), 0.0);
    }
    {
        CMatrix a = FromRows({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}});
        CMatrix v;
        double values[3];
        long long rotations = -1;
        ASSERT_TRUE(a.SymmetricEigen(values, v, 1e-7, &rotations));
        // The count depends on the scan order and on how the threshold shrinks, so a change to
        // either can show up here even if the eigenvalues remain right.
        EXPECT_EQ(rotations, 8);
        EXPECT_NEAR(values[0], 3.0 + std::sqrt(3.0), 1e-7);  // 4.7320508...
        EXPECT_NEAR(values[1], 3.0, 1e-7);
        EXPECT_NEAR(values[2], 3.0 - std::sqrt(3.0), 1e-7);  // 1.2679491...
        EXPECT_NEAR(v(0, 0), 0.78868, 1e-5);
        EXPECT_NEAR(v(1, 0), 0.57735, 1e-5);
        EXPECT_NEAR(v(2, 0), 0.21132, 1e-5);
    }
}

TEST(MatrixJacobi, DiagonalAndTinyMatricesNeedNoRotation)
{
    struct Case {
        std::vector<std::vector<double>> rows;
    };
    // With no off-diagonal weight the threshold is 0 and nothing exceeds it, so the diagonal comes
    // back untouched and exact comparison is justified.
    for (const Case& c : {Case{{{5}}}, Case{{{1, 0}, {0, 3}}}, Case{{{2, 0, 0}, {0, -1, 0}, {0, 0, 7}}}}) {
        CMatrix a = FromRows(c.rows);
        const int n = a.GetRows();
        CMatrix v;
        std::vector<double> values(n);
        long long rotations = -1;
        ASSERT_TRUE(a.SymmetricEigen(values.data(), v, 1e-7, &rotations));
        EXPECT_EQ(rotations, 0);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(values[i], c.rows[i][i]);
            for (int j = 0; j < n; ++j)
                EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);
        }
    }
    // An empty matrix succeeds even with a null values pointer, and v, which starts as 1 × 1, must
    // end up with no rows.
    CMatrix empty(0, 0);
    CMatrix v;
    EXPECT_TRUE(empty.SymmetricEigen(nullptr, v, 1e-7));
    EXPECT_EQ(v.GetRows(), 0);
}

TEST(MatrixJacobi, SkippingTheRescanRotatesExactlyLikeARestartedScan)
{
    // Sizes and scales as the recogniser meets them (64 × 64 scatter matrices with large
    // entries) and small ones where the order of the rotations matters most.
    // A matrix that is not exactly symmetric takes the general path of the rotation.
    struct Case {
        int n;
        double scale;
        bool symmetric;
    };
    for (const Case c : {Case{3, 1.0, true}, Case{7, 10.0, true}, Case{16, 1e3, true}, Case{64, 1e5, true},
                         Case{9, 1.0, false}}) {
        SCOPED_TRACE(c.n);
        CMatrix a = RandomSymmetric(c.n, 1234u + c.n, c.scale);
        // Only the lower element is nudged; its mirror (1, n-1) keeps the old value, so the two
        // differ by about 1e-9.
        if (!c.symmetric)
            a.Set(c.n - 1, 1, a(c.n - 1, 1) + 1e-9);
        // The copy must be taken before SymmetricEigen overwrites a.
        std::vector<std::vector<double>> plain(c.n, std::vector<double>(c.n));
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j)
                plain[i][j] = a(i, j);
        std::vector<double> expectedValues;
        std::vector<std::vector<double>> expectedVectors;
        const long long expectedRotations = ReferenceJacobi(plain, expectedValues, expectedVectors, 1e-7);

        CMatrix v;
        std::vector<double> values(c.n);
        long long rotations = 0;
        ASSERT_TRUE(a.SymmetricEigen(values.data(), v, 1e-7, &rotations));
        EXPECT_EQ(rotations, expectedRotations);
        for (int i = 0; i < c.n; ++i) {
            ASSERT_EQ(values[i], expectedValues[i]) << i;
            for (int j = 0; j < c.n; ++j)
                ASSERT_EQ(v(i, j), expectedVectors[i][j]) << i << "," << j;
        }
    }
}

TEST(MatrixJacobi, RecoversKnownSpectrum)
{
    // A = Q diag(lambda) Qᵀ with Q a product of Householder reflections.
    const int n = 12;
    std::vector<double> lambda(n);
    // Gives -2.5, 5, 7.5, -10, 12.5 and so on: mixed signs, unsorted, and no two equal, so each
    // eigenvalue has a single eigenvector direction.
    for (int i = 0; i < n; ++i)
        lambda[i] = (i % 3 == 0 ? -1.0 : 1.0) * (i + 1) * 2.5;
    std::mt19937 gen(7);
    std::normal_distribution<double> g;
    CMatrix q(n, n);
    for (int i = 0; i < n; ++i)
        q.Set(i, i, 1.0);
    for (int h = 0; h < 3; ++h) {
        std::vector<double> u(n);
        double norm = 0.0;
        for (double& x : u) {
            x = g(gen);
            norm += x * x;
        }
        CMatrix reflect(n, n);
        // I - 2uuᵀ/(uᵀu) is orthogonal for any nonzero u. norm holds the squared length, so u need
        // not be scaled first.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                reflect.Set(i, j, (i == j ? 1.0 : 0.0) - 2.0 * u[i] * u[j] / norm);
        q = q * reflect;
    }
    CMatrix d(n, n);
    for (int i = 0; i < n; ++i)
        d.Set(i, i, lambda[i]);
    CMatrix a = q * d * q.Transpose();
    const CMatrix original = a;

    CMatrix v;
    std::vector<double> values(n);
    ASSERT_TRUE(a.SymmetricEigen(values.data(), v, 1e-7));
    for (int k = 0; k < n; ++k) {
        // Column k is an eigenvector of the original matrix for values[k].
        for (int i = 0; i < n; ++i) {
            double av = 0.0;
            for (int j = 0; j < n; ++j)
                av += original(i, j) * v(j, k);
            EXPECT_NEAR(av, values[k] * v(i, k), 1e-6);  // the threshold stops at 1e-7
        }
    }
    // Order 1 sorts ascending to match std::sort, and the upper bound is inclusive.
    CMatrix::SortEigenPairs(values.data(), v, 1, 0, n - 1);
    std::vector<double> expected = lambda;
    std::sort(expected.begin(), expected.end());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-6);
}

TEST(MatrixJacobi, NonFiniteInputFailsInsteadOfSpinning)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        // The bad value sits on the diagonal, where the sum of off-diagonal squares stays finite
        // and would not reveal it.
        CMatrix a = FromRows({{1, 2, 0}, {2, bad, 1}, {0, 1, 3}});
        CMatrix v;
        double values[3] = {-1, -1, -1};
        EXPECT_FALSE(a.SymmetricEigen(values, v, 1e-7));
    }
    CMatrix notSquare(2, 3);
    CMatrix v;
    double values[3];
    EXPECT_FALSE(notSquare.SymmetricEigen(values, v, 1e-7));
}

TEST(MatrixSort, MiddlePivotQuicksortMovesColumnsAlong)
{
    struct Case {
        std::vector<double> values;
        int order;
        std::vector<double> sorted;
        std::vector<int> columnFrom;  // sorted column k is original column columnFrom[k]
    };
    // columnFrom also pins the order of ties, which the sort does not preserve: in the last case
    // the 9 from column 3 lands ahead of the one from column 1.
    const Case cases[] = {
        {{1, 3}, 0, {3, 1}, {1, 0}},
        {{5, 5, 5}, 0, {5, 5, 5}, {1, 0, 2}},  // the first pivot swap reorders equal values
        {{3, 1, 2}, 1, {1, 2, 3}, {1, 2, 0}},
        {{2, 9, 4, 9, 1}, 0, {9, 9, 4, 2, 1}, {3, 1, 2, 0, 4}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.values.size());
        std::vector<double> values = c.values;
        // Starting from the identity, the row holding the 1 in a sorted column tells which
        // original column it was.
        CMatrix v(n, n);
        for (int i = 0; i < n; ++i)
            v.Set(i, i, 1.0);
        CMatrix::SortEigenPairs(values.data(), v, c.order, 0, n - 1);
        EXPECT_EQ(values, c.sorted);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(v(i, k), i == c.columnFrom[k] ? 1.0 : 0.0) << "column " << k;
    }
}

TEST(MatrixArithmetic, ShapesAndValueSemantics)
{
    CMatrix a = FromRows({{1, 2, 3}, {4, 5, 6}});
    CMatrix b = FromRows({{7, 8}, {9, 10}, {11, 12}});
    CMatrix p = a * b;
    ASSERT_EQ(p.GetRows(), 2);
    ASSERT_EQ(p.GetCols(), 2);
    // 1·7 + 2·9 + 3·11 = 58.
    EXPECT_EQ(p(0, 0), 58);
    EXPECT_EQ(p(0, 1), 64);
    EXPECT_EQ(p(1, 0), 139);
    EXPECT_EQ(p(1, 1), 154);

    CMatrix t = a.Transpose();
    EXPECT_EQ(t.GetRows(), 3);
    EXPECT_EQ(t.GetCols(), 2);
    EXPECT_EQ(t(2, 1), 6);
    CMatrix tt = t.Transpose();
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(tt(i, j), a(i, j));

    CMatrix copy = a;
    copy.Set(0, 0, 100);
    EXPECT_EQ(a(0, 0), 1);  // deep copy
    // Assigning through a const reference runs copy assignment with source and target the same
    // object, which must keep its contents.
    const CMatrix& same = copy;
    copy = same;
    EXPECT_EQ(copy(0, 0), 100);
    EXPECT_EQ(copy.GetCols(), 3);

    CMatrix sum = a + a;
    CMatrix diff = sum - a;
    CMatrix half = sum / 2.0;
    EXPECT_EQ(sum(1, 2), 12);
    EXPECT_EQ(diff(1, 2), 6);
    EXPECT_EQ(half(0, 1), 2);

    // A default matrix is a 1 × 1 zero, not an empty one.
    CMatrix dflt;
    EXPECT_EQ(dflt.GetRows(), 1);
    EXPECT_EQ(dflt(0, 0), 0.0);
    dflt.Set(5, 5, 1.0);  // outside: ignored
    EXPECT_EQ(dflt(0, 0), 0.0);
}

TEST(MatrixArithmetic, MismatchedOperandsStayInsideTheirStorage)
{
    CMatrix big = FromRows({{1, 2}, {3, 4}});
    CMatrix small;  // 1 × 1 zero
    small.Set(0, 0, 10);
    CMatrix s = big + small;  // only element 0 of small exists
    EXPECT_EQ(s(0, 0), 11);
    EXPECT_EQ(s(0, 1), 2);
    EXPECT_EQ(s(1, 1), 4);
    // Element (1, 0) is 3·10 = 30; the 4 has no partner in small and adds nothing.
    CMatrix p = big * small;  // inner dimension cut to what small has
    EXPECT_EQ(p.GetRows(), 2);
    EXPECT_EQ(p.GetCols(), 1);
    EXPECT_EQ(p(1, 0), 30);

    CMatrix failed;
    // A failed Init discards the 1 × 1 storage the matrix had before.
    EXPECT_FALSE(failed.Init(-1, 4));
    EXPECT_EQ(failed.GetRows() * failed.GetCols(), 0);
    CMatrix dst(3, 2);
    // Row 2 would start at element 4 of big, which stores only elements 0 to 3, so it reads as
    // 0.0.
    dst.CopyRowsFrom(0, big, 3);  // source has only two rows
    EXPECT_EQ(dst(1, 1), 4);
    EXPECT_EQ(dst(2, 0), 0);
}

}  // namespace
