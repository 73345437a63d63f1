// Dense double-precision matrices for the (2D)²PCA library (internal to Projex).
#pragma once

#include <cstddef>
#include <vector>

// c (rows × cols) = a (rows × inner) · b (inner × cols), all row-major and contiguous; each
// element of c is one running sum from 0.0 over the inner index in ascending order.
void MultiplyInto(const double* a, int rows, int inner, const double* b, int cols, double* c);

// A row-major matrix with value semantics. Element (i, j) is Data[i * Cols + j].
//
// Reads of another matrix's elements by the arithmetic operations follow that matrix's
// own column count; an element that falls outside its storage reads as 0.0, so operands
// of mismatched shape give defined (if meaningless) results instead of stray reads.
class CMatrix {
public:
    CMatrix();
    CMatrix(int rows, int cols);
    CMatrix(const CMatrix& other) = default;
    CMatrix(CMatrix&& other) noexcept;
    CMatrix& operator=(const CMatrix& other);
    CMatrix& operator=(CMatrix&& other) noexcept;
    virtual ~CMatrix();

    // Replaces the storage by rows × cols zeros. On failure (a negative dimension or no
    // memory) the matrix is left empty (0 × 0) and false is returned.
    bool Init(int rows, int cols);

    int GetRows() const { return Rows; }
    int GetCols() const { return Cols; }
    const double* GetData() const { return Data.data(); }
    double* GetData() { return Data.data(); }

    // Element (row, col) by this matrix's column count; 0.0 outside the storage.
    double At(long long row, long long col) const;
    // Unchecked element read; callers stay inside the shape.
    double operator()(int row, int col) const { return Data[static_cast<std::size_t>(row) * Cols + col]; }
    // Element write; a position outside the shape is ignored.
    void Set(int row, int col, double value);

    CMatrix operator+(const CMatrix& b) const;
    CMatrix operator-(const CMatrix& b) const;
    CMatrix operator/(double s) const;
    // Rows × b.Cols; element (i, j) is one running sum over k = 0..Cols-1 ascending.
    CMatrix operator*(const CMatrix& b) const;
    CMatrix Transpose() const;

    // Cyclic-threshold Jacobi eigen-decomposition of this symmetric matrix, in place:
    // eigenvalues in diagonal order into values[0..n-1], eigenvectors as the columns of
    // vectors. False when vectors cannot be had, when the matrix is not square, or when
    // it holds a NaN or infinity (the rotations could never reach the threshold).
    // rotations, when given, receives the number of rotations performed.
    bool SymmetricEigen(double* values, CMatrix& vectors, double eps, long long* rotations = nullptr);

    // Quicksort of values[lo..hi] (order 0: descending, otherwise ascending) that moves
    // the matching columns of vectors along.
    static void SortEigenPairs(double* values, CMatrix& vectors, int order, int lo, int hi);

    void SetColumn(int col, const double* src);
    // Rows start..end-1 of this become rows 0..end-start-1 of s.
    void CopyRowsFrom(int start, const CMatrix& s, int end);
    // Columns start..end-1 of this become columns 0..end-start-1 of s.
    void CopyColumnsFrom(int start, const CMatrix& s, int end);

private:
    void Rotate(int p, int q, CMatrix& turned, bool symmetric);
    static void SwapPairs(double* values, CMatrix& vectors, int a, int b);

    int Cols = 0;
    int Rows = 0;
    std::vector<double> Data;
};
