// Eight-lane (AVX-512) kernels of the training step (internal to Neurox). Every number they
// produce is the one the plain loops of Neurox.cpp give: each lane runs its own sums in the
// same order, and every product and sum is the same expression.
#pragma once

#include <cstddef>

namespace neurox::wide {

// Whether the processor (and the system) can run these kernels.
bool Available();

// Rows begin..end-1 of a layer, laid out as Layer does: row r at w + r * stride, stride a
// multiple of eight, rows 64-byte aligned, count values per row, padding zero.
struct Rows {
    double* w = nullptr;
    std::size_t stride = 0;
    int count = 0;
    const double* zeroRow = nullptr;  // stride zeros, standing in for rows past the end
};

// sums[r - begin] = the ascending sum of w[r][j] * lower[j] over j < count.
void RowSums(const Rows& rows, int begin, int end, const double* lower, double* sums);

// Update of rows begin..end-1 (no back-propagated sums): w += alpha * change + ee[r] * lower,
// change being change[r][j] (explicit) or pe[r] * previous[j]. ee and pe are indexed by row.
void UpdateRows(const Rows& rows, int begin, int end, const double* change, const double* pe,
                const double* previous, const double* lower, const double* ee, double alpha);

// The output layer's whole step for units begin+1..end (rows begin..end-1): sums with the
// hidden outputs, logistic outputs and error terms, then each row's back-propagation and
// update while it is still in the cache. Arrays named per unit are indexed by unit (1-based),
// as the Layer's are.
struct OutputStep {
    Rows rows;
    const double* lower = nullptr;     // the hidden outputs, bias first (count values)
    const double* previous = nullptr;  // the lower factors of the last changes (count values)
    const double* change = nullptr;    // explicit last changes, laid out as w; null: factored
    double* output = nullptr;          // per unit
    double* error = nullptr;           // per unit: the error terms
    double* stepFactor = nullptr;      // per unit: pe in, eta * err out
    int target = -1;                   // the 0-based unit aiming at 1.0
    double gain = 1.0, alpha = 0.0, eta = 0.0;
    // 0.5 e² of each unit is added to *summedError in unit order, or, when terms is given,
    // kept in terms[unit].
    double* summedError = nullptr;
    double* terms = nullptr;
    // Each row's old weights times its error are added to sums (stride values) row after row,
    // or, when products is given, stored there (row r - begin at products + (r - begin) * stride).
    double* sums = nullptr;
    double* products = nullptr;
};
void OutputRows(const OutputStep& step, int begin, int end);

}  // namespace neurox::wide
