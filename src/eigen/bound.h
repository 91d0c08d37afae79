// Counts known without elimination. When every row of A - x I is dominated
// by its diagonal, with weights and a margin that cover the rounding of the
// whole elimination, every pivot keeps the sign of its diagonal entry, so the
// count is the number of negative diagonal entries. docs/exact-counts.md
// states and proves this; the code here only computes the thresholds that the
// proof asks for and compares the diagonal against them.
#pragma once

namespace tovrel {

// Fills t[0 .. n-1] for the matrix given by its row pointers (n x n): the
// count at shift x is known once |fl(a[r][r] - x)| >= t[r] for every r.
// Returns false (and nothing is known at any shift) when A is not finite, not
// symmetric bit for bit, or has an entry beyond 2^390. scratch: 2n doubles.
// Deterministic: plain operations in a fixed order, the same on every target.
bool dominance_thresholds(const double *const *a, int n, double *t, double *scratch);

// The number of pivots of the elimination of A - x I that are not >= 0.0,
// when the thresholds settle it; -1 when an elimination is needed.
int dominance_count(const double *const *a, int n, const double *t, double x);

}  // namespace tovrel
