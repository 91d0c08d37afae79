// Counts known without elimination (docs/exact-counts.md states and proves
// the two lemmas; the code here computes what they ask for).
//
// Above the spectrum: when every row of A - x I is dominated by its diagonal,
// with weights and a margin that cover the rounding of the whole elimination,
// every pivot keeps the sign of its diagonal entry, so the count is the number
// of negative diagonal entries.
//
// Just below the largest eigenvalue: when every row but the last is dominated
// so, with negative diagonal entries, and a test vector shows that the exact
// last pivot is positive by more than the rounding can move it, the count is
// n - 1.
#pragma once

namespace tovrel {

// Doubles of storage per row that countbounds_make needs.
constexpr int COUNTBOUNDS_PER_ROW = 8;

struct countbounds {
  int n;
  bool above;   // t is valid
  bool below;   // the last-pivot data are valid
  double *t;    // the count at x is settled when |fl(a_rr - x)| >= t[r] for every r
  double *t2;   // the same for rows 0 .. n-2, with the last weight lowered
  double *h;    // upper bounds of c2_r / v2_r (c2: off-diagonal weighted sums, weights v2)
  double *e;    // upper bounds of (c2_r + 2^-620) / v2_r
  double *q;    // upper bounds of v_r^2
  double *v, *v2, *y;
  double colmax;  // upper bound of max over r < n-1 of |a[r][n-1]| / v2_r
  double cstar;   // upper bound of c2_(n-1)
  double inv;     // upper bound of 1 / v2_(n-1)
  double vstar;   // v2_(n-1)
  double quadlo;  // lower bound of the sum over r != l of v_r a_rl v_l
  double last2;   // upper bound of v_(n-1)^2
};

// Computes the bounds of the matrix given by its row pointers (n x n), in
// storage (COUNTBOUNDS_PER_ROW * n doubles). Nothing is known at any shift
// when A is not finite, not symmetric bit for bit, has an entry beyond 2^390,
// or n is not in 1 .. 200. Deterministic: plain operations in a fixed order,
// the same on every target.
void countbounds_make(const double *const *a, int n, double *storage, countbounds &b);

// The number of pivots of the elimination of A - x I that are not >= 0.0,
// when the bounds settle it; -1 when an elimination is needed.
int countbounds_count(const countbounds &b, const double *const *a, double x);

}  // namespace tovrel
